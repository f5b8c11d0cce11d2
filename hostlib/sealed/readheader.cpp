// A header read field by field: version 1's in two reads, version 2's
// stanza by stanza, each kind byte first, since a stanza's kind gives its
// length.
#include "hostlib/sealed/readheader.h"

#include "hostlib/sealed/sealformat.h"
#include "hostlib/sealed/stanzas.h"

namespace kuznechik::host {

namespace {

// Appends up to length bytes of in to header; false when fewer came (the
// file ended) or in failed (s then says so).
bool readmore(source &in, std::vector<std::uint8_t> &header, std::size_t length, status &s) {
    const std::size_t had = header.size();
    header.resize(had + length);
    std::size_t got = 0;
    s = in.read(header.data() + had, length, got);
    header.resize(had + got);
    return s && got == length;
}

// Version 2 after its first 16 bytes: the salt, the stanzas, the tag, as
// far as the file goes and as long as each stanza's kind is known.
status readstanzas(source &in, std::vector<std::uint8_t> &header) {
    status s;
    const std::size_t n = header[8];
    if (n == 0 || n > maximumkeyfiles || !readmore(in, header, fixedfieldsize - 16, s)) return s;
    for (std::size_t j = 0; j < n; ++j) {
        if (!readmore(in, header, 1, s)) return s;
        const std::size_t length = measurestanza(header.back());
        if (length == 0 || !readmore(in, header, length - 1, s)) return s;
    }
    readmore(in, header, headertag2size, s);
    return s;
}

}  // namespace

status readheader(source &in, std::vector<std::uint8_t> &header, bool passphrase) {
    header.clear();
    status s;
    const bool whole = readmore(in, header, 16, s);
    if (!s) return s;
    const unsigned version = readversion(header.data(), header.size());
    if (version == 1 && passphrase)
        return failure(fault::failedcheck, cause::wrongway, "this file is sealed with a key file");
    if (version != 2) {
        if (whole && version == 1) readmore(in, header, headersize - 16, s);
        if (!s) return s;
        return checkheader(header.data(), header.size());
    }
    if (whole) s = readstanzas(in, header);
    if (!s) return s;
    return checkheader2(header.data(), header.size());
}

}  // namespace kuznechik::host
