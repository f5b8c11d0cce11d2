// The system's threads and their synchronisation primitives, one
// implementation per system (threads_linux.cpp, threads_windows.cpp), for
// the worker pool.
#ifndef KUZNECHIK_HOSTLIB_THREADS_H
#define KUZNECHIK_HOSTLIB_THREADS_H

#include <atomic>
#include <memory>

namespace kuznechik::host {

// A lock with one condition: enter and leave around the shared state;
// wait (entered) releases the lock until wakeall, then takes it again.
class monitor {
public:
    monitor();
    monitor(const monitor &) = delete;
    monitor &operator=(const monitor &) = delete;
    ~monitor();

    void enter();
    void leave();
    void wait();
    void wakeall();

    struct state;

private:
    std::unique_ptr<state> s;
};

// A word that threads sleep on until another changes it, with no lock to
// take on waking (a futex on Linux, WaitOnAddress on Windows): waitword
// returns once word no longer holds value, or for no reason (check again);
// wakewords wakes every thread in waitword on word, all at once.
void waitword(std::atomic<unsigned> &word, unsigned value);
void wakewords(std::atomic<unsigned> &word);

// A started thread, to be joined exactly once.
using threadhandle = void *;

// Starts a thread that runs run(argument); null when the system refuses.
threadhandle startthread(void (*run)(void *), void *argument);

// Waits for the thread to end and releases it.
void jointhread(threadhandle thread);

// The number of the processor this thread runs on now, read without a
// system call where the system gives one (Linux's rseq area or vDSO);
// a hint, stale as soon as it is read.
unsigned currentprocessor();

}  // namespace kuznechik::host

#endif
