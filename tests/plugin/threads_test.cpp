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
#include "hostlib/system/pipeline.h"
#include "tests/common/module.h"
#include "tests/common/testutil.h"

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

namespace {

// Copies each chunk and appends 16 bytes of 0x5A after it, in its slot.
class appendingjob final : public kuznechik::host::pipelinejob {
public:
    kuznechik::host::status admit(kuznechik::host::pipelinebatch &) override { return {}; }
    void work(kuznechik::host::pipelinebatch &b, std::size_t i) const override {
        std::memset(b.slot(i) + b.inlengths[i], 0x5A, 16);
        b.outlengths[i] = b.inlengths[i] + 16;
    }
};

}  // namespace

TEST(Pipeline, WipesWhatItsSlotsHeldAndNothingBeyond) {
    // Slots in memory the caller gave, filled with a pattern: once the job
    // is done, the bytes of each used slot up to the most any chunk and its
    // output took are zero (they held the data), the rest of the slot and
    // the unused slots keep the pattern (no page of them was touched).
    constexpr std::size_t slotbytes = 4096, chunk = 1000, slots = 4;
    std::vector<std::uint8_t> areas(2 * slots * slotbytes, 0xAA);
    kuznechik::host::batchplace place;
    place.areas[0] = areas.data();
    place.areas[1] = areas.data() + slots * slotbytes;
    place.bytes = slots * slotbytes;
    std::vector<std::uint8_t> input(2500);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i % 251 + 1);
    kuznechik::host::memorysource in(input);
    kuznechik::host::memorysink out;
    kuznechik::host::workerpool pool(2);
    appendingjob job;
    const kuznechik::host::pipelineshape shape{chunk, slotbytes, slots, 0, 0};
    ASSERT_TRUE(kuznechik::host::runpipeline(job, shape, in, out, pool, {}, &place).ok());
    ASSERT_EQ(out.bytes.size(), input.size() + 3 * 16);
    for (std::size_t s = 0; s < 2 * slots; ++s) {
        const std::uint8_t *slot = areas.data() + s * slotbytes;
        const std::size_t wiped = s < 3 ? chunk + 16 : 0;
        for (std::size_t i = 0; i < slotbytes; ++i)
            ASSERT_EQ(slot[i], i < wiped ? 0x00 : 0xAA) << "slot " << s << ", byte " << i;
    }
}
