// The system's threads and their one synchronisation primitive, one
// implementation per system (threads_linux.cpp, threads_windows.cpp), for
// the worker pool.
#ifndef KUZNECHIK_HOSTLIB_THREADS_H
#define KUZNECHIK_HOSTLIB_THREADS_H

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
