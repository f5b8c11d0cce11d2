// Points of the curve id-tc26-gost-3410-2012-256-paramSetA of GOST R
// 34.10-2012 (RFC 7836, appendix A.2): y^2 = x^3 + ax + b over GF(p), p =
// 2^256 - 617, with the point P of prime order q and 4q points in all. A
// point is exchanged as 64 bytes, its affine x then y, each 32 bytes
// little-endian (a public key's encoding); the point at infinity has no
// encoding.
//
// Inside, points are on the birationally equivalent Edwards curve u^2 +
// v^2 = 1 + d u^2 v^2 (RFC 7836, section 5.2, with e = 1), in extended
// coordinates. d is not a square mod p, so the Edwards addition law is
// complete: the same formulas add any two points of the curve, a point to
// itself, to the neutral element or to its own negative, including the
// points of order 2 and 4, so that a scalar multiplication is one fixed
// sequence of field operations for every scalar and every point.
#ifndef KUZNECHIK_HOSTLIB_CURVE_POINT_H
#define KUZNECHIK_HOSTLIB_CURVE_POINT_H

#include <cstdint>

namespace kuznechik::host {

// P, encoded.
extern const std::uint8_t basepoint[64];

// The point check of a public key or an ephemeral key, before any other
// use: both coordinates below p, the point on the curve (which the point
// at infinity, having no affine coordinates, is not), and q times it the
// point at infinity, so that it has order q and no part of it lies in the
// subgroup of order 2 or 4. For public values: it may take a time that
// depends on them.
bool checkpoint(const std::uint8_t point[64]);

// out = k point for a scalar k (32 bytes little-endian, any value below
// 2^256) and a point that passed checkpoint (or any point of the curve:
// the result is right for every one); false, with out zero, when the
// product is the point at infinity (for a checked point, k = 0 mod q). The same sequence of
// operations and memory accesses for every k and every point: a window of 4
// bits at a time, its multiple chosen from a table of 16 by reading them
// all.
bool multiplypoint(const std::uint8_t k[32], const std::uint8_t point[64], std::uint8_t out[64]);

// Whether the 64 bytes are a point of the curve at all (coordinates below
// p, on the curve): the first half of checkpoint, for the tests.
bool isoncurve(const std::uint8_t point[64]);

}  // namespace kuznechik::host

#endif
