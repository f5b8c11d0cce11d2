// Sealing: the header with its salt, file key and tag, then the chunks as
// records over the pipeline.
#include <kuznechik/sealed.h>

#include "hostlib/sealed/derivekey.h"
#include "hostlib/sealed/sealedstream.h"
#include "hostlib/sealed/sealformat.h"

namespace kuznechik::host {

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
    std::uint8_t filekey[32];
    status keyed = keycipher(cipher, key);
    if (keyed) derivefilekey(cipher, header, filekey);
    if (keyed) keyed = keycipher(cipher, filekey);
    wipe(filekey, sizeof filekey);
    if (!keyed) return keyed;
    computeheadertag(cipher, header, header + 48);
    if (status s = checkcipher(cipher); !s) return s;
    if (status s = out.write(header, headersize); !s) return s;
    return sealchunks(cipher, header, in, out, pool, progress);
}

}  // namespace kuznechik::host
