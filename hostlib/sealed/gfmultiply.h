// The product in GF(2^128) of MGM (RFC 9058): f(w) = w^128 + w^7 + w^2 + w
// + 1, a block read as one 128-bit big-endian number whose bit j is the
// coefficient of w^j (no bit reflection). Constant-time: no branch and no
// table read depends on the operands.
#ifndef KUZNECHIK_HOSTLIB_GFMULTIPLY_H
#define KUZNECHIK_HOSTLIB_GFMULTIPLY_H

#include <cstddef>
#include <cstdint>

namespace kuznechik::host {

// A field element: high holds the coefficients of w^127 .. w^64 (the
// block's bytes 0-7), low those of w^63 .. w^0 (bytes 8-15).
struct fieldelement {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
};

// A sum of products not yet reduced modulo f: 255 coefficients in four
// words, words[0] holding w^63 .. w^0 and words[3] w^255 .. w^192.
struct fieldsum {
    std::uint64_t words[4] = {};
};

// The element of a 16-byte block, byte 0 the most significant; and back.
fieldelement loadelement(const std::uint8_t block[16]);
void storeelement(const fieldelement &x, std::uint8_t block[16]);

// Adds the carry-less product a * b (before reduction) to sum.
void addproduct(fieldsum &sum, const fieldelement &a, const fieldelement &b);

// Adds to sum the products of count pairs of blocks, a[16 k .. 16 k + 15]
// times b[16 k .. 16 k + 15]: the inner loop of MGM's tag. Runs the
// processor's form where there is one, else the portable form.
void addproducts(fieldsum &sum, const std::uint8_t *a, const std::uint8_t *b, std::size_t count);

// The forms of addproducts: the portable one, which runs everywhere, and
// the one with the processor's carry-less multiplication (PCLMULQDQ on x86),
// which findhardwareproducts returns when this processor has it, else null.
// The environment variable KUZNECHIK_PORTABLE_GF=1 makes it say no, as a
// processor without the instructions would: the tests run both forms so.
using productsfunction = void (*)(fieldsum &sum, const std::uint8_t *a, const std::uint8_t *b, std::size_t count);
void addproductsportable(fieldsum &sum, const std::uint8_t *a, const std::uint8_t *b, std::size_t count);
productsfunction findhardwareproducts();

// The form addproducts runs, chosen on the first call and kept.
productsfunction chooseproducts();

// The element that sum is congruent to modulo f.
fieldelement reducesum(const fieldsum &sum);

// The field product a ⊗ b.
fieldelement multiplyfield(const fieldelement &a, const fieldelement &b);

}  // namespace kuznechik::host

#endif
