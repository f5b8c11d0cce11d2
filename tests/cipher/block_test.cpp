// Block encryption and decryption against the standard's worked example,
// round by round, and the edge cases of buffers and schedules.
#include "cipher/block.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cipher/linear.h"
#include "hostlib/module/example.h"
#include "tests/common/testutil.h"
#include "tests/common/vectors.h"

using namespace kuznechik;
using testutil::bytes16;
using testutil::hexblock;
using testutil::tohex;

namespace {

// Each call expands the example key into a new schedule and returns it by value, so tests share no
// schedule object.
keyschedule examplesschedule() {
    const auto key = testutil::fromhex<32>(example::key);
    keyschedule schedule;
    expandkey(schedule, key.data());
    return schedule;
}

// The step X, on exactly 16 bytes, so roundkey must point at that many. XORing the same key in
// twice restores the state, which is why one helper serves both directions.
void xorinto(bytes16 &state, const std::uint8_t *roundkey) {
    for (int n = 0; n < 16; ++n) state[n] ^= roundkey[n];
}

}  // namespace

TEST(Block, EncryptsAndDecryptsTheStandardsExample) {
    const auto schedule = examplesschedule();
    auto buffer = hexblock(example::plaintext);
    encryptblock(schedule, buffer.data());
    EXPECT_EQ(tohex(buffer), example::ciphertext);
    // Decryption takes the buffer as encryption left it, so a wrong ciphertext normally fails this
    // half of the test as well.
    decryptblock(schedule, buffer.data());
    EXPECT_EQ(tohex(buffer), example::plaintext);
}

TEST(Block, EveryRoundOfTheExampleMatchesBothWays) {
    // The rounds X, S, L of the encryption with the core's own steps, state
    // by state, then the same states backwards with the inverse steps.
    const auto schedule = examplesschedule();
    auto state = hexblock(example::plaintext);
    // Nine full rounds use roundkeys[0] to roundkeys[8]. The tenth key is only XORed in after the
    // loop, with no S or L behind it. Messages count rounds from 1, so r = 0 is reported as round
    // 1.
    for (int r = 0; r < 9; ++r) {
        xorinto(state, schedule.roundkeys[r]);
        EXPECT_EQ(tohex(state), example::rounds[r].afterx) << "round " << r + 1;
        substitute(state.data());
        EXPECT_EQ(tohex(state), example::rounds[r].afters) << "round " << r + 1;
        ltransform(state.data());
        EXPECT_EQ(tohex(state), example::rounds[r].afterl) << "round " << r + 1;
    }
    xorinto(state, schedule.roundkeys[9]);
    EXPECT_EQ(tohex(state), example::ciphertext);

    // Cancels the XOR with the tenth key, which brings the state back to rounds[8].afterl, where
    // the backward walk starts.
    xorinto(state, schedule.roundkeys[9]);
    for (int r = 8; r >= 0; --r) {
        EXPECT_EQ(tohex(state), example::rounds[r].afterl) << "round " << r + 1;
        // L was the last step of the round, so it is undone first, then S, then X. Each state is
        // checked before the step that undoes it, and the pass for r = 0 ends at the plaintext.
        invltransform(state.data());
        EXPECT_EQ(tohex(state), example::rounds[r].afters) << "round " << r + 1;
        invsubstitute(state.data());
        EXPECT_EQ(tohex(state), example::rounds[r].afterx) << "round " << r + 1;
        xorinto(state, schedule.roundkeys[r]);
    }
    EXPECT_EQ(tohex(state), example::plaintext);
}

TEST(Block, RoundTripsRandomBlocksUnderRandomKeys) {
    testutil::randombytes random(5);
    for (int k = 0; k < 50; ++k) {
        const auto key = random.next<32>();
        keyschedule schedule;
        expandkey(schedule, key.data());
        for (int i = 0; i < 20; ++i) {
            const auto original = random.next<16>();
            auto buffer = original;
            encryptblock(schedule, buffer.data());
            // Rules out a cipher that does nothing, which the round trip alone would accept. A
            // random block maps to itself with a chance of only about 2^-128.
            EXPECT_NE(buffer, original);
            decryptblock(schedule, buffer.data());
            ASSERT_EQ(buffer, original);
            // The buffer holds the original again, so this decrypts a block that encryption did
            // not produce, then encrypts it: E(D(x)) = x is checked besides D(E(x)) = x.
            decryptblock(schedule, buffer.data());
            encryptblock(schedule, buffer.data());
            ASSERT_EQ(buffer, original);
        }
    }
}

TEST(Block, ZeroScheduleStillSubstitutesAndDiffuses) {
    // Set directly, not expanded from a key, so every X step leaves the state alone. The zero
    // block changes all the same because pi[0] is 252; L by itself would keep it zero.
    const keyschedule zero{};
    bytes16 buffer{};
    encryptblock(zero, buffer.data());
    EXPECT_NE(buffer, bytes16{});
    decryptblock(zero, buffer.data());
    EXPECT_EQ(buffer, bytes16{});

    testutil::randombytes random(6);
    for (int i = 0; i < 100; ++i) {
        const auto original = random.next<16>();
        auto state = original;
        encryptblock(zero, state.data());
        decryptblock(zero, state.data());
        ASSERT_EQ(state, original);
    }
}

TEST(Block, AnyAlignmentWorksAndNeighboursStayUntouched) {
    const auto schedule = examplesschedule();
    for (int offset = 0; offset < 8; ++offset) {
        alignas(16) std::uint8_t memory[48];
        std::memset(memory, 0x5C, sizeof memory);
        // The array is aligned to 16, so the address modulo 16 equals the offset. At offset 7 the
        // block covers bytes 23 to 38, which leaves 23 guard bytes before it and 9 after.
        std::uint8_t *buffer = memory + 16 + offset;
        const auto plain = hexblock(example::plaintext);
        std::memcpy(buffer, plain.data(), 16);

        encryptblock(schedule, buffer);
        bytes16 got;
        std::memcpy(got.data(), buffer, 16);
        EXPECT_EQ(tohex(got), example::ciphertext) << "offset " << offset;
        decryptblock(schedule, buffer);
        EXPECT_EQ(std::memcmp(buffer, plain.data(), 16), 0) << "offset " << offset;

        for (int i = 0; i < 48; ++i)
            if (i < 16 + offset || i >= 32 + offset) {
                EXPECT_EQ(memory[i], 0x5C) << "offset " << offset << ", byte " << i;
            }
    }
}

TEST(Block, GivesTheKnownAnswersThatReadAllOfPiAndInvpi) {
    // Each vector at an aligned and at an odd address.
    for (const auto &v : vectors::all) {
        const auto key = testutil::fromhex<32>(v.key);
        keyschedule schedule;
        expandkey(schedule, key.data());
        for (int offset : {0, 1}) {
            // At offset 1 the block ends at index 16, within the 33 bytes. The alignment of the
            // array is what makes that address odd.
            alignas(16) std::uint8_t memory[33];
            std::uint8_t *buffer = memory + offset;
            const auto plain = hexblock(v.plaintext);
            std::memcpy(buffer, plain.data(), 16);
            encryptblock(schedule, buffer);
            bytes16 got;
            std::memcpy(got.data(), buffer, 16);
            EXPECT_EQ(tohex(got), v.ciphertext) << "key " << v.key << ", offset " << offset;
            decryptblock(schedule, buffer);
            std::memcpy(got.data(), buffer, 16);
            EXPECT_EQ(tohex(got), v.plaintext) << "key " << v.key << ", offset " << offset;
        }
    }
}
