// The system-call filter of the module's process on Linux, in one file
// per build: filter_seccomp.cpp where the build has libseccomp (which names
// the calls), filter_none.cpp where it has none (the cross builds, which
// run under qemu-user: it cannot filter the calls of the program it runs).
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
// both while the process starts, and sends them, so that the process only
// installs them. Empty when this build cannot filter.
filterprogram makefilter(filterstage stage, int channel, int self);

// Installs program on every thread of this process: a call it does not
// allow raises SIGSYS in the thread that made it. False for an empty
// program, or when the system refuses it.
bool loadfilter(const filterprogram &program);

}  // namespace kuznechik::host

#endif
