// Work spread over threads: the host tool's parallel modes and its bench.
// std::thread where the toolchain has it, the Windows API where it does not
// (MinGW-w64 with the win32 thread model).
#ifndef KUZNECHIK_HOST_THREADS_H
#define KUZNECHIK_HOST_THREADS_H

#include <functional>

namespace host {

// Runs work(0), ..., work(count - 1), each on a thread of its own (work(0) on
// the calling thread), and returns when every one has finished. When the
// system refuses a thread, the shares left run on the calling thread after
// work(0), so all of them still run; the result is then the number of
// threads that did run at once (fewer than count), else count.
unsigned runparallel(unsigned count, const std::function<void(unsigned)> &work);

}  // namespace host

#endif
