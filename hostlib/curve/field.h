// Arithmetic in GF(p), p = 2^256 - 617, the field of the curve
// id-tc26-gost-3410-2012-256-paramSetA. An element is four 64-bit words,
// least significant first, holding any value below 2^256: results are
// congruent mod p and below 2^256, but only storefield, reducemodp and the
// tests of equality give the canonical value below p. Every operation runs
// in a time and with memory accesses that do not depend on the values.
#ifndef KUZNECHIK_HOSTLIB_CURVE_FIELD_H
#define KUZNECHIK_HOSTLIB_CURVE_FIELD_H

#include <cstdint>

namespace kuznechik::host {

struct fieldelement {
    std::uint64_t w[4];
};

// The 32 bytes, little-endian, as an element (any value below 2^256).
fieldelement loadfield(const std::uint8_t bytes[32]);

// The canonical value of a (below p) as 32 bytes, little-endian.
void storefield(const fieldelement &a, std::uint8_t bytes[32]);

// Whether the 32 bytes, little-endian, are a number below p. For public
// values: it may take a time that depends on them.
bool isbelowp(const std::uint8_t bytes[32]);

// The element of a small value.
fieldelement fieldof(std::uint64_t value);

fieldelement addmodp(const fieldelement &a, const fieldelement &b);
fieldelement subtractmodp(const fieldelement &a, const fieldelement &b);
fieldelement multiplymodp(const fieldelement &a, const fieldelement &b);
fieldelement squaremodp(const fieldelement &a);

// a^(p - 2): the inverse of a, and 0 for a = 0 (a fixed chain of squares
// and products, the same for every a).
fieldelement invertmodp(const fieldelement &a);

// The canonical value of a, below p.
fieldelement reducemodp(const fieldelement &a);

// All ones when a = 0 mod p, else zero.
std::uint64_t iszeromodp(const fieldelement &a);

// All ones when a = b mod p, else zero.
std::uint64_t isequalmodp(const fieldelement &a, const fieldelement &b);

// b where mask is all ones, a where it is zero (mask is one or the other).
fieldelement selectfield(const fieldelement &a, const fieldelement &b, std::uint64_t mask);

}  // namespace kuznechik::host

#endif
