// Opening: the header's fields, the file key and the header tag before
// anything else, then the records over the pipeline, each released only
// after its tag has passed, in order. The version byte says which header
// follows: version 1's 64 bytes under one key, or version 2's stanzas.
#include <kuznechik/sealed.h>

#include <vector>

#include "hostlib/sealed/keyheader.h"
#include "hostlib/sealed/readheader.h"
#include "hostlib/sealed/sealedinput.h"
#include "hostlib/sealed/sealedstream.h"
#include "hostlib/sealed/sealformat.h"
#include "hostlib/sealed/stanzas.h"

namespace kuznechik::host {

namespace {

// A version 1 header that readheader passed: each key in turn until one
// passes the header tag, which leaves the cipher keyed with that key's K_F.
status openversion1(const blockcipher &cipher, const waysin &ways, const std::uint8_t *header, source &in,
                    sink &out, workerpool &pool, const progressfunction &progress) {
    if (ways.keys.empty()) return failure(fault::badinput, cause::usage, "no key file given");
    bool passed = false;
    for (std::size_t k = 0; k < ways.keys.size() && !passed; ++k) {
        std::uint8_t tag[tagsize];
        if (status s = keyheader(cipher, ways.keys[k], header, tag, pool); !s) return s;
        passed = equalconstanttime(tag, header + 48, tagsize);
        wipe(tag, sizeof tag);
    }
    if (!passed) return failure(fault::failedcheck, cause::wrongkey, "wrong key, or the header is damaged");
    return openchunks(cipher, header, headersize, in, out, pool, progress);
}

// A version 2 header that readheader passed: FK unwrapped and K_F keyed,
// all before the first record is read.
status openversion2(const blockcipher &cipher, const waysin &ways, const std::vector<std::uint8_t> &header,
                    source &in, sink &out, workerpool &pool, const progressfunction &progress) {
    std::uint8_t filekey[32];
    if (status s = unwrapfilekey(cipher, ways, header.data(), filekey); !s) return s;
    setuprecordkey(cipher, header.data(), filekey);
    wipe(filekey, sizeof filekey);
    if (status s = checkcipher(cipher); !s) return s;
    return openchunks(cipher, header.data(), header.size(), in, out, pool, progress);
}

}  // namespace

status opensealed(const blockcipher &cipher, const std::uint8_t key[32], source &in, sink &out, workerpool &pool,
                  const progressfunction &progress) {
    waysin ways;
    ways.keys.push_back(key);
    return opensealed(cipher, ways, in, out, pool, progress);
}

status opensealed(const blockcipher &cipher, const waysin &ways, source &in, sink &out, workerpool &pool,
                  const progressfunction &progress) {
    sealedinput file(in);
    std::vector<std::uint8_t> header;
    if (status s = readheader(file, header, ways.passphrase != nullptr); !s) return s;
    // Progress counts the bytes of the input, armour's text for armour.
    progressfunction counted = progress;
    if (progress && file.armoured()) counted = [&](std::uint64_t done) { progress(file.locate(done)); };
    status s = header[6] == 1 ? openversion1(cipher, ways, header.data(), file, out, pool, counted)
                              : openversion2(cipher, ways, header, file, out, pool, counted);
    // An armour that lost only its END line held a whole sealed file.
    if (s) s = file.finish();
    return s;
}

sealedneed readsealedneed(const std::uint8_t *bytes, std::size_t length) {
    // Of armour, the bytes decoded from the text given, as far as it goes.
    std::uint8_t decoded[sealedpeeksize];
    if (isarmour(bytes, length)) {
        memorysource text(std::vector<std::uint8_t>(bytes, bytes + length));
        armoursource armour(text);
        std::size_t got = 0;
        if (!armour.read(decoded, fixedfieldsize + 1, got)) return sealedneed::unknown;
        bytes = decoded;
        length = got;
    }
    const unsigned version = readversion(bytes, length);
    if (version == 1) return sealedneed::keyfiles;
    if (version != 2 || length <= fixedfieldsize) return sealedneed::unknown;
    // Kinds never mix, so stanza 0 says: 01 key files, 02 a passphrase.
    if (bytes[fixedfieldsize] == 1) return sealedneed::keyfiles;
    if (bytes[fixedfieldsize] == 2) return sealedneed::passphrase;
    return sealedneed::unknown;
}

}  // namespace kuznechik::host
