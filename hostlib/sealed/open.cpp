// Opening: the header's fields, the file key and the header tag before
// anything else, then the records over the pipeline, each released only
// after its tag has passed, in order.
#include <kuznechik/sealed.h>

#include "hostlib/sealed/derivekey.h"
#include "hostlib/sealed/sealedstream.h"
#include "hostlib/sealed/sealformat.h"

namespace kuznechik::host {

status opensealed(const blockcipher &cipher, const std::uint8_t key[32], source &in, sink &out, workerpool &pool,
                  const progressfunction &progress) {
    std::uint8_t header[64];
    std::size_t got = 0;
    if (status s = in.read(header, headersize, got); !s) return s;
    if (status s = checkheader(header, got); !s) return s;
    std::uint8_t filekey[32];
    status keyed = keycipher(cipher, key);
    if (keyed) derivefilekey(cipher, header, filekey);
    if (keyed) keyed = keycipher(cipher, filekey);
    wipe(filekey, sizeof filekey);
    if (!keyed) return keyed;
    const bool passed = checkheadertag(cipher, header);
    if (status s = checkcipher(cipher); !s) return s;
    if (!passed) return failure(fault::failedcheck, "wrong key, or the header is damaged");
    return openchunks(cipher, header, in, out, pool, progress);
}

}  // namespace kuznechik::host
