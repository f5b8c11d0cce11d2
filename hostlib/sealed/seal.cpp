// Sealing: the header with its salt, file key and tag, then the chunks as
// records over the pipeline. One key writes version 1; more keys, public
// keys or a passphrase write version 2.
#include <kuznechik/sealed.h>

#include <vector>

#include "hostlib/sealed/keyheader.h"
#include "hostlib/sealed/sealedstream.h"
#include "hostlib/sealed/sealformat.h"
#include "hostlib/sealed/stanzas.h"

namespace kuznechik::host {

namespace {

bool isoneway(const waysin &ways) {
    return ways.phrase == nullptr && ways.keys.size() == 1 && ways.recipients.empty() && ways.order.size() <= 1;
}

}  // namespace

status seal(const blockcipher &cipher, const std::uint8_t key[32], source &in, sink &out, workerpool &pool,
            const progressfunction &progress) {
    std::uint8_t salt[32];
    if (status s = randombytes(salt, sizeof salt); !s) return s;
    return sealwithsalt(cipher, key, salt, in, out, pool, progress);
}

// K sets up the derivation, then K_F is the one key of all the rest.
status sealwithsalt(const blockcipher &cipher, const std::uint8_t key[32], const std::uint8_t salt[32], source &in,
                    sink &out, workerpool &pool, const progressfunction &progress) {
    if (status s = checksealable(in); !s) return s;
    std::uint8_t header[64];
    buildheader(salt, header);
    if (status s = keyheader(cipher, key, header, header + 48, pool); !s) return s;
    if (status s = out.write(header, headersize); !s) return s;
    return sealchunks(cipher, header, headersize, in, out, pool, progress);
}

status seal(const blockcipher &cipher, const waysin &ways, source &in, sink &out, workerpool &pool,
            const progressfunction &progress) {
    if (isoneway(ways)) return seal(cipher, ways.keys[0], in, out, pool, progress);
    std::uint8_t salt[32], filekey[32];
    status s = randombytes(salt, sizeof salt);
    if (s) s = randombytes(filekey, sizeof filekey);
    if (s) s = sealwithfilekey(cipher, ways, salt, filekey, in, out, pool, progress);
    wipe(filekey, sizeof filekey);
    return s;
}

// The stanzas wrap FK; K_F, derived from FK, is the one key of the records.
status sealwithfilekey(const blockcipher &cipher, const waysin &ways, const std::uint8_t salt[32],
                       const std::uint8_t filekey[32], source &in, sink &out, workerpool &pool,
                       const progressfunction &progress) {
    sealrandom fixed;
    fixed.salt = salt;
    fixed.filekey = filekey;
    return sealwithrandom(cipher, ways, fixed, in, out, pool, progress);
}

status sealwithrandom(const blockcipher &cipher, const waysin &ways, const sealrandom &fixed, source &in, sink &out,
                      workerpool &pool, const progressfunction &progress) {
    if (fixed.salt == nullptr || fixed.filekey == nullptr)
        return failure(fault::badinput, cause::usage, "no salt or no file key given");
    if (status s = checksealable(in); !s) return s;
    std::vector<std::uint8_t> header;
    if (status s = buildheader2(cipher, ways, fixed.salt, fixed.filekey, header, fixed.ephemerals); !s) return s;
    setuprecordkey(cipher, header.data(), fixed.filekey);
    if (status s = checkcipher(cipher); !s) return s;
    if (status s = out.write(header.data(), header.size()); !s) return s;
    return sealchunks(cipher, header.data(), header.size(), in, out, pool, progress);
}

}  // namespace kuznechik::host
