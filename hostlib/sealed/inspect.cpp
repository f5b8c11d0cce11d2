// Inspecting: the header read and checked as opening reads it, the ways
// in counted from its stanzas, and the records from the file's length,
// all without a key.
#include <kuznechik/sealed.h>

#include <vector>

#include "hostlib/sealed/readheader.h"
#include "hostlib/sealed/sealedinput.h"
#include "hostlib/sealed/sealformat.h"
#include "hostlib/sealed/stanzas.h"
#include "hostlib/system/bytes.h"

namespace kuznechik::host {

namespace {

// The fields of bytes 0-15 that a header refused later still shows.
void readfixedfields(const std::vector<std::uint8_t> &header, sealedlayout &out) {
    const unsigned version = readversion(header.data(), header.size());
    if (version == 0) return;
    out.version = version;
    if (header.size() > 7 && header[7] == 16) out.chunksize = chunksize;
}

// The ways in of a header that readheader passed.
void readways(const std::vector<std::uint8_t> &header, sealedlayout &out) {
    out.headerlength = header.size();
    out.keyfiles = 0;
    out.publickeys = 0;
    out.passphrase = false;
    if (header[6] == 1) {
        out.keyfiles = 1;
        return;
    }
    std::size_t at = fixedfieldsize;
    for (std::size_t j = 0; j < header[8]; ++j, at += measurestanza(header[at])) {
        const std::uint8_t *stanza = header.data() + at;
        if (stanza[0] == 1) ++*out.keyfiles;
        if (stanza[0] == 3) ++*out.publickeys;
        if (stanza[0] != 2) continue;
        out.passphrase = true;
        out.iterations = loadu32(stanza + 4);
    }
}

// The bytes of in still to come: its size where it knows it, else read
// and counted to the end. counted says whether all were: an armour that
// ends early holds what it held, and says so (armoursource::finish); one
// damaged on the way does not.
status measurerest(sealedinput &in, std::uint64_t &rest, bool &counted) {
    rest = 0;
    counted = false;
    if (const long long size = in.size(); size >= 0) {
        rest = static_cast<std::uint64_t>(size);
        counted = true;
        return {};
    }
    std::vector<std::uint8_t> block(recordsize);
    for (;;) {
        std::size_t got = 0;
        if (status s = in.read(block.data(), block.size(), got); !s) return s;
        rest += got;
        if (got < block.size()) break;
    }
    counted = true;
    return in.finish();
}

}  // namespace

status inspectsealed(source &in, sealedlayout &out) {
    out = sealedlayout{};
    sealedinput file(in);
    std::vector<std::uint8_t> header;
    const status refused = readheader(file, header);
    out.armoured = file.armoured();
    readfixedfields(header, out);
    std::uint64_t rest = 0;
    if (!refused) {
        // The length of what is there, when the text around it is sound.
        bool counted = false;
        static_cast<void>(measurerest(file, rest, counted));
        if (counted) out.length = header.size() + rest;
        return refused;
    }
    readways(header, out);
    bool counted = false;
    const status measured = measurerest(file, rest, counted);
    if (!counted) return measured;
    out.length = header.size() + rest;
    const std::uint64_t records = (rest + recordsize - 1) / recordsize;
    out.records = records;
    const std::uint64_t last = rest - (records > 0 ? (records - 1) * recordsize : 0);
    status s = measured;
    if (records == 0)
        s = failure(fault::failedcheck, cause::cutshort,
                    "the sealed file is cut short after its header (at byte " + std::to_string(header.size()) + ")");
    else if (records > maximumchunks)
        s = describerecord(recordverdict::toomany, maximumchunks, header.size());
    else if (last < tagsize)
        s = describerecord(recordverdict::cutinside, records - 1, header.size());
    else
        out.plaintext = rest - tagsize * records;
    if (records > 0 && last >= tagsize) out.end = last == recordsize ? sealedend::boundary : sealedend::final;
    // An armour that ended early is cut, whatever its length shows.
    if (!s) out.end = sealedend::cut;
    return s;
}

}  // namespace kuznechik::host
