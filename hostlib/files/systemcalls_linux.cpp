// The files layer's system calls on Linux, as the system makes them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "hostlib/files/systemcalls.h"

namespace kuznechik::host {

namespace {

// The two calls that take a variable argument, with theirs fixed.
int openfixed(int folder, const char *path, int flags, mode_t mode) { return ::openat(folder, path, flags, mode); }
int fcntlfixed(int descriptor, int command, int argument) { return ::fcntl(descriptor, command, argument); }

}  // namespace

const systemcalls realcalls = {
    openfixed,         ::read,      ::write,  ::close,    ::fstat,    ::fstatat, ::readlinkat,
    fcntlfixed,        ::flock,     ::linkat, ::renameat, ::unlinkat, ::fchmod,  ::futimens,
    ::sync_file_range, ::fdatasync, ::fsync,  ::poll,     ::isatty,   ::umask,
};

const systemcalls *syscalls = &realcalls;

void replacesystemcalls(const systemcalls *table) { syscalls = table != nullptr ? table : &realcalls; }

}  // namespace kuznechik::host
