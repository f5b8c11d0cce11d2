// Threads and the monitor over the C++ library's threads (POSIX threads),
// and words to wait on over the kernel's futex.
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "hostlib/system/threads.h"

namespace kuznechik::host {

struct monitor::state {
    std::mutex lock;
    std::condition_variable condition;
};

monitor::monitor() : s(std::make_unique<state>()) {}
monitor::~monitor() = default;

void monitor::enter() { s->lock.lock(); }
void monitor::leave() { s->lock.unlock(); }

void monitor::wait() {
    std::unique_lock<std::mutex> held(s->lock, std::adopt_lock);
    s->condition.wait(held);
    held.release();  // still locked: the caller leaves
}

void monitor::wakeall() { s->condition.notify_all(); }

// std::atomic<unsigned> is the unsigned itself, the word the kernel reads.
void waitword(std::atomic<unsigned> &word, unsigned value) {
    static_assert(sizeof(std::atomic<unsigned>) == sizeof(unsigned) && std::atomic<unsigned>::is_always_lock_free);
    syscall(SYS_futex, reinterpret_cast<unsigned *>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void wakewords(std::atomic<unsigned> &word) {
    syscall(SYS_futex, reinterpret_cast<unsigned *>(&word), FUTEX_WAKE_PRIVATE, 0x7FFFFFFF, nullptr, nullptr, 0);
}

threadhandle startthread(void (*run)(void *), void *argument) {
    try {
        return new std::thread(run, argument);
    } catch (const std::exception &) {  // system_error, or bad_alloc where memory ran out
        return nullptr;
    }
}

void jointhread(threadhandle thread) {
    std::thread *t = static_cast<std::thread *>(thread);
    t->join();
    delete t;
}

unsigned currentprocessor() {
    const int number = sched_getcpu();
    return number < 0 ? 0 : static_cast<unsigned>(number);
}

}  // namespace kuznechik::host
