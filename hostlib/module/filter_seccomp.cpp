// The module's process's system-call filter with libseccomp: an allow list
// for each stage, every other call trapped (SIGSYS, whose handler tells the
// host which call it was). Calls that a processor lacks (open on aarch64)
// are skipped by name.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "hostlib/module/filter.h"
#include "hostlib/module/process.h"

namespace kuznechik::host {

namespace {

// Allowed in both stages, whatever their arguments: memory, threads'
// bookkeeping, signals' returns and masks, time, ending.
constexpr const char *always[] = {
    "futex", "mmap", "munmap", "mremap", "mprotect", "madvise", "brk", "set_robust_list", "rseq",
    "rt_sigprocmask", "rt_sigreturn", "sigreturn", "exit", "exit_group", "getpid", "getppid", "gettid", "sched_yield",
    "clock_gettime", "clock_nanosleep", "nanosleep", "gettimeofday", "getrandom", "membarrier",
};

// Allowed while loading: the loader reads and maps files, sets up signal
// handlers and thread stacks, and asks about the system.
constexpr const char *loadingonly[] = {
    "close", "read", "pread64", "write", "fstat", "newfstatat", "fstatat64", "statx", "stat",
    "lstat", "lseek", "_llseek", "access", "faccessat", "faccessat2", "readlink", "readlinkat", "getcwd",
    "fcntl", "fcntl64", "rt_sigaction", "sigaltstack", "sched_getaffinity", "prlimit64", "getrlimit", "uname",
    "getuid", "geteuid", "getgid", "getegid", "set_tid_address", "mmap2",
    "seccomp",  // the serving filter, installed over this one
};

// The comparison of argument number with datum (masked by mask for
// SCMP_CMP_MASKED_EQ), as libseccomp's C macros make it.
scmp_arg_cmp argument(unsigned number, scmp_compare op, scmp_datum_t datum, scmp_datum_t mask = 0) {
    return op == SCMP_CMP_MASKED_EQ ? scmp_arg_cmp{number, op, mask, datum} : scmp_arg_cmp{number, op, datum, 0};
}

bool allow(scmp_filter_ctx filter, const char *name) {
    const int number = seccomp_syscall_resolve_name(name);
    return number == __NR_SCMP_ERROR || seccomp_rule_add(filter, SCMP_ACT_ALLOW, number, 0) == 0;
}

// Files opened for reading only: no flag that writes, creates, truncates
// or appends (open and openat, whose flags are their second and third
// arguments; a processor without open skips it).
bool allowreadingopens(scmp_filter_ctx filter) {
    const scmp_datum_t writing = O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND;
    bool ok = seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(openat), 1,
                               argument(2, SCMP_CMP_MASKED_EQ, 0, writing)) == 0;
    const int open = seccomp_syscall_resolve_name("open");
    if (open != __NR_SCMP_ERROR)
        ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, open, 1, argument(1, SCMP_CMP_MASKED_EQ, 0, writing)) == 0;
    return ok;
}

// Rules on arguments: threads but no process (clone with CLONE_THREAD;
// clone3, whose flags lie in memory, says it is missing so that the C
// library falls back to clone); signals to this process only; while
// loading, files opened for reading only; in serving, reads and writes of
// the channel only.
bool addargumentrules(scmp_filter_ctx filter, filterstage stage, int channel, int self) {
    const auto own = static_cast<scmp_datum_t>(self);
    bool ok = seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                               argument(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)) == 0;
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(kill), 1, argument(0, SCMP_CMP_EQ, own)) == 0;
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, argument(0, SCMP_CMP_EQ, own)) == 0;
    if (stage == filterstage::loading) ok = ok && allowreadingopens(filter);
    if (stage == filterstage::serving) {
        // The C library's own two signals (cancellation and set-id), whose
        // handler it installs when it starts the first thread.
        for (const scmp_datum_t number : {32, 33})
            ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(rt_sigaction), 1,
                                        argument(0, SCMP_CMP_EQ, number)) == 0;
        const auto fd = static_cast<scmp_datum_t>(channel);
        ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(read), 1, argument(0, SCMP_CMP_EQ, fd)) == 0;
        ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(write), 1, argument(0, SCMP_CMP_EQ, fd)) == 0;
    }
    return ok;
}

// The program libseccomp writes for filter, read back through a pipe (the
// one way out that its version 2.5 has); empty on failure.
filterprogram exportprogram(scmp_filter_ctx filter) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return {};
    // A pipe holds 64 KiB; a program of 4096 instructions, the kernel's
    // most, is half that.
    const bool written = seccomp_export_bpf(filter, ends[1]) == 0;
    close(ends[1]);
    filterprogram program;
    std::uint8_t chunk[4096];
    ssize_t got = 0;
    while (written && (got = read(ends[0], chunk, sizeof chunk)) > 0) program.insert(program.end(), chunk, chunk + got);
    close(ends[0]);
    const std::size_t count = program.size() / sizeof(sock_filter);
    if (!written || got < 0 || count * sizeof(sock_filter) != program.size() || count > BPF_MAXINSNS) program.clear();
    return program;
}

}  // namespace

filterprogram makefilter(filterstage stage, int channel, int self) {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_TRAP);
    if (filter == nullptr) return {};
    // The rules laid out as a binary tree of system call numbers: the same
    // rules, but a call is judged in a few comparisons, not one per rule,
    // which also makes the kernel's check of the filter at install cheaper.
    bool ok = seccomp_attr_set(filter, SCMP_FLTATR_CTL_OPTIMIZE, 2) == 0;
    for (const char *name : always) ok = ok && allow(filter, name);
    if (stage == filterstage::loading)
        for (const char *name : loadingonly) ok = ok && allow(filter, name);
    ok = ok && addargumentrules(filter, stage, channel, self);
    filterprogram program = ok ? exportprogram(filter) : filterprogram{};
    seccomp_release(filter);
    return program;
}

// No new privileges is set already, before the first filter; every thread
// gets it (a module's constructor may have started some before the second).
bool loadfilter(const filterprogram &program) {
    if (program.empty()) return false;
    sock_fprog given{static_cast<unsigned short>(program.size() / sizeof(sock_filter)),
                     reinterpret_cast<sock_filter *>(const_cast<std::uint8_t *>(program.data()))};
    return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &given) == 0;
}

std::string systemcallname(std::uint64_t number) {
    char *name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, static_cast<int>(number));
    if (name == nullptr) return "number " + std::to_string(number);
    std::string text(name);
    std::free(name);
    return text;
}

}  // namespace kuznechik::host
