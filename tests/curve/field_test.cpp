// The field and the scalars against a plain reference: numbers as 32-bit
// digits, products by schoolbook, remainders by long division one bit at a
// time, on the values where carries and folds happen (0, 1, p - 1, p and
// the values up to 2^256 - 1 that are not reduced yet, 617 and 2^256 - 617
// + 616, words of all ones) and on random ones.
#include <random>

#include "hostlib/curve/field.h"
#include "hostlib/curve/scalar.h"
#include "hostlib/curve/words.h"
#include "tests/curve/check.h"

namespace curvetest {

namespace {

namespace host = kuznechik::host;

// A number of up to 16 32-bit digits, least significant first.
struct wide {
    // Sixteen digits hold a 512-bit product. The seventeenth takes the carry of a sum of such
    // products and gives remainder room to double its running value.
    std::uint32_t digit[17] = {};
};

// Splits each 64-bit word into two digits, low half first, and keeps the value as it is: an
// unreduced element such as p stays p here and is reduced by remainder when the test wants that.
wide fromelement(const host::fieldelement &a) {
    wide r;
    for (int i = 0; i < 4; ++i) {
        r.digit[2 * i] = static_cast<std::uint32_t>(a.w[i]);
        r.digit[2 * i + 1] = static_cast<std::uint32_t>(a.w[i] >> 32);
    }
    return r;
}

wide frombytes(const bytes &b) {  // little-endian
    wide r;
    // Byte i lands in digit i / 4 at bit 8 (i mod 4): byte 5 goes to bits 8 to 15 of digit 1. The
    // byte is widened to unsigned first, so a shift by 24 stays defined. The input may be shorter
    // than a digit, down to empty (zero), but at most 68 bytes long.
    for (std::size_t i = 0; i < b.size(); ++i) r.digit[i / 4] |= std::uint32_t{b[i]} << (8 * (i % 4));
    return r;
}

// Reads the low eight digits of each factor, so both must be below 2^256; anything above is
// ignored.
wide multiply(const wide &a, const wide &b) {
    wide r;
    for (int i = 0; i < 8; ++i) {
        std::uint64_t carry = 0;
        for (int j = 0; j < 8; ++j) {
            // The sum cannot overflow: at its largest it is (2^32 - 1)^2 + 2 (2^32 - 1) = 2^64 -
            // 1.
            const std::uint64_t t = std::uint64_t{a.digit[i]} * b.digit[j] + r.digit[i + j] + carry;
            r.digit[i + j] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        // Earlier rows reached digit i + 7 at most, so this digit is still zero and the carry can
        // be stored instead of added.
        r.digit[i + 8] = static_cast<std::uint32_t>(carry);
    }
    return r;
}

// Adds over all 17 digits and drops a carry out of the last one; the tests' values stay far below
// 2^544, so nothing is lost.
wide add(const wide &a, const wide &b) {
    wide r;
    std::uint64_t carry = 0;
    for (int i = 0; i < 17; ++i) {
        const std::uint64_t t = std::uint64_t{a.digit[i]} + b.digit[i] + carry;
        r.digit[i] = static_cast<std::uint32_t>(t);
        carry = t >> 32;
    }
    return r;
}

bool atleast(const wide &a, const wide &b) {
    // The highest digit that differs decides. The index is signed because the loop ends by going
    // below zero; equal numbers fall through to true, which remainder needs to turn n itself into
    // 0.
    for (int i = 16; i >= 0; --i)
        if (a.digit[i] != b.digit[i]) return a.digit[i] > b.digit[i];
    return true;
}

// Needs a at least b, otherwise the result wraps modulo 2^544. Callers make sure of it: remainder
// compares first, and checkarithmetic adds 2p before it subtracts.
wide subtract(const wide &a, const wide &b) {
    wide r;
    std::int64_t borrow = 0;
    for (int i = 0; i < 17; ++i) {
        std::int64_t t = std::int64_t{a.digit[i]} - b.digit[i] - borrow;
        // The borrow is taken before t is corrected. For 0 - 1 in the lowest digit t is -1, the
        // borrow becomes 1 and the digit 2^32 - 1.
        borrow = t < 0;
        if (t < 0) t += std::int64_t{1} << 32;
        r.digit[i] = static_cast<std::uint32_t>(t);
    }
    return r;
}

// a mod n, a bit at a time from the top.
wide remainder(const wide &a, const wide &n) {
    // r stays below n between steps. Doubling it and bringing in one bit gives at most 2n - 1, so
    // a single subtraction is enough to restore that. n must not be zero.
    wide r;
    for (int bit = 17 * 32 - 1; bit >= 0; --bit) {
        r = add(r, r);
        // The doubling left bit 0 clear, so the OR adds the next bit of a without a carry.
        r.digit[0] |= (a.digit[bit / 32] >> (bit % 32)) & 1;
        if (atleast(r, n)) r = subtract(r, n);
    }
    return r;
}

// p = 2^256 - 617, since the low 16 bits fd97 are 2^16 - 617. The hex is written most significant
// byte first, so it is reversed before frombytes reads it.
const wide primep = frombytes(reversed(fromhex("fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd97")));
const wide orderq = frombytes(reversed(fromhex("400000000000000000000000000000000fd8cddfc87b6635c115af556c360c67")));

bool same(const wide &a, const wide &b) {
    for (int i = 0; i < 17; ++i)
        if (a.digit[i] != b.digit[i]) return false;
    return true;
}

// Prints the words from the highest down, each with its bytes reversed, so a failure line shows
// the number as it would be written. The value is shown unreduced, which tells p from 0.
std::string show(const host::fieldelement &a) {
    std::string text;
    for (int i = 3; i >= 0; --i) text += tohex(reversed(bytes{
        static_cast<std::uint8_t>(a.w[i]), static_cast<std::uint8_t>(a.w[i] >> 8), static_cast<std::uint8_t>(a.w[i] >> 16),
        static_cast<std::uint8_t>(a.w[i] >> 24), static_cast<std::uint8_t>(a.w[i] >> 32), static_cast<std::uint8_t>(a.w[i] >> 40),
        static_cast<std::uint8_t>(a.w[i] >> 48), static_cast<std::uint8_t>(a.w[i] >> 56)}));
    return text;
}

// The arguments come most significant word first, as a number is read, while the element stores
// its lowest word first; hence the swapped order.
host::fieldelement element(std::uint64_t w3, std::uint64_t w2, std::uint64_t w1, std::uint64_t w0) {
    return host::fieldelement{{w0, w1, w2, w3}};
}

constexpr std::uint64_t ones = ~std::uint64_t{0};

std::vector<host::fieldelement> edgevalues() {
    std::vector<host::fieldelement> values = {
        element(0, 0, 0, 0),
        element(0, 0, 0, 1),
        element(0, 0, 0, 2),
        element(0, 0, 0, 617),
        element(0, 0, 0, 618),
        element(0, 0, 0, ones),
        element(0, 0, 1, 0),
        element(ones, ones, ones, 0xfffffffffffffd96),  // p - 1
        element(ones, ones, ones, 0xfffffffffffffd97),  // p
        element(ones, ones, ones, 0xfffffffffffffd98),  // p + 1
        element(ones, ones, ones, ones - 1),
        element(ones, ones, ones, ones),                // 2^256 - 1 = p + 616
        element(std::uint64_t{1} << 63, 0, 0, 0),       // 2^255
        element(ones, ones, ones, 0),
        element(0, ones, ones, ones),
        element(0x7fffffffffffffff, ones, ones, ones),
    };
    // A fixed seed keeps the random part free of chance from one run to the next.
    std::mt19937_64 random(33);
    for (int i = 0; i < 24; ++i) values.push_back(element(random(), random(), random(), random()));
    return values;
}

// Every pair of edge values through add, subtract, multiply and square,
// canonical results against the reference.
void checkarithmetic() {
    const std::vector<host::fieldelement> values = edgevalues();
    int wrong = 0;
    for (const host::fieldelement &a : values) {
        const wide ra = fromelement(a);
        // The element code may return any representative of a value, so each result goes through
        // reducemodp before its digits are compared with the reference, which is always below p.
        if (!same(fromelement(host::reducemodp(a)), remainder(ra, primep))) ++wrong;
        if (!same(fromelement(host::reducemodp(host::squaremodp(a))), remainder(multiply(ra, ra), primep))) {
            ++wrong;
            check(false, "square of " + show(a));
        }
        for (const host::fieldelement &b : values) {
            const wide rb = fromelement(b);
            const wide sum = remainder(add(ra, rb), primep);
            // The reference cannot go negative, so 2p is added first. One p would not do: for a =
            // 0 and b = 2^256 - 1, p - b is -616, while 2p is above every 256-bit b. The extra
            // multiple disappears in the remainder.
            const wide difference = remainder(subtract(add(ra, multiply(primep, fromelement(host::fieldof(2)))), rb), primep);
            const wide product = remainder(multiply(ra, rb), primep);
            const host::fieldelement s = host::addmodp(a, b), d = host::subtractmodp(a, b), m = host::multiplymodp(a, b);
            if (!same(fromelement(host::reducemodp(s)), sum)) check(false, "sum " + show(a) + " + " + show(b)), ++wrong;
            if (!same(fromelement(host::reducemodp(d)), difference)) check(false, "difference " + show(a) + " - " + show(b)), ++wrong;
            if (!same(fromelement(host::reducemodp(m)), product)) check(false, "product " + show(a) + " * " + show(b)), ++wrong;
            // Equality mod p, across unreduced forms.
            const bool equal = same(remainder(ra, primep), remainder(rb, primep));
            // The element function answers with an integer in which nonzero means equal, so it is
            // turned into a bool before the comparison. Pairs such as 0 with p, or 1 with p + 1,
            // have different words and must still be equal.
            if ((host::isequalmodp(a, b) != 0) != equal) check(false, "equality " + show(a) + " = " + show(b)), ++wrong;
        }
    }
    // The loops report only failures, so thousands of comparisons add one to the passed count when
    // all hold.
    check(wrong == 0, "the field's sums, differences, products and squares against the reference");
}

// a times its inverse is 1 for every a not 0 mod p; the inverse of 0 and
// of p is 0.
void checkinverse() {
    int wrong = 0;
    for (const host::fieldelement &a : edgevalues()) {
        const host::fieldelement inverse = host::invertmodp(a);
        // True for p as well as for 0. Neither has an inverse, and the test below then asks for an
        // inverse that is 0 mod p instead of a product of 1.
        const bool zero = host::iszeromodp(a) != 0;
        const host::fieldelement product = host::reducemodp(host::multiplymodp(a, inverse));
        const bool one = product.w[0] == 1 && product.w[1] == 0 && product.w[2] == 0 && product.w[3] == 0;
        if (zero ? host::iszeromodp(inverse) == 0 : !one) check(false, "inverse of " + show(a)), ++wrong;
    }
    check(wrong == 0, "a a^(p - 2) = 1, and 0 for 0");
}

// Storing gives the canonical bytes; isbelowp at its boundary.
void checkstore() {
    std::uint8_t out[32];
    host::storefield(element(ones, ones, ones, ones), out);
    // 0x268 is 616, which is 2^256 - 1 less p: storing must reduce and not just copy the words.
    check(tohex(reversed(bytes(out, out + 32))) == "0000000000000000000000000000000000000000000000000000000000000268",
          "2^256 - 1 stored as 616");
    host::storefield(element(ones, ones, ones, 0xfffffffffffffd97), out);
    check(tohex(bytes(out, out + 32)) == std::string(64, '0'), "p stored as 0");
    const bytes pminus1 = reversed(fromhex("fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd96"));
    const bytes p = reversed(fromhex("fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd97"));
    check(host::isbelowp(pminus1.data()), "p - 1 is below p");
    check(!host::isbelowp(p.data()), "p is not below p");
    // All 32 bytes differ, so a swapped byte or word would show. The value is below p, its top
    // byte being 0x20, and so it comes back unchanged.
    const bytes loaded = countfrom(1, 32);
    host::storefield(host::loadfield(loaded.data()), out);
    check(bytes(out, out + 32) == loaded, "load and store are little-endian");
}

// The double-width product from 32-bit halves against the one in use (a
// 128-bit type where there is one) on word edges and random words.
void checkwords() {
    std::vector<std::uint64_t> words = {0, 1, 2, 0xffffffff, 0x100000000, ones, ones - 1, std::uint64_t{1} << 63};
    std::mt19937_64 random(7);
    for (int i = 0; i < 32; ++i) words.push_back(random());
    int wrong = 0;
    for (std::uint64_t a : words)
        for (std::uint64_t b : words) {
            std::uint64_t high = 0, portablehigh = 0;
            // The addends come from the same table at indexes made from a and b, which mixes edges
            // and random words without two more loops. The result fits two words even at the
            // largest: (2^64 - 1)^2 + 2 (2^64 - 1) = 2^128 - 1.
            const std::uint64_t c = words[(a ^ b) % words.size()], d = words[(a + b) % words.size()];
            const std::uint64_t low = host::multiplyadd(a, b, c, d, high);
            const std::uint64_t portablelow = host::multiplyaddportable(a, b, c, d, portablehigh);
            // The reference: 32-bit digits.
            wide ra, rb, rc, rd;
            ra.digit[0] = static_cast<std::uint32_t>(a), ra.digit[1] = static_cast<std::uint32_t>(a >> 32);
            rb.digit[0] = static_cast<std::uint32_t>(b), rb.digit[1] = static_cast<std::uint32_t>(b >> 32);
            rc.digit[0] = static_cast<std::uint32_t>(c), rc.digit[1] = static_cast<std::uint32_t>(c >> 32);
            rd.digit[0] = static_cast<std::uint32_t>(d), rd.digit[1] = static_cast<std::uint32_t>(d >> 32);
            const wide expected = add(add(multiply(ra, rb), rc), rd);
            // The shift binds tighter than the OR, so digit 1 moves to the upper half before digit
            // 0 is put below it.
            const std::uint64_t elow = expected.digit[0] | std::uint64_t{expected.digit[1]} << 32;
            const std::uint64_t ehigh = expected.digit[2] | std::uint64_t{expected.digit[3]} << 32;
            if (low != elow || high != ehigh || portablelow != elow || portablehigh != ehigh) ++wrong;
        }
    check(wrong == 0, "a b + c + d in two words, portable and native, against the reference");
}

// Scalars: the validity of d at its edges, the reduction of random bytes
// against the reference, and the VKO scalars of the sealed-file example
// (vii) (4 UKM k mod q, written big-endian there).
void checkscalars() {
    const bytes q = reversed(fromhex("400000000000000000000000000000000fd8cddfc87b6635c115af556c360c67"));
    bytes qminus1 = q, qplus1 = q;
    // The lowest byte of q is 0x67, so changing that byte alone gives 0x66 and 0x68, with no
    // borrow or carry into the next.
    qminus1[0] -= 1;
    qplus1[0] += 1;
    check(bytes(host::curveorder, host::curveorder + 32) == q, "q as 32 bytes little-endian");
    const struct {
        bytes d;
        bool valid;
        const char *what;
    } validity[] = {
        {bytes(32, 0), false, "d = 0"},         {bytes{1}, true, "d = 1"},
        {q, false, "d = q"},                    {qplus1, false, "d = q + 1"},
        {bytes(32, 0xff), false, "d = 2^256 - 1"}, {qminus1, true, "d = q - 1"},
        {countfrom(1, 32), true, "d = bytes 01 to 20"},
    };
    for (const auto &c : validity) {
        bytes d = c.d;
        // Pads at the most significant end, so the one-byte entry for d = 1 is still 1 as 32
        // little-endian bytes.
        d.resize(32, 0);
        check(host::isvalidscalar(d.data()) == c.valid, std::string("validity of ") + c.what);
    }
    const wide qm1 = frombytes(qminus1);
    // The last two inputs sit on the edge of the reduction: q - 1 leaves 0 and gives d = 1, q
    // leaves 1 and gives d = 2. Zero bytes give d = 1 as well.
    for (const bytes &random : {bytes(64, 0), bytes(64, 0xff), countfrom(0x40, 64), qminus1, q}) {
        bytes in = random;
        in.resize(64, 0);
        std::uint8_t d[32];
        host::reducerandomscalar(in.data(), d);
        wide expected = remainder(frombytes(in), qm1);
        // Adding 1 after the remainder mod q - 1 moves the range from 0 .. q - 2 to 1 .. q - 1,
        // just the valid scalars.
        expected = add(expected, frombytes(bytes{1}));
        check(same(frombytes(bytes(d, d + 32)), expected), "the scalar of random bytes " + tohex(in).substr(0, 16) + "...");
        check(host::isvalidscalar(d), "a scalar from random bytes is valid");
    }
    const bytes ukm = countfrom(1, 8);
    const struct {
        bytes k;
        const char *scalar;
    } vko[] = {
        {countfrom(0x01, 32), "2ede4dbd2c9c0b7ae95a6659183ca36e41c315ab28bb1f7e1a077ede3abfc9a9"},
        {countfrom(0x11, 32), "37e756c635a51483f1e3b9f0ac1f589e81b87ce452e9291f07cb6ef075adb66d"},
    };
    for (const auto &c : vko) {
        std::uint8_t scalar[32];
        host::computevkoscalar(c.k.data(), ukm.data(), scalar);
        check(tohex(reversed(bytes(scalar, scalar + 32))) == c.scalar, std::string("the VKO scalar ") + c.scalar);
    }
    // The largest product: k = 2^256 - 1 and UKM = 2^64 - 1.
    std::uint8_t scalar[32];
    const bytes big(32, 0xff), bigukm(8, 0xff);
    host::computevkoscalar(big.data(), bigukm.data(), scalar);
    // 4 (2^64 - 1) is 2^66 - 4, nine bytes in little-endian order: fc, seven times ff, then 03. It
    // does not fit in 64 bits, so a scalar computation that kept the factor in one word would fail
    // here.
    const bytes fourukm = {0xfc, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x03};  // 4 (2^64 - 1)
    const wide expected = remainder(multiply(frombytes(big), frombytes(fourukm)), orderq);
    check(same(frombytes(bytes(scalar, scalar + 32)), expected), "the VKO scalar of the largest k and UKM");
}

}  // namespace

void fieldtests() {
    checkwords();
    checkarithmetic();
    checkinverse();
    checkstore();
    checkscalars();
}

}  // namespace curvetest
