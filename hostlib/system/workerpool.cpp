// The worker pool: threads started once for a job, each waiting for the
// next round of tasks, taking indices from one counter until none is left.
// A thread is started only when a round first has a task for it, so a small
// job starts none it cannot use (a third of a 4 KiB file's process when all
// were started: README, Speed). The caller's
// thread takes part in every round, so a pool whose threads the system
// refused still runs every task.
#include <algorithm>
#include <atomic>
#include <exception>
#include <kuznechik/host/system.h>
#include <new>
#include <utility>
#include <vector>

#include "hostlib/system/threads.h"

namespace kuznechik::host {

struct workerpool::state {
    monitor guard;
    std::vector<threadhandle> threads;
    unsigned wanted = 1;
    bool refused = false;  // the system refused a thread: run on those started

    // The round now running, written under guard before it starts.
    const std::function<void(std::size_t)> *task = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    unsigned long long round = 0;
    unsigned busy = 0;  // started threads still in the round
    bool stopping = false;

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
    void work(unsigned long long seen) {
        guard.enter();
        for (;;) {
            while (!stopping && round == seen) guard.wait();
            if (stopping) break;
            seen = round;
            guard.leave();
            drain();
            guard.enter();
            if (--busy == 0) guard.wakeall();
        }
        guard.leave();
    }

    // A thread's start: its pool and the last round before it began.
    struct start {
        state *pool;
        unsigned long long seen;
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
            start *what = new (std::nothrow) start{this, round};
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
    s->guard.enter();
    s->stopping = true;
    s->guard.wakeall();
    s->guard.leave();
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
    s->guard.enter();
    s->task = &task;
    s->count = count;
    s->next.store(0, std::memory_order_relaxed);
    s->busy = static_cast<unsigned>(s->threads.size());
    ++s->round;
    s->guard.wakeall();
    s->guard.leave();
    s->drain();
    s->guard.enter();
    while (s->busy > 0) s->guard.wait();
    std::exception_ptr thrown = std::exchange(s->thrown, nullptr);
    s->guard.leave();
    if (thrown) std::rethrow_exception(thrown);
}

}  // namespace kuznechik::host
