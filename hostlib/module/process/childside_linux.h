// The module's process on Linux, the child's side (childside_linux.cpp):
// its steps from its start to its serving loop, for the program and for a
// copy made by fork alike.
#ifndef KUZNECHIK_HOSTLIB_PROCESS_CHILDSIDE_LINUX_H
#define KUZNECHIK_HOSTLIB_PROCESS_CHILDSIDE_LINUX_H

#include <cstdint>

#include "hostlib/module/portablejob.h"

namespace kuznechik::host {

// The jobs' maker, for the child's serving loop: set before the child's
// steps, in the program and in a copy made by fork alike.
extern jobmaker childjobs;

// The shared memory a copy made by fork inherits mapped; null in the
// program, which maps its memfd.
extern std::uint8_t *inheritedmemory;

// The child's steps: its descriptors, the module file from the host, its
// confinement, the trial, then the serving loop, or for a trial alone the
// module unloaded and the verdict; never returns.
[[noreturn]] void runchildside(int hostpid, bool trial);

}  // namespace kuznechik::host

#endif
