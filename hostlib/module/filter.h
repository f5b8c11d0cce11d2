// The system-call filter of the module's process on Linux, in one file
// per build: filter_seccomp.cpp with libseccomp, filter_none.cpp where the
// build has none (the cross builds, which run under qemu-user: it cannot
// filter the calls of the program it runs).
#ifndef KUZNECHIK_HOSTLIB_FILTER_H
#define KUZNECHIK_HOSTLIB_FILTER_H

#include <cstdint>
#include <string>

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

// Installs the filter of stage on every thread of this process; a call it
// does not allow raises SIGSYS in the thread that made it. self: this
// process's id (a signal may go to it alone). False when this system or
// build cannot filter.
bool installfilter(filterstage stage, int channel, int self);

}  // namespace kuznechik::host

#endif
