// VKO, and the making of identities and ephemeral scalars.
#include "hostlib/curve/vko.h"

#include "hostlib/curve/point.h"
#include "hostlib/curve/scalar.h"
#include "hostlib/hash/streebog.h"

namespace kuznechik::host {

status makeidentity(std::uint8_t d[32]) {
    std::uint8_t random[64];
    const status s = randombytes(random, sizeof random);
    if (s) reducerandomscalar(random, d);
    wipe(random, sizeof random);
    if (!s) wipe(d, 32);
    return s;
}

void computepublickey(const std::uint8_t d[32], std::uint8_t q[64]) {
    static_cast<void>(multiplypoint(d, basepoint, q));  // never the point at infinity for 0 < d < q
}

bool computevkopoint(const std::uint8_t k[32], const std::uint8_t point[64], const std::uint8_t ukm[8],
                     std::uint8_t agreed[64]) {
    std::uint8_t scalar[32];
    computevkoscalar(k, ukm, scalar);
    const bool ok = multiplypoint(scalar, point, agreed);
    wipe(scalar, sizeof scalar);
    return ok;
}

// The hash runs whether or not the point is valid, so that nothing here
// branches on a value computed from k.
bool computevko(const std::uint8_t k[32], const std::uint8_t point[64], const std::uint8_t ukm[8],
                std::uint8_t kek[32]) {
    std::uint8_t agreed[64];
    const bool ok = computevkopoint(k, point, ukm, agreed);
    hashstreebog256(agreed, sizeof agreed, kek);
    wipe(agreed, sizeof agreed);
    return ok;
}

}  // namespace kuznechik::host
