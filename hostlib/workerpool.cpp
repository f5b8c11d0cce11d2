// The worker pool: threads started once for a job, each waiting for the
// next round of tasks, taking indices from one counter until none is left.
// The caller's thread takes part in every round, so a pool whose threads
// the system refused still runs every task.
#include <atomic>
#include <kuznechik/host.h>
#include <vector>

#include "hostlib/threads.h"

namespace kuznechik::host {

struct workerpool::state {
    monitor guard;
    std::vector<threadhandle> threads;
    unsigned wanted = 1;

    // The round now running, written under guard before it starts.
    const std::function<void(std::size_t)> *task = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    unsigned long long round = 0;
    unsigned busy = 0;  // started threads still in the round
    bool stopping = false;

    // Runs tasks of the current round until none is left.
    void drain() {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) (*task)(i);
    }

    void work() {
        unsigned long long seen = 0;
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

    static void runworker(void *pool) { static_cast<state *>(pool)->work(); }
};

workerpool::workerpool(unsigned threads) : s(std::make_unique<state>()) {
    s->wanted = threads == 0 ? processors() : threads;
    for (unsigned i = 1; i < s->wanted; ++i) {
        threadhandle thread = startthread(state::runworker, s.get());
        if (thread == nullptr) break;
        s->threads.push_back(thread);
    }
}

workerpool::~workerpool() {
    s->guard.enter();
    s->stopping = true;
    s->guard.wakeall();
    s->guard.leave();
    for (threadhandle thread : s->threads) jointhread(thread);
}

unsigned workerpool::size() const { return static_cast<unsigned>(s->threads.size()) + 1; }

bool workerpool::complete() const { return size() == s->wanted; }

void workerpool::run(std::size_t count, const std::function<void(std::size_t)> &task) {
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
    s->guard.leave();
}

}  // namespace kuznechik::host
