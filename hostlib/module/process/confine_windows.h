// The confinement of the module's process on Windows (confine_windows.cpp):
// the job object that ends it with the host, admits one process and bounds
// its memory, the restricted token at low integrity, and what the child
// finds itself under.
#ifndef KUZNECHIK_HOSTLIB_PROCESS_CONFINE_WINDOWS_H
#define KUZNECHIK_HOSTLIB_PROCESS_CONFINE_WINDOWS_H

#include <windows.h>

#include <cstdint>

namespace kuznechik::host {

// What the child finds itself under, in its hello's value 2.
constexpr std::uint64_t injob = 1, restrictedtoken = 2, lowintegrity = 4;

// A job that ends its process when its last handle, this process's, is
// closed, admits one process (the child can start none) and bounds its
// memory as Linux bounds its address space: the shared memory, 512 MiB and
// 16 MiB a processor. Null when the system refuses it.
HANDLE makejob();

// A copy of this process's token with every privilege but bypassing
// traverse checking dropped, at low integrity; null when the system
// refuses either.
HANDLE maketoken();

// What confines this process, as it finds it: in a job, its token without
// privileges, below medium integrity.
std::uint64_t findconfinement();

}  // namespace kuznechik::host

#endif
