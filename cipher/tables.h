// Constant tables and field arithmetic of the 128-bit block cipher of
// GOST R 34.12-2015 ("Kuznechik").
//
// Every table is constant data of the module image, produced by the compiler:
// nothing here is computed, filled or changed when the module is loaded.
#ifndef KUZNECHIK_CIPHER_TABLES_H
#define KUZNECHIK_CIPHER_TABLES_H

#include <array>
#include <cstdint>

namespace kuznechik {

// One 128-bit value. Byte 0 is the most significant byte, byte 15 the least
// significant: the standard's a15 || ... || a0 has a15 in byte 0. Hexadecimal
// text as the standard prints it maps pair by pair, first pair to byte 0.
using block = std::uint8_t[16];

// The substitution pi of the standard: pi[x] is the image of byte value x.
extern const std::array<std::uint8_t, 256> pi;

// The inverse substitution: invpi[pi[x]] == x for every x.
extern const std::array<std::uint8_t, 256> invpi;

// Every product in GF(2^8) modulo x^8 + x^7 + x^6 + x + 1: the entry at
// a * 256 + b is the product of a and b. A product is always one read.
// Aligned to a cache line, so the eight columns that the linear layer reads
// (its weights 1, 16, 32, 133, 148, 192, 194, 251) fall into three lines of
// each row instead of four.
alignas(64) extern const std::array<std::uint8_t, 256 * 256> gfmultable;

// The weights of the linear function l, for block bytes 0 to 15.
// lcoeffs[15] is 1: that byte enters the sum unchanged and is never read.
// Defined here so the linear layer can fold the weights into its reads.
inline constexpr std::array<std::uint8_t, 16> lcoeffs = {
    148, 32, 133, 16, 194, 192, 1, 251, 1, 192, 194, 16, 133, 32, 148, 1,
};

// The product of a and b in the field above, by shift and add. It is the rule
// that gfmultable follows; the cipher itself reads the table instead.
// At most eight iterations, with branches on b: not constant-time.
constexpr std::uint8_t gfmul(std::uint8_t a, std::uint8_t b) {
    std::uint8_t result = 0;
    while (b != 0) {
        if (b & 1) result ^= a;
        const bool carry = (a & 0x80) != 0;
        a = static_cast<std::uint8_t>(a << 1);
        if (carry) a ^= 0xC3;
        b >>= 1;
    }
    return result;
}

// The step S: every byte x of the block is replaced by pi[x], in place.
// 16 table reads indexed by the data: not constant-time against cache timing.
void substitute(std::uint8_t state[16]);

// The inverse of S: every byte x is replaced by invpi[x], in place.
void invsubstitute(std::uint8_t state[16]);

}  // namespace kuznechik

#endif
