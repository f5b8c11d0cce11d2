// The launcher of the module's process on Linux (launcher_linux.cpp): this
// program started afresh, or a copy of this process made by fork where
// the program cannot start, with its shared memory, its channel, the
// module file and the broker that answers its filter.
#ifndef KUZNECHIK_HOSTLIB_PROCESS_LAUNCHER_LINUX_H
#define KUZNECHIK_HOSTLIB_PROCESS_LAUNCHER_LINUX_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "hostlib/module/process/broker_linux.h"

namespace kuznechik::host {

// The descriptors the child holds: the two its command line names, the
// module file the host sends, and a spare copy of that, which the
// loader's open is answered with (and closes).
constexpr int childchannel = 3, childmemory = 4, childfile = 5, childspare = 6;

// A child started and not yet judged: what its verdict needs, and what
// the child that serves then keeps.
struct launch {
    std::string path;
    bool trial = false;  // the trial alone (trymodule), which ends once tried
    bool forking = false;  // a copy made by fork, else the program
    bool started = false;
    std::string error;  // why it could not start
    bool outofmemory = false;  // and that the reason was memory
    pid_t pid = -1;
    int process = -1;  // its pidfd
    int channel = -1;
    int file = -1;  // the host's own descriptor of the module file
    std::uint8_t *shared = nullptr;
    std::uint64_t confinement = 0;  // underfilter and the rest, as the broker heard
    std::string why;                 // why it has no filter
    std::string forkreason;          // why a copy made by fork, not the program
    std::unique_ptr<broker> answers;
};

// Lets go of everything the launch holds; its broker first.
void release(launch &l);

// Starts the child (the program, or a copy of this process, which then
// waits for its module file), hands it the held module file with the
// broker that answers it, both at once.
void spawnchild(const std::string &program, launch &l);
void handmodule(const std::string &path, int held, launch &l);
void startonce(const std::string &path, const std::string &program, int held, launch &l);

// A child started ahead, before its module is known (prestartmoduleprocess),
// for the program it runs; null for none. A plain pointer, so that nothing
// of the library runs before main (the module's process enters its steps
// there, tool/main.cpp): one never taken ends with this process.
extern launch *ahead;
extern std::string *aheadprogram;

}  // namespace kuznechik::host

#endif
