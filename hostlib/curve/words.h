// The word operations the curve's numbers are built from: 64-bit words
// with their carries, borrows and double-width products, and masks. Every
// one runs in a time that does not depend on its values: no branch and no
// table, on every target. Where the compiler has a 128-bit integer type
// (64-bit targets) the products and carries use it, which the compiler
// turns into the processor's own multiply and add-with-carry; elsewhere
// (32-bit x86) they are composed from 32-bit halves, whose products are a
// single instruction there too.
#ifndef KUZNECHIK_HOSTLIB_CURVE_WORDS_H
#define KUZNECHIK_HOSTLIB_CURVE_WORDS_H

#include <cstdint>

namespace kuznechik::host {

#if defined(__SIZEOF_INT128__)
__extension__ typedef unsigned __int128 doubleword;
#define KUZNECHIK_CURVE_DOUBLEWORD 1
#endif

// lo of a * b + c + d, its high word in hi: never more than two words,
// since (2^64 - 1)^2 + 2 (2^64 - 1) = 2^128 - 1. Built from 32-bit halves.
inline std::uint64_t multiplyaddportable(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d,
                                         std::uint64_t &hi) {
    const std::uint64_t a0 = a & 0xffffffffu, a1 = a >> 32;
    const std::uint64_t b0 = b & 0xffffffffu, b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    // The middle column, and c and d added 32 bits at a time so that no
    // sum leaves 64 bits: each is below 2^34.
    const std::uint64_t low = (p00 & 0xffffffffu) + (c & 0xffffffffu) + (d & 0xffffffffu);
    const std::uint64_t middle = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu) + (c >> 32) + (d >> 32) +
                                 (low >> 32);
    hi = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
    return (middle << 32) | (low & 0xffffffffu);
}

inline std::uint64_t multiplyadd(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d,
                                 std::uint64_t &hi) {
#if defined(KUZNECHIK_CURVE_DOUBLEWORD)
    const doubleword t = static_cast<doubleword>(a) * b + c + d;
    hi = static_cast<std::uint64_t>(t >> 64);
    return static_cast<std::uint64_t>(t);
#else
    return multiplyaddportable(a, b, c, d, hi);
#endif
}

// a + b + carry (carry 0 or 1); carry becomes the carry out. The portable
// carry comes from the top bits of a, b and the sum by bit operations
// alone: a comparison could become a branch on a 32-bit target.
inline std::uint64_t addcarry(std::uint64_t a, std::uint64_t b, std::uint64_t &carry) {
#if defined(KUZNECHIK_CURVE_DOUBLEWORD)
    const doubleword t = static_cast<doubleword>(a) + b + carry;
    carry = static_cast<std::uint64_t>(t >> 64);
    return static_cast<std::uint64_t>(t);
#else
    const std::uint64_t sum = a + b + carry;
    carry = ((a & b) | ((a | b) & ~sum)) >> 63;
    return sum;
#endif
}

// a - b - borrow (borrow 0 or 1); borrow becomes the borrow out.
inline std::uint64_t subtractborrow(std::uint64_t a, std::uint64_t b, std::uint64_t &borrow) {
#if defined(KUZNECHIK_CURVE_DOUBLEWORD)
    const doubleword t = static_cast<doubleword>(a) - b - borrow;
    borrow = static_cast<std::uint64_t>(t >> 64) & 1;
    return static_cast<std::uint64_t>(t);
#else
    const std::uint64_t difference = a - b - borrow;
    borrow = ((~a & b) | ((~a | b) & difference)) >> 63;
    return difference;
#endif
}

// All ones when bit is 1, zero when it is 0.
inline std::uint64_t maskof(std::uint64_t bit) { return 0 - bit; }

// All ones when x is zero, else zero.
inline std::uint64_t zeromask(std::uint64_t x) { return maskof(((x | (0 - x)) >> 63) ^ 1); }

}  // namespace kuznechik::host

#endif
