// Key expansion against the standard's round keys, and rekeying.
#include "cipher/keyschedule.h"

#include <gtest/gtest.h>

#include <cstring>

#include "hostlib/module/example.h"
#include "tests/common/testutil.h"

using namespace kuznechik;
using testutil::tohex;

TEST(KeySchedule, GivesTheStandardsRoundKeys) {
    const auto key = testutil::fromhex<32>(example::key);
    keyschedule schedule;
    expandkey(schedule, key.data());
    // roundkeys[0] is the standard's K1, hence r + 1 in the message, up to K10 for r = 9.
    for (int r = 0; r < 10; ++r) EXPECT_EQ(tohex(schedule.roundkeys[r]), example::roundkeys[r]) << "K" << r + 1;
}

TEST(KeySchedule, FirstTwoRoundKeysAreTheKeyHalves) {
    testutil::randombytes random(3);
    for (int i = 0; i < 100; ++i) {
        const auto key = random.next<32>();
        keyschedule schedule;
        expandkey(schedule, key.data());
        // Bytes 0 to 15 of the key must appear unchanged as K1 and bytes 16 to 31 as K2.
        EXPECT_EQ(std::memcmp(schedule.roundkeys[0], key.data(), 16), 0);
        EXPECT_EQ(std::memcmp(schedule.roundkeys[1], key.data() + 16, 16), 0);
    }
}

TEST(KeySchedule, RekeyingReplacesEveryRoundKey) {
    testutil::randombytes random(4);
    const auto first = random.next<32>();
    const auto second = random.next<32>();
    keyschedule fresh;
    expandkey(fresh, second.data());

    keyschedule reused;
    // Gives the schedule known old contents. A byte that expandkey skipped, or mixed with what was
    // there, would show as a difference from fresh, which has only ever seen the second key.
    std::memset(&reused, 0xA5, sizeof reused);
    expandkey(reused, first.data());
    expandkey(reused, second.data());
    EXPECT_EQ(std::memcmp(&reused, &fresh, sizeof fresh), 0);

    // Expands over a schedule that already holds the same key's result, where an expansion that
    // XORed into old contents would cancel itself out.
    expandkey(reused, second.data());
    EXPECT_EQ(std::memcmp(&reused, &fresh, sizeof fresh), 0) << "the same key twice gives the same schedule";
}

TEST(KeySchedule, ZeroKeyGivesZeroFirstKeysOnly) {
    const testutil::bytes32 key{};
    keyschedule schedule;
    expandkey(schedule, key.data());
    const testutil::bytes16 zero{};
    EXPECT_EQ(std::memcmp(schedule.roundkeys[0], zero.data(), 16), 0);
    EXPECT_EQ(std::memcmp(schedule.roundkeys[1], zero.data(), 16), 0);
    // Both halves of a zero key are zero, and so are K1 and K2. From K3 on, the non-zero iteration
    // constants and the substitution enter, so none of the other eight keys may stay zero.
    for (int r = 2; r < 10; ++r) EXPECT_NE(std::memcmp(schedule.roundkeys[r], zero.data(), 16), 0) << "K" << r + 1;
}
