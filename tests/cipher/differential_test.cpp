// The fast core against the plain baseline it was derived from: random keys
// and blocks must give the same schedules, ciphertexts and plaintexts.
#include <gtest/gtest.h>

#include <cstring>

#include "baseline/baseline.h"
#include "cipher/block.h"
#include "cipher/keyschedule.h"
#include "cipher/linear.h"
#include "tests/common/testutil.h"

using namespace kuznechik;

TEST(Differential, LinearLayerAgreesWithBaseline) {
    testutil::randombytes random(11);
    for (int i = 0; i < 20000; ++i) {
        auto fast = random.next<16>();
        auto plain = fast;
        ltransform(fast.data());
        baseline::ltransform(plain.data());
        ASSERT_EQ(fast, plain) << "case " << i;
        // The inverse runs on the outputs just found equal, so both versions start from the same
        // input, and a failure here concerns the inverse alone.
        invltransform(fast.data());
        baseline::invltransform(plain.data());
        ASSERT_EQ(fast, plain) << "case " << i;
    }
}

TEST(Differential, KeyExpansionAndBlocksAgreeWithBaseline) {
    testutil::randombytes random(12);
    for (int k = 0; k < 2000; ++k) {
        const auto key = random.next<32>();
        keyschedule fast;
        keyschedule plain;
        expandkey(fast, key.data());
        baseline::expandkey(plain, key.data());
        // Compares the whole objects byte by byte, so anything added to keyschedule must be filled
        // alike by both expansions, padding included. Stopping here on a mismatch keeps a key
        // expansion error from showing up as a block error below.
        ASSERT_EQ(std::memcmp(&fast, &plain, sizeof fast), 0) << "key " << testutil::tohex(key);
        for (int i = 0; i < 5; ++i) {
            const auto block = random.next<16>();
            auto a = block;
            auto b = block;
            // Each version works with the schedule it expanded itself.
            encryptblock(fast, a.data());
            baseline::encryptblock(plain, b.data());
            ASSERT_EQ(a, b) << "key " << testutil::tohex(key) << ", block " << testutil::tohex(block);
            decryptblock(fast, a.data());
            baseline::decryptblock(plain, b.data());
            // Checking against block as well as against each other catches an error that both
            // versions share. Both buffers then hold the random block, the common input of the
            // last decryption.
            ASSERT_EQ(a, block);
            ASSERT_EQ(b, block);
            // Decryption of a block that was never encrypted, too.
            decryptblock(fast, a.data());
            baseline::decryptblock(plain, b.data());
            ASSERT_EQ(a, b);
        }
    }
}
