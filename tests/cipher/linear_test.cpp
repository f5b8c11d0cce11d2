// The linear layer against the standard's L examples and iteration constants,
// and its algebra: inverse both ways, linearity, zero fixed.
#include "cipher/linear.h"

#include <gtest/gtest.h>

#include "hostlib/module/example.h"
#include "tests/common/testutil.h"

using namespace kuznechik;
using testutil::bytes16;
using testutil::hexblock;
using testutil::tohex;

TEST(Linear, GivesTheStandardsExamples) {
    for (const auto &l : example::ltransforms) {
        auto state = hexblock(l.input);
        ltransform(state.data());
        EXPECT_EQ(tohex(state), l.output) << "L(" << l.input << ")";
        // Runs on the output of the forward transform, so it must lead back to the example's
        // input.
        invltransform(state.data());
        EXPECT_EQ(tohex(state), l.input);
    }
}

TEST(Linear, GivesTheIterationConstants) {
    for (int i = 1; i <= 32; ++i) {
        bytes16 state{};
        // The constant Ci is L of the block whose last byte is i and whose other bytes are zero.
        // For i = 1 that is fifteen zero bytes and 01, compared with constants[0].
        state[15] = static_cast<std::uint8_t>(i);
        ltransform(state.data());
        EXPECT_EQ(tohex(state), example::constants[i - 1]) << "C" << i;
    }
}

// A linear map sends zero to zero, so a stray constant added in either direction would show here.
TEST(Linear, ZeroBlockStaysZero) {
    bytes16 state{};
    ltransform(state.data());
    EXPECT_EQ(state, bytes16{});
    invltransform(state.data());
    EXPECT_EQ(state, bytes16{});
}

TEST(Linear, InverseUndoesTheTransformBothWays) {
    testutil::randombytes random(1);
    for (int i = 0; i < 1000; ++i) {
        const auto original = random.next<16>();
        auto state = original;
        ltransform(state.data());
        // A pair of transforms that both did nothing would pass the round trips, so a change is
        // required too.
        EXPECT_NE(state, original);
        invltransform(state.data());
        ASSERT_EQ(state, original);
        // The state is the original again; applying the inverse first now tests the other order of
        // the two.
        invltransform(state.data());
        ltransform(state.data());
        ASSERT_EQ(state, original);
    }
}

TEST(Linear, BothTransformsAreLinear) {
    testutil::randombytes random(2);
    for (auto transform : {ltransform, invltransform}) {
        for (int i = 0; i < 500; ++i) {
            auto a = random.next<16>();
            auto b = random.next<16>();
            bytes16 sum;
            // Addition in the field is XOR. The sum has to be formed before the calls below,
            // because the transforms overwrite a and b in place.
            for (int n = 0; n < 16; ++n) sum[n] = a[n] ^ b[n];
            transform(a.data());
            transform(b.data());
            transform(sum.data());
            for (int n = 0; n < 16; ++n) ASSERT_EQ(sum[n], a[n] ^ b[n]);
        }
    }
}
