// The system-call filter of the module's process on Linux, in one file
// per build: filter_seccomp.cpp with libseccomp, filter_none.cpp where the
// build has none (the cross builds, which run under qemu-user: it cannot
// filter the calls of the program it runs).
#ifndef KUZNECHIK_HOSTLIB_FILTER_H
#define KUZNECHIK_HOSTLIB_FILTER_H

#include <cstdint>
#include <string>
#include <vector>

namespace kuznechik::host {

enum class filterstage {
    // Before the module's code runs: what the system's loader, the module's
    // constructors and the trial need, and no process, program, socket or
    // signal to another process.
    loading,
    // Once the module is loaded and tried: what the serving loop, the
    // worker threads and the module's crypt need, with the channel as the
    // one descriptor that may be read or written.
    serving,
};

// A filter as the kernel takes it: its BPF instructions, 8 bytes each.
using filterprogram = std::vector<std::uint8_t>;

// The program of stage's filter for the module's process self (a signal
// may go to it alone) whose channel is descriptor channel. The host makes
// both while the process starts, and sends them: libseccomp takes some
// 0.3 ms for each, which the host has to spare then and the process has
// not. Empty when this build cannot filter.
filterprogram makefilter(filterstage stage, int channel, int self);

// Installs program on every thread of this process: a call it does not
// allow raises SIGSYS in the thread that made it. False for an empty
// program, or when the system refuses it.
bool loadfilter(const filterprogram &program);

}  // namespace kuznechik::host

#endif
