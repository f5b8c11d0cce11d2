// The product in GF(2^128) of MGM, from integer multiplications alone: a
// carry-less 32 x 32-bit product from sixteen ordinary ones on operands
// thinned out to every fourth bit, Karatsuba twice for 128 x 128 bits, then
// the reduction modulo f. Every step is the same whatever the operands.
#include "hostlib/sealed/gfmultiply.h"

#include "hostlib/system/bytes.h"

namespace kuznechik::host {

namespace {

// The carry-less product of two 32-bit numbers. x and y are split into four
// parts, each holding every fourth bit (bits 0, 4, 8, ...; 1, 5, 9, ...), and
// the parts are multiplied as integers. In such a product the terms of one
// part pair fall on every fourth bit, at most eight on one position, so
// their sum never carries into the next position of that residue: the bit
// there is the XOR of the terms. Masking each residue out of the products
// that land on it gives the carry-less product.
std::uint64_t multiplycarryless(std::uint32_t x, std::uint32_t y) {
    constexpr std::uint32_t m0 = 0x11111111, m1 = 0x22222222, m2 = 0x44444444, m3 = 0x88888888;
    const std::uint64_t x0 = x & m0, x1 = x & m1, x2 = x & m2, x3 = x & m3;
    const std::uint64_t y0 = y & m0, y1 = y & m1, y2 = y & m2, y3 = y & m3;
    const std::uint64_t z0 = (x0 * y0) ^ (x1 * y3) ^ (x2 * y2) ^ (x3 * y1);
    const std::uint64_t z1 = (x0 * y1) ^ (x1 * y0) ^ (x2 * y3) ^ (x3 * y2);
    const std::uint64_t z2 = (x0 * y2) ^ (x1 * y1) ^ (x2 * y0) ^ (x3 * y3);
    const std::uint64_t z3 = (x0 * y3) ^ (x1 * y2) ^ (x2 * y1) ^ (x3 * y0);
    return (z0 & 0x1111111111111111) | (z1 & 0x2222222222222222) | (z2 & 0x4444444444444444) |
           (z3 & 0x8888888888888888);
}

struct doubleword {
    std::uint64_t high;
    std::uint64_t low;
};

// The carry-less 64 x 64-bit product, by Karatsuba: three 32 x 32-bit
// products instead of four.
doubleword multiplycarryless(std::uint64_t a, std::uint64_t b) {
    const std::uint32_t a0 = static_cast<std::uint32_t>(a), a1 = static_cast<std::uint32_t>(a >> 32);
    const std::uint32_t b0 = static_cast<std::uint32_t>(b), b1 = static_cast<std::uint32_t>(b >> 32);
    const std::uint64_t low = multiplycarryless(a0, b0);
    const std::uint64_t high = multiplycarryless(a1, b1);
    const std::uint64_t middle = multiplycarryless(a0 ^ a1, b0 ^ b1) ^ low ^ high;
    return {high ^ (middle >> 32), low ^ (middle << 32)};
}

}  // namespace

fieldelement loadelement(const std::uint8_t block[16]) { return {loadu64(block), loadu64(block + 8)}; }

void storeelement(const fieldelement &x, std::uint8_t block[16]) {
    storeu64(x.high, block);
    storeu64(x.low, block + 8);
}

// Karatsuba once more on the halves: a.low * b.low, a.high * b.high and the
// product of their sums, which holds the middle terms.
void addproduct(fieldsum &sum, const fieldelement &a, const fieldelement &b) {
    const doubleword low = multiplycarryless(a.low, b.low);
    const doubleword high = multiplycarryless(a.high, b.high);
    const doubleword sums = multiplycarryless(a.low ^ a.high, b.low ^ b.high);
    sum.words[0] ^= low.low;
    sum.words[1] ^= low.high ^ sums.low ^ low.low ^ high.low;
    sum.words[2] ^= high.low ^ sums.high ^ low.high ^ high.high;
    sum.words[3] ^= high.high;
}

void addproductsportable(fieldsum &sum, const std::uint8_t *a, const std::uint8_t *b, std::size_t count) {
    fieldsum local = sum;
    for (std::size_t k = 0; k < count; ++k) addproduct(local, loadelement(a + 16 * k), loadelement(b + 16 * k));
    sum = local;
}

productsfunction chooseproducts() {
    // Chosen once, on the first call: the processor does not change.
    static const productsfunction chosen = [] {
        const productsfunction hardware = findhardwareproducts();
        return hardware != nullptr ? hardware : addproductsportable;
    }();
    return chosen;
}

void addproducts(fieldsum &sum, const std::uint8_t *a, const std::uint8_t *b, std::size_t count) {
    chooseproducts()(sum, a, b, count);
}

// The upper half U (w^128 .. w^255) folds down as U * (w^7 + w^2 + w + 1),
// since w^128 = w^7 + w^2 + w + 1 modulo f. That reaches up to w^134; the
// seven bits above w^127 fold down the same way once more.
fieldelement reducesum(const fieldsum &sum) {
    const std::uint64_t u1 = sum.words[3], u0 = sum.words[2];
    const std::uint64_t over = (u1 >> 63) ^ (u1 >> 62) ^ (u1 >> 57);
    const std::uint64_t high = u1 ^ ((u1 << 1) | (u0 >> 63)) ^ ((u1 << 2) | (u0 >> 62)) ^ ((u1 << 7) | (u0 >> 57));
    const std::uint64_t low = u0 ^ (u0 << 1) ^ (u0 << 2) ^ (u0 << 7) ^ over ^ (over << 1) ^ (over << 2) ^ (over << 7);
    return {sum.words[1] ^ high, sum.words[0] ^ low};
}

fieldelement multiplyfield(const fieldelement &a, const fieldelement &b) {
    fieldsum sum;
    addproduct(sum, a, b);
    return reducesum(sum);
}

}  // namespace kuznechik::host
