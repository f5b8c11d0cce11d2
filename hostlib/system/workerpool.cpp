// The worker pool: threads started once for a job, each waiting for the
// next round of tasks, taking indices from one counter until none is left.
// A thread is started only when a round first has a task for it, so a small
// job starts none it cannot use (a third of a 4 KiB file's process when all
// were started: README, Speed). The caller's
// thread takes part in every round, so a pool whose threads the system
// refused still runs every task.
//
// A round starts and ends on two words that the threads wait on without a
// lock (threads.h): woken through one lock and its condition, the threads
// took the lock in turn, and an empty round cost about as much as the
// tasks of a small file (README, Speed). Between rounds a thread looks at
// the word for a moment before it sleeps, yielding, so that a job's next
// round, which usually follows within that moment, finds it awake.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <kuznechik/host/system.h>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "hostlib/system/threads.h"

namespace kuznechik::host {

namespace {

// How long a thread looks at a word before it sleeps on it: long enough
// for a job's next round to come while it looks (README, Speed).
constexpr std::chrono::microseconds lookspan{50};

// Waits until word no longer holds value: looks for lookspan, then sleeps.
void awaitchange(std::atomic<unsigned> &word, unsigned value) {
    if (word.load(std::memory_order_acquire) != value) return;
    const auto until = std::chrono::steady_clock::now() + lookspan;
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
        if (word.load(std::memory_order_acquire) != value) return;
    }
    while (word.load(std::memory_order_acquire) == value) waitword(word, value);
}

}  // namespace

struct workerpool::state {
    std::vector<threadhandle> threads;
    unsigned wanted = 1;
    bool refused = false;  // the system refused a thread: run on those started

    // The round now running, written before round changes.
    const std::function<void(std::size_t)> *task = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<unsigned> round{0};  // changes as a round starts, and once more as the pool stops
    std::atomic<unsigned> busy{0};   // started threads still in the round
    std::atomic<bool> stopping{false};

    monitor guard;              // over thrown
    std::exception_ptr thrown;  // the round's first exception, for run to throw again

    // Runs tasks of the current round until none is left. A task that
    // throws (std::bad_alloc, where memory ran out) would end the process
    // from a thread of the pool; its exception is kept instead for the
    // calling thread, and the round's other tasks are skipped.
    void drain() {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
            try {
                (*task)(i);
            } catch (...) {
                keep(std::current_exception());
            }
        }
    }

    void keep(std::exception_ptr exception) {
        next.store(count, std::memory_order_relaxed);
        guard.enter();
        if (!thrown) thrown = std::move(exception);
        guard.leave();
    }

    // Runs the rounds after round seen, until the pool stops.
    void work(unsigned seen) {
        for (;;) {
            awaitchange(round, seen);
            if (stopping.load(std::memory_order_acquire)) break;
            seen = round.load(std::memory_order_acquire);
            drain();
            if (busy.fetch_sub(1, std::memory_order_acq_rel) == 1) wakewords(busy);
        }
    }

    // A thread's start: its pool and the last round before it began.
    struct start {
        state *pool;
        unsigned seen;
    };

    static void runworker(void *argument) {
        const start what = *static_cast<start *>(argument);
        delete static_cast<start *>(argument);
        what.pool->work(what.seen);
    }

    // Between rounds: starts threads until count tasks have one each (the
    // caller's thread included), as far as the pool and the system allow.
    void grow(std::size_t count) {
        const std::size_t target = std::min<std::size_t>(wanted, count) - 1;
        while (!refused && threads.size() < target) {
            // No exception may leave here: memory may be what ran out.
            start *what = new (std::nothrow) start{this, round.load(std::memory_order_relaxed)};
            threadhandle thread = what != nullptr ? startthread(runworker, what) : nullptr;
            if (thread == nullptr) {
                delete what;
                refused = true;
            } else {
                threads.push_back(thread);
            }
        }
    }
};

workerpool::workerpool(unsigned threads) : s(std::make_unique<state>()) {
    s->wanted = threads == 0 ? processors() : threads;
    s->threads.reserve(s->wanted - 1);
}

workerpool::~workerpool() {
    s->stopping.store(true, std::memory_order_release);
    s->round.fetch_add(1, std::memory_order_acq_rel);
    wakewords(s->round);
    for (threadhandle thread : s->threads) jointhread(thread);
}

unsigned workerpool::size() const {
    return s->refused ? static_cast<unsigned>(s->threads.size()) + 1 : s->wanted;
}

bool workerpool::complete() const { return !s->refused; }

void workerpool::run(std::size_t count, const std::function<void(std::size_t)> &task) {
    if (count > 1) s->grow(count);
    if (s->threads.empty() || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) task(i);
        return;
    }
    s->task = &task;
    s->count = count;
    s->next.store(0, std::memory_order_relaxed);
    const unsigned started = static_cast<unsigned>(s->threads.size());
    s->busy.store(started, std::memory_order_relaxed);
    s->round.fetch_add(1, std::memory_order_acq_rel);
    wakewords(s->round);
    s->drain();
    for (unsigned left; (left = s->busy.load(std::memory_order_acquire)) != 0;) awaitchange(s->busy, left);
    s->guard.enter();
    std::exception_ptr thrown = std::exchange(s->thrown, nullptr);
    s->guard.leave();
    if (thrown) std::rethrow_exception(thrown);
}

}  // namespace kuznechik::host
