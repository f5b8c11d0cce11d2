// The key agreement VKO_GOSTR3410_2012_256 of RFC 7836 (section 4.3.1) on
// the curve id-tc26-gost-3410-2012-256-paramSetA, and the making of the
// scalars it takes: identities d, whose public key is Q = d P, and the
// ephemeral scalars e of each sealing, made alike.
#ifndef KUZNECHIK_HOSTLIB_CURVE_VKO_H
#define KUZNECHIK_HOSTLIB_CURVE_VKO_H

#include <kuznechik/host/system.h>

#include <cstdint>

namespace kuznechik::host {

// A new scalar d from 1 to q - 1 (an identity, or an ephemeral e): 64
// bytes of the operating system's random generator, reduced mod q - 1,
// plus 1, without a branch on them. systemerror, d wiped, when the
// generator gives none.
status makeidentity(std::uint8_t d[32]);

// Q = d P for 0 < d < q, in the same time for every d.
void computepublickey(const std::uint8_t d[32], std::uint8_t q[64]);

// The point of the agreement, K = ((4 UKM k) mod q) point, for a scalar k
// and a point that passed checkpoint, with ukm (8 bytes) read as a
// little-endian integer; false, with K zero, when K is the point at
// infinity, which no valid input gives. In the same time for every k.
bool computevkopoint(const std::uint8_t k[32], const std::uint8_t point[64], const std::uint8_t ukm[8],
                     std::uint8_t agreed[64]);

// VKO_GOSTR3410_2012_256(k, point, UKM) = Streebog-256 of K encoded as a
// public key is (x then y, little-endian): the KEK. The writer of a stanza
// computes it from e and the recipient's Q, the reader from its d and the
// stanza's E, and both get the same 32 bytes. false, as computevkopoint
// says; the KEK is then that of the zero point, which no one may use.
bool computevko(const std::uint8_t k[32], const std::uint8_t point[64], const std::uint8_t ukm[8],
                std::uint8_t kek[32]);

}  // namespace kuznechik::host

#endif
