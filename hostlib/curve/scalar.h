// Scalars of the curve id-tc26-gost-3410-2012-256-paramSetA: numbers mod
// q, the order of its point P, held as 32 bytes little-endian (the order
// of an identity's text form). Everything here runs in a time and with
// memory accesses that do not depend on the scalars: they are secrets.
#ifndef KUZNECHIK_HOSTLIB_CURVE_SCALAR_H
#define KUZNECHIK_HOSTLIB_CURVE_SCALAR_H

#include <cstdint>

namespace kuznechik::host {

// q, little-endian.
extern const std::uint8_t curveorder[32];

// Whether 0 < k < q, computed without a branch: a valid identity or
// ephemeral scalar.
bool isvalidscalar(const std::uint8_t k[32]);

// d = (random mod (q - 1)) + 1 for 64 random bytes read little-endian: a
// scalar from 1 to q - 1 whose bias is below 2^-250.
void reducerandomscalar(const std::uint8_t random[64], std::uint8_t d[32]);

// The scalar of VKO_GOSTR3410_2012_256: (4 UKM k) mod q, with ukm read as
// a little-endian integer.
void computevkoscalar(const std::uint8_t k[32], const std::uint8_t ukm[8], std::uint8_t scalar[32]);

}  // namespace kuznechik::host

#endif
