// The confinement of the module's process on Linux, as the child applies
// it to itself before it maps the module: its privileges, its limits, the
// system's libraries its module names, and its one system-call filter.
#include "hostlib/module/process/confine_linux.h"

#include <dlfcn.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "hostlib/module/loader.h"
#include "hostlib/module/process/channel_linux.h"
#include "hostlib/module/process/filter.h"
#include "hostlib/module/process/launcher_linux.h"
#include "hostlib/module/process/protocol.h"

namespace kuznechik::host {

namespace {

// The user the module's process runs as when the host runs as root.
constexpr uid_t nobody = 65534;

}  // namespace

// The order matters: the bounding set and the groups can be changed only while root's capabilities
// last, so the user changes last. Setting real, effective and saved ids together leaves no root id
// to return to.
bool dropprivileges() {
    if (geteuid() == 0 || getuid() == 0) {
        // EINVAL marks the first number the kernel does not know, which ends the loop before 64.
        for (int capability = 0; capability < 64; ++capability)
            if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0 && errno == EINVAL) break;
        if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
            setresuid(nobody, nobody, nobody) != 0)
            return false;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {};
    // The result is ignored because capget below reads back what is really held. Version 3 splits
    // the 64 capability bits over two structures.
    syscall(SYS_capset, &header, none);
    __user_cap_data_struct held[2] = {};
    if (syscall(SYS_capget, &header, held) != 0) return false;
    for (const __user_cap_data_struct &d : held)
        if (d.effective != 0 || d.permitted != 0 || d.inheritable != 0) return false;
    return getuid() != 0 && geteuid() != 0;
}

bool setlimits() {
    const rlimit none{0, 0};
    // A file size of zero also stops writes to a memfd, so copymodule has to run before this; the
    // channel, a socket, is not affected.
    bool set = setrlimit(RLIMIT_CORE, &none) == 0 && setrlimit(RLIMIT_FSIZE, &none) == 0;
#ifndef KUZNECHIK_SANITIZED
    cpu_set_t usable;
    const rlim_t processors =
        sched_getaffinity(0, sizeof usable, &usable) == 0 ? static_cast<rlim_t>(std::max(1, CPU_COUNT(&usable))) : 64;
    rlimit space{0, 0};
    // With 8 processors and no lower hard limit this gives sharedbytes + 512 MiB + 128 MiB. Soft
    // and hard are set alike, so the process cannot raise it again unprivileged.
    getrlimit(RLIMIT_AS, &space);
    // Never above a limit the host was given (ulimit -v).
    const rlim_t bytes = std::min(space.rlim_max, sharedbytes + (rlim_t{512} << 20) + processors * (rlim_t{16} << 20));
    space = {bytes, bytes};
    set = set && setrlimit(RLIMIT_AS, &space) == 0;
#endif
    return set;
}

bool loaddependencies(std::string &error) {
    modulebytes bytes(childfile);
    std::vector<std::string> names;
    if (!bytes.measure(error) || !neededlibraries(bytes, names, error)) return false;
    for (const std::string &name : names) {
        // Handles are never closed, here or below, so the libraries stay loaded for the module's
        // own load.
        if (dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD) != nullptr) continue;
        if (dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr) continue;
        const char *reason = dlerror();
        error = reason != nullptr ? reason : name + ": not found";
        return false;
    }
    return true;
}

// Runs before the caller adds underfilter, so byte 1 carries only the earlier bits: unprivileged
// and limited give 6.
bool installfilter(int self, std::uint64_t confinement) {
    std::uint8_t first[firstbytes] = {'U', static_cast<std::uint8_t>(confinement), 0, 0, 0, 0, 0, 0};
    int listener = -1;
#ifdef KUZNECHIK_SANITIZED
    first[2] = static_cast<std::uint8_t>(nofilter::sanitizer);
    static_cast<void>(self);
#else
    const filterprogram program = makefilter(childchannel, self);
    listener = program.empty() ? -1 : loadfilter(program);
    // Taken at once, before another call can change errno. It and byte 2 explain a missing filter,
    // so they mean something only with 'U'.
    const std::int32_t number = errno;
    first[2] = static_cast<std::uint8_t>(program.empty() ? nofilter::processor : nofilter::refused);
    std::memcpy(first + 4, &number, sizeof number);
#endif
    if (listener >= 0) first[0] = 'F';
    // The descriptor travels with the first byte; the other seven follow as plain bytes.
    const bool sent = sendwithdescriptor(childchannel, static_cast<char>(first[0]), listener) == 1 &&
                      writeall(childchannel, first + 1, sizeof first - 1, false);
    // The host received its own descriptor, so closing this one leaves the listener with the host
    // alone.
    if (listener >= 0) close(listener);
    if (!sent) _exit(1);
    return listener >= 0;
}

bool filteravailable() {
#ifdef KUZNECHIK_SANITIZED
    return false;
#else
    // Only asks whether the kernel knows the action and installs nothing; installfilter may still
    // fail after a true.
    std::uint32_t action = SECCOMP_RET_USER_NOTIF;
    return syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == 0;
#endif
}

// The caller owns the returned descriptor. An empty file gives an empty memfd, and a failed read
// or write closes the partial copy.
int copymodule() {
    const int copy = static_cast<int>(syscall(SYS_memfd_create, "kuznechik module file", MFD_CLOEXEC));
    if (copy < 0) return -1;
    unsigned char buffer[65536];
    off_t at = 0;
    for (;;) {
        // Reads at an explicit offset, so childfile's own position does not move. A file of 150000
        // bytes takes reads of 65536, 65536 and 18928, then a zero that ends the copy.
        const ssize_t got = pread(childfile, buffer, sizeof buffer, at);
        if (got == 0) return copy;
        if (got < 0 || !writeall(copy, buffer, static_cast<std::size_t>(got), false)) break;
        at += got;
    }
    close(copy);
    return -1;
}

}  // namespace kuznechik::host
