// Threads, the monitor and words to wait on over the Windows API
// (MinGW-w64's C++ library here has no threads of its own).
#include <windows.h>

#include <new>

#include "hostlib/system/threads.h"

namespace kuznechik::host {

struct monitor::state {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE condition = CONDITION_VARIABLE_INIT;
};

monitor::monitor() : s(std::make_unique<state>()) {}
monitor::~monitor() = default;

void monitor::enter() { AcquireSRWLockExclusive(&s->lock); }
void monitor::leave() { ReleaseSRWLockExclusive(&s->lock); }
void monitor::wait() { SleepConditionVariableSRW(&s->condition, &s->lock, INFINITE, 0); }
void monitor::wakeall() { WakeAllConditionVariable(&s->condition); }

namespace {

struct start {
    void (*run)(void *);
    void *argument;
};

// The stack is realigned to 16 bytes on entry: 32-bit Windows starts a
// thread with its stack aligned to 4 only, and SSE code the thread runs
// (the carry-less products of sealing) spills 16-byte values there.
[[gnu::force_align_arg_pointer]] DWORD WINAPI runstart(LPVOID argument) {
    const start what = *static_cast<start *>(argument);
    delete static_cast<start *>(argument);
    what.run(what.argument);
    return 0;
}

}  // namespace

void waitword(std::atomic<unsigned> &word, unsigned value) {
    WaitOnAddress(&word, &value, sizeof value, INFINITE);
}

void wakewords(std::atomic<unsigned> &word) { WakeByAddressAll(&word); }

threadhandle startthread(void (*run)(void *), void *argument) {
    start *what = new (std::nothrow) start{run, argument};
    if (what == nullptr) return nullptr;
    HANDLE thread = CreateThread(nullptr, 0, runstart, what, 0, nullptr);
    if (thread == nullptr) delete what;
    return thread;
}

void jointhread(threadhandle thread) {
    WaitForSingleObject(static_cast<HANDLE>(thread), INFINITE);
    CloseHandle(static_cast<HANDLE>(thread));
}

unsigned currentprocessor() { return GetCurrentProcessorNumber(); }

}  // namespace kuznechik::host
