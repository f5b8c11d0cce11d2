// The platform layer on POSIX systems (Linux).
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <kuznechik/host/system.h>
#include <thread>

#include "hostlib/system/platform.h"

namespace kuznechik::host {

namespace {

// Which of descriptors 0, 1 and 2 were closed at start: written once by
// preparestandardstreams, before any thread starts.
bool closedatstart[3];

}  // namespace

std::string lasterror() { return std::strerror(errno); }

std::string errortext(int number) { return std::strerror(number); }

cause causeoferrno(int number) {
    switch (number) {
        case ENOENT:
        case ENOTDIR:
            return cause::notfound;
        case EISDIR:
            return cause::isfolder;
        case EEXIST:
            return cause::exists;
        case EACCES:
        case EPERM:
        case EROFS:
            return cause::permission;
        case ELOOP:
        case ENAMETOOLONG:
            return cause::badpath;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return cause::nospace;
        case EIO:
            return cause::ioerror;
        case EPIPE:
            return cause::readergone;
        case ENOMEM:
        case EMFILE:
        case ENFILE:
        case EAGAIN:
            return cause::resources;
        default:
            return cause::systemfailed;
    }
}

cause lastcause() { return causeoferrno(errno); }

bool wasclosed(int descriptor) { return descriptor >= 0 && descriptor < 3 && closedatstart[descriptor]; }

void preparestandardstreams() {
    // A descriptor that is closed would be taken by the next file opened,
    // and the job would read or write its own files as standard streams.
    for (int descriptor = 0; descriptor < 3; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
        if (opened == descriptor) closedatstart[descriptor] = true;
        else if (opened >= 0) close(opened);
    }
    signal(SIGPIPE, SIG_IGN);  // a closed pipe is an error that write reports
    signal(SIGXFSZ, SIG_IGN);  // a file past the size limit is EFBIG, not death
}

unsigned processors() {
    // The processors this process may run on (taskset, cgroups' cpusets),
    // not all the machine has.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? count : 1;
}

void protectmemory() {
    prctl(PR_SET_DUMPABLE, 0);
    const rlimit nocore{0, 0};
    setrlimit(RLIMIT_CORE, &nocore);
}

void wipe(void *data, std::size_t length) {
    // The C library's zeroing that the compiler may not leave out.
    if (length > 0) explicit_bzero(data, length);
}

}  // namespace kuznechik::host
