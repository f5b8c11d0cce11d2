// An identity: d and its public key, held together.
#include <kuznechik/host/curve.h>

#include "hostlib/curve/keyforms.h"
#include "hostlib/curve/scalar.h"
#include "hostlib/curve/vko.h"

namespace kuznechik::host {

// The old key is wiped before the check, so a refused scalar (0, or q and above) leaves the
// identity empty; scalar must not point into this object's own d.
status identity::assign(const std::uint8_t scalar[32]) {
    clear();
    if (!isvalidscalar(scalar)) return failure(fault::badinput, cause::badkeyform, "not a valid identity");
    for (int i = 0; i < 32; ++i) d[i] = scalar[i];
    computepublickey(d, q.bytes);
    present = true;
    return {};
}

status identity::generate() {
    clear();
    if (status s = makeidentity(d); !s) return s;
    computepublickey(d, q.bytes);
    // Set last, so a failed makeidentity leaves present false.
    present = true;
    return {};
}

void identity::clear() {
    wipe(d, sizeof d);
    wipe(q.bytes, sizeof q.bytes);
    present = false;
}

status parseidentity(const std::uint8_t *bytes, std::size_t length, const std::string &name, identity &out) {
    out.clear();
    std::uint8_t d[32];
    // The array argument selects the overload that decodes into raw bytes, so this is not
    // recursion.
    status s = parseidentity(bytes, length, name, d);
    if (s) s = out.assign(d);
    // Reached on success and failure alike; on success out already has its own copy.
    wipe(d, sizeof d);
    return s;
}

}  // namespace kuznechik::host
