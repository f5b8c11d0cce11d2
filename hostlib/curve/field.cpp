// GF(2^256 - 617) on four 64-bit words. Since 2^256 = 617 mod p, a carry
// out of the top word is folded back in as 617, and the high half of a
// product as 617 times itself: no division and no comparison with p until
// a value is stored or compared.
#include "hostlib/curve/field.h"

#include "hostlib/curve/words.h"

namespace kuznechik::host {

namespace {

constexpr std::uint64_t fold = 617;  // 2^256 - p
constexpr std::uint64_t pwords[4] = {0xfffffffffffffd97, 0xffffffffffffffff, 0xffffffffffffffff,
                                     0xffffffffffffffff};

// a + 617 carry for a carry out of 2^256 (carry below 2^64 / 617): the sum
// may carry out once more, and then what is left is below 617, so the
// second fold cannot carry.
fieldelement foldcarry(fieldelement a, std::uint64_t carry) {
    std::uint64_t high = 0;
    a.w[0] = multiplyadd(carry, fold, a.w[0], 0, high);
    std::uint64_t c = 0;
    a.w[1] = addcarry(a.w[1], high, c);
    a.w[2] = addcarry(a.w[2], 0, c);
    a.w[3] = addcarry(a.w[3], 0, c);
    a.w[0] += fold * c;
    return a;
}

// The value of the eight words t (a product) mod p, below 2^256: t's low
// half plus 617 times its high half, whose own carry is folded again.
fieldelement reducewide(const std::uint64_t t[8]) {
    fieldelement r;
    std::uint64_t carry = 0;
    for (int i = 0; i < 4; ++i) r.w[i] = multiplyadd(t[4 + i], fold, t[i], carry, carry);
    return foldcarry(r, carry);
}

}  // namespace

fieldelement loadfield(const std::uint8_t bytes[32]) {
    fieldelement r;
    for (int i = 0; i < 4; ++i) {
        std::uint64_t word = 0;
        for (int j = 7; j >= 0; --j) word = word << 8 | bytes[8 * i + j];
        r.w[i] = word;
    }
    return r;
}

void storefield(const fieldelement &a, std::uint8_t bytes[32]) {
    const fieldelement r = reducemodp(a);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j) bytes[8 * i + j] = static_cast<std::uint8_t>(r.w[i] >> (8 * j));
}

bool isbelowp(const std::uint8_t bytes[32]) {
    const fieldelement a = loadfield(bytes);
    std::uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) subtractborrow(a.w[i], pwords[i], borrow);
    return borrow == 1;
}

fieldelement fieldof(std::uint64_t value) { return fieldelement{{value, 0, 0, 0}}; }

fieldelement addmodp(const fieldelement &a, const fieldelement &b) {
    fieldelement r;
    std::uint64_t carry = 0;
    for (int i = 0; i < 4; ++i) r.w[i] = addcarry(a.w[i], b.w[i], carry);
    return foldcarry(r, carry);
}

// a - b wraps to a - b + 2^256 on a borrow, which is 617 too much mod p:
// subtracting it may borrow once more, and then the value is near 2^256, so
// the second subtraction cannot borrow.
fieldelement subtractmodp(const fieldelement &a, const fieldelement &b) {
    fieldelement r;
    std::uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) r.w[i] = subtractborrow(a.w[i], b.w[i], borrow);
    std::uint64_t again = 0;
    r.w[0] = subtractborrow(r.w[0], fold * borrow, again);
    r.w[1] = subtractborrow(r.w[1], 0, again);
    r.w[2] = subtractborrow(r.w[2], 0, again);
    r.w[3] = subtractborrow(r.w[3], 0, again);
    r.w[0] -= fold * again;
    return r;
}

fieldelement multiplymodp(const fieldelement &a, const fieldelement &b) {
    std::uint64_t t[8] = {};
    for (int i = 0; i < 4; ++i) {
        std::uint64_t carry = 0;
        for (int j = 0; j < 4; ++j) t[i + j] = multiplyadd(a.w[i], b.w[j], t[i + j], carry, carry);
        t[i + 4] = carry;
    }
    return reducewide(t);
}

// The product of a with itself: a dedicated square (10 word products
// instead of 16, the cross products doubled) took 31 ns with g++ 12, which
// spilled its carries, against 17 ns for this, and gained nothing with
// clang 14 (one VKO 98 against 102 us).
fieldelement squaremodp(const fieldelement &a) { return multiplymodp(a, a); }

// p - 2 = 2^256 - 619: 240 bits of ones, then fd95. a^(2^k - 1) for k = 1,
// 2, 4, ..., 128 by doubling k, 240 from those, then the last 16 bits one
// at a time: 255 squares and 21 products.
fieldelement invertmodp(const fieldelement &a) {
    fieldelement ones[8];  // ones[i] = a^(2^(2^i) - 1)
    ones[0] = a;
    for (int i = 1; i < 8; ++i) {
        fieldelement x = ones[i - 1];
        for (int s = 0; s < (1 << (i - 1)); ++s) x = squaremodp(x);
        ones[i] = multiplymodp(x, ones[i - 1]);
    }
    fieldelement r = ones[7];  // 128 ones
    for (int i = 6; i >= 4; --i) {  // + 64 + 32 + 16 = 240 ones
        for (int s = 0; s < (1 << i); ++s) r = squaremodp(r);
        r = multiplymodp(r, ones[i]);
    }
    constexpr std::uint32_t last = 0xfd95;
    for (int bit = 15; bit >= 0; --bit) {
        r = squaremodp(r);
        if ((last >> bit) & 1) r = multiplymodp(r, a);  // the exponent's bits are public
    }
    return r;
}

// a is below 2^256 < 2p, so at most one p comes off: a + 617 carries out
// of 2^256 exactly when a >= p, and is then a - p.
fieldelement reducemodp(const fieldelement &a) {
    fieldelement shifted;
    std::uint64_t carry = 0;
    shifted.w[0] = addcarry(a.w[0], fold, carry);
    for (int i = 1; i < 4; ++i) shifted.w[i] = addcarry(a.w[i], 0, carry);
    return selectfield(a, shifted, maskof(carry));
}

std::uint64_t iszeromodp(const fieldelement &a) {
    const fieldelement r = reducemodp(a);
    return zeromask(r.w[0] | r.w[1] | r.w[2] | r.w[3]);
}

std::uint64_t isequalmodp(const fieldelement &a, const fieldelement &b) {
    return iszeromodp(subtractmodp(a, b));
}

fieldelement selectfield(const fieldelement &a, const fieldelement &b, std::uint64_t mask) {
    fieldelement r;
    for (int i = 0; i < 4; ++i) r.w[i] = a.w[i] ^ ((a.w[i] ^ b.w[i]) & mask);
    return r;
}

}  // namespace kuznechik::host
