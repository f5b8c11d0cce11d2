// The constant tables and the field product, against the standard's values.
#include "cipher/tables.h"

#include <gtest/gtest.h>

#include <cstring>

#include "hostlib/module/example.h"
#include "tests/common/testutil.h"

using namespace kuznechik;
using testutil::tohex;

TEST(Tables, PiAndInvpiHaveTheirPublishedEnds) {
    EXPECT_EQ((std::array<int, 4>{pi[0], pi[1], pi[2], pi[3]}), (std::array<int, 4>{252, 238, 221, 17}));
    EXPECT_EQ((std::array<int, 4>{pi[252], pi[253], pi[254], pi[255]}), (std::array<int, 4>{57, 75, 99, 182}));
    EXPECT_EQ((std::array<int, 4>{invpi[0], invpi[1], invpi[2], invpi[3]}), (std::array<int, 4>{165, 45, 50, 143}));
    EXPECT_EQ((std::array<int, 4>{invpi[252], invpi[253], invpi[254], invpi[255]}),
              (std::array<int, 4>{0, 76, 215, 116}));
}

TEST(Tables, InvpiInvertsPiBothWays) {
    for (int x = 0; x < 256; ++x) {
        EXPECT_EQ(invpi[pi[x]], x) << "x = " << x;
        EXPECT_EQ(pi[invpi[x]], x) << "x = " << x;
    }
}

TEST(FieldProduct, GfmulAndTheTableAreTheProductOfPolynomialsModuloTheModulus) {
    // An independent form of the same field: multiply the polynomials
    // without reduction (a product of up to degree 14), then reduce the
    // whole product by x^8 + x^7 + x^6 + x + 1 (0x1C3) from the top down.
    // gfmul, and the table built from it, reduce after every shift instead.
    const auto product = [](unsigned a, unsigned b) {
        unsigned wide = 0;
        for (int i = 0; i < 8; ++i)
            if (b & (1u << i)) wide ^= a << i;
        for (int degree = 14; degree >= 8; --degree)
            if (wide & (1u << degree)) wide ^= 0x1C3u << (degree - 8);
        return wide;
    };
    int mismatches = 0;
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned b = 0; b < 256; ++b)
            if (gfmultable[a * 256 + b] != product(a, b) ||
                gfmul(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)) != product(a, b)) {
                if (++mismatches < 5) ADD_FAILURE() << a << " * " << b;
            }
    EXPECT_EQ(mismatches, 0);
}

TEST(FieldProduct, ZeroOneAndSymmetry) {
    for (int a = 0; a < 256; ++a) {
        EXPECT_EQ(gfmultable[a * 256 + 0], 0);
        EXPECT_EQ(gfmultable[0 * 256 + a], 0);
        EXPECT_EQ(gfmultable[a * 256 + 1], a);
        EXPECT_EQ(gfmultable[1 * 256 + a], a);
        for (int b = 0; b < 256; ++b) ASSERT_EQ(gfmultable[a * 256 + b], gfmultable[b * 256 + a]) << a << ", " << b;
    }
}

TEST(FieldProduct, ReducesByTheModulus) {
    // x * x^7 = x^8 = x^7 + x^6 + x + 1 (0xC3).
    EXPECT_EQ(gfmul(2, 128), 0xC3);
    EXPECT_EQ(gfmul(128, 2), 0xC3);
    // Every non-zero element has an inverse: the modulus is irreducible, so
    // each row but row 0 is a permutation.
    for (int a = 1; a < 256; ++a) {
        bool seen[256] = {};
        for (int b = 0; b < 256; ++b) seen[gfmultable[a * 256 + b]] = true;
        for (int v = 0; v < 256; ++v) ASSERT_TRUE(seen[v]) << "row " << a;
    }
}

TEST(FieldProduct, TablesGiveTheStandardsStepsR) {
    // R(a15 || ... || a0) = l(a15, ..., a0) || a15 || ... || a1, with the sum
    // of the products gfmultable[byte n * 256 + lcoeffs[n]] and byte 15.
    for (const auto &step : example::rsteps) {
        const auto in = testutil::hexblock(step.input);
        std::array<std::uint8_t, 16> out;
        std::uint8_t sum = in[15];
        for (int n = 0; n < 15; ++n) sum ^= gfmultable[in[n] * 256 + lcoeffs[n]];
        out[0] = sum;
        for (int n = 1; n < 16; ++n) out[n] = in[n - 1];
        EXPECT_EQ(tohex(out), step.output) << "R(" << step.input << ")";
    }
}

TEST(Substitution, GivesTheStandardsExamples) {
    for (const auto &s : example::substitutions) {
        auto state = testutil::hexblock(s.input);
        substitute(state.data());
        EXPECT_EQ(tohex(state), s.output);
        invsubstitute(state.data());
        EXPECT_EQ(tohex(state), s.input);
    }
}

TEST(Substitution, InverseRestoresEveryByteValue) {
    for (int start = 0; start < 256; start += 16) {
        std::array<std::uint8_t, 16> state;
        for (int i = 0; i < 16; ++i) state[i] = static_cast<std::uint8_t>(start + i);
        const auto original = state;
        substitute(state.data());
        for (int i = 0; i < 16; ++i) EXPECT_EQ(state[i], pi[start + i]);
        invsubstitute(state.data());
        EXPECT_EQ(state, original);
    }
    EXPECT_EQ(pi[0], 252);
    EXPECT_EQ(invpi[252], 0);
}
