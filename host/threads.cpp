/*
 * Starts threads for shares 1 and up, runs share 0 on the calling thread, then any shares that got
 * no thread, and finally waits for all. The caller's work object is therefore in use only until
 * runparallel returns.
 */
#include "host/threads.h"

#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <system_error>
#include <thread>
#endif

namespace host {

#ifdef _WIN32
namespace {

struct share {
    const std::function<void(unsigned)> *work;
    unsigned index;
};

DWORD WINAPI runshare(LPVOID argument) {
    const share &s = *static_cast<const share *>(argument);
    (*s.work)(s.index);
    return 0;
}

}  // namespace
#endif

unsigned runparallel(unsigned count, const std::function<void(unsigned)> &work) {
    if (count == 0) return 0;
    // Counts the calling thread, and doubles as the index of the next share to start.
    unsigned started = 1;
#ifdef _WIN32
    // Every share lives until every thread has been waited for.
    std::vector<share> shares(count);
    // Filled before any thread starts, and never resized, because threads hold pointers into it.
    for (unsigned i = 0; i < count; ++i) shares[i] = share{&work, i};
    std::vector<HANDLE> threads;
    for (; started < count; ++started) {
        HANDLE thread = CreateThread(nullptr, 0, runshare, &shares[started], 0, nullptr);
        if (thread == nullptr) break;
        threads.push_back(thread);
    }
#else
    std::vector<std::thread> threads;
    for (; started < count; ++started) {
        try {
            threads.emplace_back(work, started);
        } catch (const std::system_error &) {
            break;
        }
    }
#endif
    work(0);
    // With count 4 and the third new thread refused, started stays 3, so work(3) runs here.
    for (unsigned i = started; i < count; ++i) work(i);
#ifdef _WIN32
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
#else
    for (std::thread &thread : threads) thread.join();
#endif
    return started;
}

}  // namespace host
