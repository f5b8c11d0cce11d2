// Opening: the header read once and checked whole, the ways in of its kind
// asked of the keyring, the file key and the header tag before anything
// else, then the records over the pipeline, each released only after its
// tag has passed, in order. The version byte says which header follows:
// version 1's 64 bytes under one key, or version 2's stanzas.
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

status refuse(const char *message) { return failure(fault::badinput, cause::usage, message); }

// What ring offers, as a reader takes it: some way in, a passphrase alone.
status checkring(const keyring &ring) {
    const bool phrase = ring.offers(waykind::passphrase);
    const bool others = ring.offers(waykind::keyfile) || ring.offers(waykind::identity);
    if (!phrase && !others) return refuse("no key file and no passphrase given");
    if (phrase && others) return refuse("a passphrase goes with no key file");
    return {};
}

// A version 1 header that readheader passed: each key in turn until one
// passes the header tag, which leaves the cipher keyed with that key's K_F.
status openversion1(const blockcipher &cipher, keyring &ring, const std::uint8_t *header, source &in, sink &out,
                    workerpool &pool, const progressfunction &progress) {
    if (!ring.offers(waykind::keyfile))
        return failure(fault::failedcheck, cause::wrongway, "this file is not sealed to a public key");
    std::vector<const std::uint8_t *> keys;
    if (status s = ring.givekeys(keys); !s) return s;
    if (keys.empty()) return refuse("no key file given");
    bool passed = false;
    for (std::size_t k = 0; k < keys.size() && !passed; ++k) {
        std::uint8_t tag[tagsize];
        if (status s = keyheader(cipher, keys[k], header, tag, pool); !s) return s;
        passed = equalconstanttime(tag, header + 48, tagsize);
        wipe(tag, sizeof tag);
    }
    if (!passed) return failure(fault::failedcheck, cause::wrongkey, "wrong key, or the header is damaged");
    return openchunks(cipher, header, headersize, in, out, pool, progress);
}

// A version 2 header that readheader passed: FK unwrapped and K_F keyed,
// all before the first record is read.
status openversion2(const blockcipher &cipher, keyring &ring, const std::vector<std::uint8_t> &header, source &in,
                    sink &out, workerpool &pool, const progressfunction &progress) {
    std::uint8_t filekey[32];
    if (status s = unwrapfilekey(cipher, ring, header.data(), filekey); !s) return s;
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
    wayskeyring ring(ways);
    return opensealed(cipher, ring, in, out, pool, progress);
}

status opensealed(const blockcipher &cipher, keyring &ring, source &in, sink &out, workerpool &pool,
                  const progressfunction &progress) {
    if (status s = checkring(ring); !s) return s;
    sealedinput file(in);
    std::vector<std::uint8_t> header;
    if (status s = readheader(file, header, ring.offers(waykind::passphrase)); !s) return s;
    // Progress counts the bytes of the input, armour's text for armour.
    progressfunction counted = progress;
    if (progress && file.armoured()) counted = [&](std::uint64_t done) { progress(file.locate(done)); };
    status s = header[6] == 1 ? openversion1(cipher, ring, header.data(), file, out, pool, counted)
                              : openversion2(cipher, ring, header, file, out, pool, counted);
    // An armour that lost only its END line held a whole sealed file.
    if (s) s = file.finish();
    return s;
}

}  // namespace kuznechik::host
