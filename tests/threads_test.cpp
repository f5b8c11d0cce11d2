// The module from many threads at once, through its exports: after one
// setup, crypt and decrypt on each thread's own buffers give exactly the
// single-threaded results, while other threads keep asking the queries.
// Run under ThreadSanitizer, this also shows that those calls share nothing
// writable.
#include <gtest/gtest.h>

#include <kuznechik/host.h>

#include <atomic>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "hostlib/module/example.h"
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

TEST(WorkerPool, RunsEveryTaskOnceInEveryRound) {
    // Many short rounds on one pool, as a job feeds it chunk by chunk: each
    // index runs exactly once per round and the round is over when run
    // returns, whatever the pool's size and the round's length.
    for (unsigned threads : {1u, 2u, 8u}) {
        kuznechik::host::workerpool pool(threads);
        EXPECT_EQ(pool.size(), threads);
        EXPECT_TRUE(pool.complete());
        for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
            std::vector<std::atomic<int>> runs(count);
            for (int round = 0; round < 50; ++round) {
                pool.run(count, [&](std::size_t i) { runs[i].fetch_add(1, std::memory_order_relaxed); });
                for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), round + 1) << i;
            }
        }
    }
}

TEST(WorkerPool, SpreadsTasksOverItsThreads) {
    // Tasks that wait for each other finish only if they run at once.
    kuznechik::host::workerpool pool(4);
    if (!pool.complete()) GTEST_SKIP() << "the system refused a thread";
    std::atomic<int> arrived{0};
    pool.run(4, [&](std::size_t) {
        arrived.fetch_add(1);
        while (arrived.load() < 4) std::this_thread::yield();
    });
    EXPECT_EQ(arrived.load(), 4);
}

TEST(WorkerPool, ExceptionOnAPoolThreadReachesTheCaller) {
    // Memory that runs out on one of the pool's threads: the round ends,
    // run throws the std::bad_alloc on the calling thread (where the tool
    // turns it into "out of memory"), and the pool serves the next round.
    kuznechik::host::workerpool pool(4);
    if (!pool.complete()) GTEST_SKIP() << "the system refused a thread";
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> arrived{0}, thrown{0};
    const auto task = [&](std::size_t) {
        arrived.fetch_add(1);
        while (arrived.load() < 4) std::this_thread::yield();
        if (std::this_thread::get_id() != caller && thrown.fetch_add(1) == 0) throw std::bad_alloc();
    };
    EXPECT_THROW(pool.run(4, task), std::bad_alloc);
    EXPECT_EQ(thrown.load(), 3);
    std::vector<std::atomic<int>> runs(100);
    pool.run(runs.size(), [&](std::size_t i) { runs[i].fetch_add(1); });
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;
}
