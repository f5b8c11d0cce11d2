// The module's process's system-call filter: an allow list for each stage,
// every other call trapped (SIGSYS, whose handler tells the host which
// call it was), written here as the kernel's BPF program. libseccomp names
// a trapped call for the host's message.
//
// The program is written here, not by libseccomp: its compiler took
// 0.3-0.4 ms for each stage's program at every start of the module's
// process (x86-64, Debian 12's libseccomp 2.5), on the path to the
// module's first call; this writer takes 5 µs for both. Its shape is the
// same: a check of the processor's calling convention, then a binary tree
// of the allowed numbers, so that a call is judged in a few comparisons,
// and so that the kernel, which runs the program for every call number
// when it installs it, does so quickly.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <utility>
#include <vector>

#include "hostlib/module/filter.h"
#include "hostlib/module/process.h"

namespace kuznechik::host {

namespace {

// The calling convention the filter admits, the one this program is built
// for; any other (a 32-bit call on a 64-bit system) ends the process.
#if defined(__x86_64__) && defined(__ILP32__)
constexpr std::uint32_t nativearch = 0;  // x32: no filter
#elif defined(__x86_64__)
constexpr std::uint32_t nativearch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr std::uint32_t nativearch = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
constexpr std::uint32_t nativearch = AUDIT_ARCH_AARCH64;
#elif defined(__s390x__)
constexpr std::uint32_t nativearch = AUDIT_ARCH_S390X;
#elif defined(__arm__)
constexpr std::uint32_t nativearch = AUDIT_ARCH_ARM;
#else
constexpr std::uint32_t nativearch = 0;  // unknown: no filter
#endif

// Call numbers from this one up belong to another convention sharing the
// architecture's (x32 on x86-64), and end the process as a foreign
// convention does.
#ifdef __X32_SYSCALL_BIT
constexpr std::uint32_t firstforeign = __X32_SYSCALL_BIT;
#else
constexpr std::uint32_t firstforeign = 0;
#endif

// Allowed in both stages, whatever their arguments: memory, threads'
// bookkeeping and processor, signals' returns and masks, time, ending. A
// call this processor lacks is left out.
constexpr long always[] = {
    SYS_futex, SYS_mmap, SYS_munmap, SYS_mremap, SYS_mprotect, SYS_madvise, SYS_brk, SYS_set_robust_list,
    SYS_rseq, SYS_rt_sigprocmask, SYS_rt_sigreturn, SYS_exit, SYS_exit_group, SYS_getpid, SYS_getppid, SYS_gettid,
    SYS_sched_yield, SYS_clock_gettime, SYS_clock_nanosleep, SYS_nanosleep, SYS_gettimeofday, SYS_getrandom,
    SYS_membarrier, SYS_getcpu,
#ifdef SYS_sigreturn
    SYS_sigreturn,
#endif
#ifdef SYS_futex_time64
    SYS_futex_time64, SYS_clock_gettime64, SYS_clock_nanosleep_time64,
#endif
#ifdef SYS_mmap2
    SYS_mmap2,
#endif
};

// Allowed while loading: the loader reads and maps files, sets up signal
// handlers and thread stacks, and asks about the system; and seccomp, for
// the serving filter installed over this one.
constexpr long loadingonly[] = {
    SYS_close, SYS_read, SYS_pread64, SYS_write, SYS_fstat, SYS_statx, SYS_lseek, SYS_faccessat, SYS_readlinkat,
    SYS_getcwd, SYS_fcntl, SYS_rt_sigaction, SYS_sigaltstack, SYS_sched_getaffinity, SYS_prlimit64, SYS_uname,
    SYS_getuid, SYS_geteuid, SYS_getgid, SYS_getegid, SYS_set_tid_address, SYS_seccomp,
#ifdef SYS_newfstatat
    SYS_newfstatat,
#endif
#ifdef SYS_fstatat64
    SYS_fstatat64,
#endif
#ifdef SYS_stat
    SYS_stat, SYS_lstat,
#endif
#ifdef SYS__llseek
    SYS__llseek,
#endif
#ifdef SYS_access
    SYS_access,
#endif
#ifdef SYS_faccessat2
    SYS_faccessat2,
#endif
#ifdef SYS_readlink
    SYS_readlink,
#endif
#ifdef SYS_fcntl64
    SYS_fcntl64,
#endif
#ifdef SYS_getrlimit
    SYS_getrlimit,
#endif
};

// What a call's rule does: allow it, say it is missing (ENOSYS), or allow
// it when the low 32 bits of one argument, masked, are one of some values
// (the kernel reads these arguments, an int, a descriptor or flags, from
// those bits alone).
enum class verdict { allow, missing, checked };
struct rule {
    long number;
    verdict what;
    unsigned argument;
    std::uint32_t mask;
    std::vector<std::uint32_t> values;
};

rule allowed(long number) { return {number, verdict::allow, 0, 0, {}}; }
rule missing(long number) { return {number, verdict::missing, 0, 0, {}}; }
rule checked(long number, unsigned argument, std::uint32_t mask, std::vector<std::uint32_t> values) {
    return {number, verdict::checked, argument, mask, std::move(values)};
}

// clone's flags: its first argument, but its second on s390x.
#if defined(__s390x__)
constexpr unsigned cloneflags = 1;
#else
constexpr unsigned cloneflags = 0;
#endif

using code = std::vector<sock_filter>;

sock_filter statement(std::uint16_t op, std::uint32_t k) { return BPF_STMT(op, k); }
sock_filter jump(std::uint16_t op, std::uint32_t k, std::uint8_t yes, std::uint8_t no) {
    return BPF_JUMP(op, k, yes, no);
}

// Where the low 32 bits of argument number lie in seccomp_data.
std::uint32_t lowword(unsigned number) {
    const std::size_t at = offsetof(seccomp_data, args) + 8 * number;
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return static_cast<std::uint32_t>(at + 4);
#else
    return static_cast<std::uint32_t>(at);
#endif
}

// Calls compared one after the other at the end of the tree's branches,
// eight at most: the kernel's time to install a program grows with its
// length as well as with the comparisons a call takes. Measured on x86-64
// (Linux 7.3, in a virtual machine), the loading program installs in some
// 0.15 ms with eight, as libseccomp's did, and in 0.25 ms with one, a
// branch for each call.
constexpr std::size_t bucketsize = 8;

std::uint8_t offset(std::size_t from, std::size_t to) { return static_cast<std::uint8_t>(to - from - 1); }

// The instructions of a call's own test in its bucket: none for a call
// allowed whatever its arguments.
std::size_t testlength(const rule &r) {
    if (r.what == verdict::allow) return 0;
    if (r.what == verdict::missing) return 1;
    return 1 + (r.mask != 0xffffffff ? 1 : 0) + r.values.size();
}

// Appends a call's own test to its bucket's code c, whose returns are at
// allow and allow + 1: for a checked call, the low word of the argument,
// masked, against each value.
void appendtest(const rule &r, std::size_t allow, code &c) {
    if (r.what == verdict::missing) c.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
    if (r.what != verdict::checked) return;
    c.push_back(statement(BPF_LD | BPF_W | BPF_ABS, lowword(r.argument)));
    if (r.mask != 0xffffffff) c.push_back(statement(BPF_ALU | BPF_AND | BPF_K, r.mask));
    for (std::size_t i = 0; i < r.values.size(); ++i) {
        const std::size_t at = c.size();
        const bool last = i + 1 == r.values.size();
        c.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, r.values[i], offset(at, allow), last ? offset(at, allow + 1) : 0));
    }
}

// A bucket of count calls: their numbers compared in turn, each equal one
// going to the shared allowing return or to its own test; then the tests;
// then the two returns, allowing and trapping, where a number none equals
// falls.
code bucket(const rule *first, std::size_t count) {
    std::vector<std::size_t> testat(count);
    std::size_t allow = count;
    for (std::size_t i = 0; i < count; ++i) {
        testat[i] = allow;
        allow += testlength(first[i]);
    }
    code c;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t to = first[i].what == verdict::allow ? allow : testat[i];
        c.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(first[i].number), offset(i, to),
                         i + 1 == count ? offset(i, allow + 1) : 0));
    }
    for (std::size_t i = 0; i < count; ++i) appendtest(first[i], allow, c);
    c.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    c.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_TRAP));
    return c;
}

// The binary tree over count rules sorted by number, down to buckets: the
// numbers from the middle bucket's up go right, the others left.
code tree(const rule *first, std::size_t count) {
    if (count <= bucketsize) return bucket(first, count);
    const std::size_t buckets = (count + bucketsize - 1) / bucketsize;
    const std::size_t half = buckets / 2 * bucketsize;
    const code left = tree(first, half);
    const code right = tree(first + half, count - half);
    const auto middle = static_cast<std::uint32_t>(first[half].number);
    code c;
    if (left.size() <= 255) {
        c.push_back(jump(BPF_JMP | BPF_JGE | BPF_K, middle, static_cast<std::uint8_t>(left.size()), 0));
    } else {  // too far for a conditional jump: over a long one
        c.push_back(jump(BPF_JMP | BPF_JGE | BPF_K, middle, 0, 1));
        c.push_back(statement(BPF_JMP | BPF_JA, static_cast<std::uint32_t>(left.size())));
    }
    c.insert(c.end(), left.begin(), left.end());
    c.insert(c.end(), right.begin(), right.end());
    return c;
}

// Rules on arguments: threads but no process (clone with CLONE_THREAD;
// clone3, whose flags lie in memory, says it is missing so that the C
// library falls back to clone); signals to this process only; while
// loading, files opened for reading only (no flag that writes, creates,
// truncates or appends); in serving, the C library's own two signals'
// handlers (cancellation and set-id, installed when it starts the first
// thread), and reads and writes of the channel only.
std::vector<rule> argumentrules(filterstage stage, int channel, int self) {
    const auto own = static_cast<std::uint32_t>(self);
    constexpr std::uint32_t whole = 0xffffffff;
    std::vector<rule> rules{
        checked(SYS_clone, cloneflags, CLONE_THREAD, {CLONE_THREAD}),
        missing(SYS_clone3),
        checked(SYS_kill, 0, whole, {own}),
        checked(SYS_tgkill, 0, whole, {own}),
    };
    if (stage == filterstage::loading) {
        const std::uint32_t writing = O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND;
        rules.push_back(checked(SYS_openat, 2, writing, {0}));
#ifdef SYS_open
        rules.push_back(checked(SYS_open, 1, writing, {0}));
#endif
    } else {
        const auto fd = static_cast<std::uint32_t>(channel);
        rules.push_back(checked(SYS_rt_sigaction, 0, whole, {32, 33}));
        rules.push_back(checked(SYS_read, 0, whole, {fd}));
        rules.push_back(checked(SYS_write, 0, whole, {fd}));
    }
    return rules;
}

}  // namespace

filterprogram makefilter(filterstage stage, int channel, int self) {
    if (nativearch == 0) return {};
    std::vector<rule> rules = argumentrules(stage, channel, self);
    for (const long number : always) rules.push_back(allowed(number));
    if (stage == filterstage::loading)
        for (const long number : loadingonly) rules.push_back(allowed(number));
    std::stable_sort(rules.begin(), rules.end(), [](const rule &a, const rule &b) { return a.number < b.number; });
    // A number listed twice keeps its first rule: one with arguments.
    rules.erase(std::unique(rules.begin(), rules.end(), [](const rule &a, const rule &b) { return a.number == b.number; }),
                rules.end());
    code c{
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        jump(BPF_JMP | BPF_JEQ | BPF_K, nativearch, 1, 0),
        statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    if (firstforeign != 0) {
        c.push_back(jump(BPF_JMP | BPF_JGE | BPF_K, firstforeign, 0, 1));
        c.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    }
    const code branches = tree(rules.data(), rules.size());
    c.insert(c.end(), branches.begin(), branches.end());
    if (c.size() > BPF_MAXINSNS) return {};
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(c.data());
    return filterprogram(bytes, bytes + c.size() * sizeof(sock_filter));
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
