// The module's process's system-call filter, written here as the kernel's
// BPF program: a check of the processor's calling convention, then a
// binary tree of the calls with a rule, so that a call is judged in a few
// comparisons; every call without one traps (SIGSYS, whose handler tells
// the host which call it was).
//
// The program is written here, not by libseccomp: its compiler took
// 0.3-0.4 ms for a program at every start of the module's process (x86-64,
// Debian 12's libseccomp 2.5), on the path to the module's first call;
// this writer takes a few µs. libseccomp, where present, only names a
// refused call (callname_seccomp.cpp).
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include "hostlib/module/process/filter.h"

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

// The flags of clone for a thread of the C library (glibc's pthread_create).
constexpr std::uint32_t threadflags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM |
                                      CLONE_SETTLS | CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;

// Allowed whatever their arguments: memory, futexes, threads' and signals'
// bookkeeping, time, sleeping, randomness, ending; reading, closing and
// describing a descriptor, of which the process holds only those the host
// gave it or answered an open with. A call this processor lacks is left
// out.
constexpr long always[] = {
    SYS_read, SYS_pread64, SYS_close, SYS_lseek, SYS_fstat, SYS_mmap, SYS_munmap, SYS_mremap, SYS_mprotect,
    SYS_madvise, SYS_brk, SYS_futex, SYS_set_robust_list, SYS_rseq, SYS_rt_sigprocmask, SYS_rt_sigreturn, SYS_exit,
    SYS_exit_group, SYS_getpid, SYS_gettid, SYS_sched_yield, SYS_clock_gettime, SYS_clock_nanosleep, SYS_nanosleep,
    SYS_gettimeofday, SYS_getrandom, SYS_membarrier, SYS_getcpu,
#ifdef SYS_sigreturn
    SYS_sigreturn,
#endif
#ifdef SYS_futex_time64
    SYS_futex_time64, SYS_clock_gettime64, SYS_clock_nanosleep_time64,
#endif
#ifdef SYS_mmap2
    SYS_mmap2,
#endif
#ifdef SYS__llseek
    SYS__llseek,
#endif
};

// What a call's rule does when its conditions hold: allow it, hand it to
// the host, or say it is missing (ENOSYS, conditions or not). A rule whose
// conditions fail traps.
enum class action { allow, notify, missing };

// A condition on one argument: the low (or high) 32 bits of it, masked,
// are one of some values. The kernel reads an int, a descriptor or flags
// from the low bits alone.
struct condition {
    unsigned argument;
    bool high;
    std::uint32_t mask;
    std::vector<std::uint32_t> values;
};

struct rule {
    long number;
    action what;
    std::vector<condition> conditions;  // all must hold
};

constexpr std::uint32_t whole = 0xffffffff;

condition equals(unsigned argument, std::uint32_t value) { return {argument, false, whole, {value}}; }
condition oneof(unsigned argument, std::vector<std::uint32_t> values) {
    return {argument, false, whole, std::move(values)};
}
// A pointer argument that is null: both words 0 on a 64-bit processor.
std::vector<condition> null(unsigned argument) {
    std::vector<condition> both{{argument, false, whole, {0}}};
    if (sizeof(long) == 8) both.push_back({argument, true, whole, {0}});
    return both;
}

// clone's flags: its first argument, but its second on s390x.
#if defined(__s390x__)
constexpr unsigned cloneflags = 1;
#else
constexpr unsigned cloneflags = 0;
#endif

// The signals a crash raises, which the process may send itself (abort,
// its own crash handler's raise), and no other: no SIGSTOP, no SIGKILL.
constexpr std::uint32_t crashsignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS};

std::vector<rule> rules(int channel, int self) {
    const auto fd = static_cast<std::uint32_t>(channel);
    const auto own = static_cast<std::uint32_t>(self);
    std::vector<rule> list{
        {SYS_write, action::allow, {equals(0, fd)}},
        {SYS_sendmsg, action::allow, {equals(0, fd)}},
        {SYS_newfstatat, action::allow, {equals(3, AT_EMPTY_PATH)}},
        {SYS_fcntl, action::allow, {oneof(1, {F_GETFD, F_GETFL})}},
        // The C library's own two signals (cancellation and set-id), whose
        // handlers it installs when it starts the first thread.
        {SYS_rt_sigaction, action::allow, {oneof(0, {32, 33})}},
        {SYS_kill, action::allow, {equals(0, own), oneof(1, {std::begin(crashsignals), std::end(crashsignals)})}},
        {SYS_tgkill, action::allow, {equals(0, own), oneof(2, {std::begin(crashsignals), std::end(crashsignals)})}},
        {SYS_clone, action::notify, {equals(cloneflags, threadflags)}},
        {SYS_clone3, action::missing, {}},
        {SYS_openat, action::notify, {}},
    };
    std::vector<condition> reading{equals(0, 0)};
    for (const condition &c : null(2)) reading.push_back(c);
    list.push_back({SYS_prlimit64, action::allow, reading});
#ifdef SYS_getrlimit
    list.push_back({SYS_getrlimit, action::allow, {}});
#endif
#ifdef SYS_open
    list.push_back({SYS_open, action::notify, {}});
#endif
#ifdef SYS_fstatat64
    list.push_back({SYS_fstatat64, action::allow, {equals(3, AT_EMPTY_PATH)}});
#endif
#ifdef SYS_fcntl64
    list.push_back({SYS_fcntl64, action::allow, {oneof(1, {F_GETFD, F_GETFL})}});
#endif
    for (const long number : always) list.push_back({number, action::allow, {}});
    std::stable_sort(list.begin(), list.end(), [](const rule &a, const rule &b) { return a.number < b.number; });
    // A number listed twice keeps its first rule: the one with conditions.
    list.erase(std::unique(list.begin(), list.end(), [](const rule &a, const rule &b) { return a.number == b.number; }),
               list.end());
    return list;
}

using code = std::vector<sock_filter>;

sock_filter statement(std::uint16_t op, std::uint32_t k) { return BPF_STMT(op, k); }
sock_filter jump(std::uint16_t op, std::uint32_t k, std::uint8_t yes, std::uint8_t no) {
    return BPF_JUMP(op, k, yes, no);
}

// Where the low (or high) 32 bits of argument number lie in seccomp_data.
std::uint32_t wordat(unsigned number, bool high) {
    const std::size_t at = offsetof(seccomp_data, args) + 8 * number;
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return static_cast<std::uint32_t>(at + (high ? 0 : 4));
#else
    return static_cast<std::uint32_t>(at + (high ? 4 : 0));
#endif
}

// Calls compared one after the other at the end of the tree's branches,
// eight at most: the kernel's time to install a program grows with its
// length as well as with the comparisons a call takes. Measured on x86-64
// (Linux 7.3, in a virtual machine), a program installs in some 0.15 ms
// with eight, as libseccomp's did, and in 0.25 ms with one, a branch for
// each call.
constexpr std::size_t bucketsize = 8;

std::uint8_t offset(std::size_t from, std::size_t to) { return static_cast<std::uint8_t>(to - from - 1); }

std::size_t conditionlength(const condition &c) { return 1 + (c.mask != whole ? 1 : 0) + c.values.size(); }

// The instructions of a rule's own test in its bucket: none for a rule
// without conditions.
std::size_t testlength(const rule &r) {
    if (r.what == action::missing) return 0;
    std::size_t length = 0;
    for (const condition &c : r.conditions) length += conditionlength(c);
    return length;
}

// The bucket's returns, after its tests, in this order.
enum returns : std::size_t { allowat, notifyat, trapat, missingat, returncount };

std::size_t target(action what) {
    switch (what) {
        case action::allow: return allowat;
        case action::notify: return notifyat;
        case action::missing: return missingat;
    }
    return trapat;
}

// Appends a rule's test to its bucket's code c, whose returns start at
// ends: each condition's word, masked, against its values; the next
// condition, or the rule's return, when one is equal; else the trap.
void appendtest(const rule &r, std::size_t ends, code &c) {
    for (std::size_t k = 0; k < r.conditions.size(); ++k) {
        const condition &cond = r.conditions[k];
        c.push_back(statement(BPF_LD | BPF_W | BPF_ABS, wordat(cond.argument, cond.high)));
        if (cond.mask != whole) c.push_back(statement(BPF_ALU | BPF_AND | BPF_K, cond.mask));
        const std::size_t next = c.size() + cond.values.size();
        const std::size_t pass = k + 1 == r.conditions.size() ? ends + target(r.what) : next;
        for (std::size_t i = 0; i < cond.values.size(); ++i) {
            const std::size_t at = c.size();
            const bool last = i + 1 == cond.values.size();
            c.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, cond.values[i], offset(at, pass),
                             last ? offset(at, ends + trapat) : 0));
        }
    }
}

// A bucket of count rules: their numbers compared in turn, each equal one
// going to its test or straight to its return; then the tests; then the
// returns, where a number none equals falls to the trap.
code bucket(const rule *first, std::size_t count) {
    std::vector<std::size_t> testat(count);
    std::size_t ends = count;
    for (std::size_t i = 0; i < count; ++i) {
        testat[i] = ends;
        ends += testlength(first[i]);
    }
    code c;
    for (std::size_t i = 0; i < count; ++i) {
        const rule &r = first[i];
        const std::size_t to = testlength(r) == 0 ? ends + target(r.what) : testat[i];
        c.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(r.number), offset(i, to),
                         i + 1 == count ? offset(i, ends + trapat) : 0));
    }
    for (std::size_t i = 0; i < count; ++i) appendtest(first[i], ends, c);
    c.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    c.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    c.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_TRAP));
    c.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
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

}  // namespace

filterprogram makefilter(int channel, int self) {
    if (nativearch == 0) return {};
    const std::vector<rule> list = rules(channel, self);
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
    const code branches = tree(list.data(), list.size());
    c.insert(c.end(), branches.begin(), branches.end());
    if (c.size() > BPF_MAXINSNS) return {};
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(c.data());
    return filterprogram(bytes, bytes + c.size() * sizeof(sock_filter));
}

int loadfilter(const filterprogram &program) {
    if (program.empty()) return -1;
    sock_fprog given{static_cast<unsigned short>(program.size() / sizeof(sock_filter)),
                     reinterpret_cast<sock_filter *>(const_cast<std::uint8_t *>(program.data()))};
    const long listener = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &given);
    return listener < 0 ? -1 : static_cast<int>(listener);
}

std::uint64_t threadcloneflags() { return threadflags; }

bool isopencall(std::int32_t number) {
#ifdef SYS_open
    if (number == SYS_open) return true;
#endif
    return number == SYS_openat;
}

bool isclonecall(std::int32_t number) { return number == SYS_clone; }

}  // namespace kuznechik::host
