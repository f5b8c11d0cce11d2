// The module from many threads at once, through its exports: after one
// setup, crypt and decrypt on each thread's own buffers give exactly the
// single-threaded results, while other threads keep asking the queries.
// Run under ThreadSanitizer, this also shows that those calls share nothing
// writable.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "hostlib/example.h"
#include "tests/module.h"
#include "tests/testutil.h"

namespace {

constexpr int cryptthreads = 8;
constexpr int querythreads = 2;
constexpr int blocksperthread = 4000;

}  // namespace

TEST(Threads, CryptAndDecryptOverlapFreely) {
    loadedmodule module;
    std::string error;
    ASSERT_TRUE(module.load(KUZNECHIK_MODULE_PATH, error)) << error;
    const auto key = testutil::fromhex<32>(example::key);
    module.setup(key.data());

    // Each thread's blocks and their single-threaded ciphertexts.
    testutil::randombytes random(21);
    std::vector<std::vector<testutil::bytes16>> plain(cryptthreads), expected(cryptthreads);
    for (int t = 0; t < cryptthreads; ++t) {
        for (int i = 0; i < blocksperthread; ++i) {
            const auto block = random.next<16>();
            auto c = block;
            module.crypt(c.data());
            plain[t].push_back(block);
            expected[t].push_back(c);
        }
    }

    std::atomic<bool> go{false};
    std::atomic<int> cryptfailures{0};
    std::atomic<int> queryfailures{0};
    std::atomic<int> running{cryptthreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < cryptthreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            int failures = 0;
            for (int i = 0; i < blocksperthread; ++i) {
                auto buffer = plain[t][i];
                module.crypt(buffer.data());
                if (buffer != expected[t][i]) ++failures;
                module.decrypt(buffer.data());
                if (buffer != plain[t][i]) ++failures;
            }
            cryptfailures += failures;
            --running;
        });
    }
    for (int q = 0; q < querythreads; ++q) {
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            int failures = 0;
            do {
                char name[10];
                if (module.getblocksize() != 128 || module.getkeysize() != 256 || module.getciphername(name) != name ||
                    std::strcmp(name, "Kuznechik") != 0)
                    ++failures;
            } while (running.load() > 0);
            queryfailures += failures;
        });
    }
    go = true;
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(cryptfailures.load(), 0);
    EXPECT_EQ(queryfailures.load(), 0);
    module.unload();
}
