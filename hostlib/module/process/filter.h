// The system-call filter of the module's process on Linux (filter_linux.cpp,
// the library's own BPF, built on every native Linux build), and the names
// of the calls it refuses: callname_seccomp.cpp where the build has
// libseccomp, which knows them, callname_none.cpp where it has none.
//
// One filter, installed by the module's process on itself while it runs
// only this library's code and one thread, before it maps the module, and
// never changed after: the module's first instruction runs under it.
#ifndef KUZNECHIK_HOSTLIB_FILTER_H
#define KUZNECHIK_HOSTLIB_FILTER_H

#include <cstdint>
#include <string>
#include <vector>

namespace kuznechik::host {

// A filter as the kernel takes it: its BPF instructions, 8 bytes each.
using filterprogram = std::vector<std::uint8_t>;

// The filter of the module's process self whose channel is descriptor
// channel. Allowed whatever their arguments: memory, futexes, the threads'
// and signals' bookkeeping, time, sleeping, getrandom, ending, reading any
// descriptor (the process holds only those the host gave or answered),
// closing, fstat and lseek. Allowed on numbers in their arguments: write
// and sendmsg on the channel only; newfstatat of a descriptor
// (AT_EMPTY_PATH); fcntl F_GETFD and F_GETFL; rt_sigaction of the C
// library's own two signals; kill and tgkill of itself with a signal a
// crash raises; prlimit64 and getrlimit that read its own limits. Handed
// to the host (user notification): open and openat, and clone with exactly
// the flags of a thread the C library starts. clone3, whose flags lie in
// memory, says it is missing, so that the C library falls back to clone.
// Every other call raises SIGSYS; a call of another convention (the 32-bit
// int 0x80 on x86-64, x32's numbers) ends the process. Empty where this
// processor has no filter written for it.
filterprogram makefilter(int channel, int self);

// Installs program on this process, which must run one thread and have no
// new privileges, with a listener for the calls it hands to the host: the
// listener's descriptor, or -1 when the system refuses (an emulator, a
// kernel without user notification, a build that cannot filter).
int loadfilter(const filterprogram &program);

// The flags of clone that the filter hands to the host: a thread as the C
// library starts one.
std::uint64_t threadcloneflags();

// The call numbers the filter hands to the host, for its answers: opening
// a file, starting a thread.
bool isopencall(std::int32_t number);
bool isclonecall(std::int32_t number);

}  // namespace kuznechik::host

#endif
