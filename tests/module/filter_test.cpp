// The module's process's system-call filter, as the kernel applies it: each
// row installs the filter in a fresh child (as the module's process does,
// with no new privileges), whose listener this process answers as the
// host's broker does (an open refused, a thread let through), and makes
// one call, which returns, says it is missing, is handed to the host, or
// raises SIGSYS. Then every call number of this processor, every call of
// the 32-bit int 0x80 convention tried and x32's numbers, against the
// documented list: an extra allowed call, or a foreign convention let
// through, fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

#include "hostlib/module/process/filter.h"

namespace host = kuznechik::host;

namespace {

// The channel's number in the child: the one descriptor it may write.
constexpr int channel = 9;

enum class outcome { returns, missing, trapped, notified, killed };

void PrintTo(outcome o, std::ostream *out) {
    static const char *const names[] = {"returns", "missing", "trapped", "handed to the host", "killed"};
    *out << names[static_cast<int>(o)];
}

struct row {
    const char *what;
    outcome expected;
    long (*call)();  // makes the call; its result is not judged
};

long openreading() { return syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY); }
long writechannel() { return syscall(SYS_write, channel, "x", 1); }
long writeout() { return syscall(SYS_write, 1, "", 0); }
long readany() { return syscall(SYS_read, 0, nullptr, 0); }
long closeone() { return syscall(SYS_close, 100); }
long statdescriptor() {
    struct stat about;
    return syscall(SYS_newfstatat, channel, "", &about, AT_EMPTY_PATH);
}
long statpath() {
    struct stat about;
    return syscall(SYS_newfstatat, AT_FDCWD, "/etc/passwd", &about, 0);
}
long signalzero() { return syscall(SYS_kill, getpid(), 0); }
// SIGABRT to itself, blocked so that it stays pending: a crash's signal.
long abortself() {
    sigset_t abort;
    sigemptyset(&abort);
    sigaddset(&abort, SIGABRT);
    sigprocmask(SIG_BLOCK, &abort, nullptr);
    return syscall(SYS_kill, getpid(), SIGABRT);
}
long aborttoself() { return syscall(SYS_tgkill, getpid(), gettid(), 0); }
long stopself() { return syscall(SYS_kill, getpid(), SIGSTOP); }
long killself() { return syscall(SYS_kill, getpid(), SIGKILL); }
long killparent() { return syscall(SYS_kill, getppid(), SIGSEGV); }
long tgkillparent() { return syscall(SYS_tgkill, getppid(), getppid(), SIGSEGV); }
long makesocket() { return syscall(SYS_socket, AF_UNIX, SOCK_STREAM, 0); }
long runprogram() { return syscall(SYS_execve, "/bin/true", nullptr, nullptr); }
long cloneprocess() { return syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr); }
long clonethree() { return syscall(SYS_clone3, nullptr, 0); }
long cancelhandler() { return syscall(SYS_rt_sigaction, 32, nullptr, nullptr, 8); }
long otherhandler() { return syscall(SYS_rt_sigaction, SIGUSR1, nullptr, nullptr, 8); }
long mapmemory() { return syscall(SYS_munmap, nullptr, 0); }
long changefolder() { return syscall(SYS_chdir, "/"); }
long installfilter() { return syscall(SYS_seccomp, SECCOMP_SET_MODE_STRICT, 0, nullptr); }
long changeprocess() { return syscall(SYS_prctl, PR_SET_DUMPABLE, 1, 0, 0, 0); }
long traceprocess() { return syscall(SYS_ptrace, 0, 0, 0, 0); }
long readownlimit() {
    rlimit limit;
    return syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &limit);
}
long setownlimit() {
    rlimit limit{0, 0};
    return syscall(SYS_prlimit64, 0, RLIMIT_CORE, &limit, nullptr);
}
long readotherlimit() {
    rlimit limit;
    return syscall(SYS_prlimit64, getppid(), RLIMIT_NOFILE, nullptr, &limit);
}
long getflags() { return syscall(SYS_fcntl, channel, F_GETFL); }
long setowner() { return syscall(SYS_fcntl, channel, F_SETOWN, getppid()); }
long setsignal() { return syscall(SYS_fcntl, channel, F_SETSIG, SIGKILL); }
long setflags() { return syscall(SYS_fcntl, channel, F_SETFL, O_ASYNC); }
long duplicate() { return syscall(SYS_fcntl, channel, F_DUPFD, 0); }
long removefile() { return syscall(SYS_unlinkat, AT_FDCWD, "/tmp/filtertest-never-made", 0); }
long renamefile() { return syscall(SYS_renameat, AT_FDCWD, "/tmp/a", AT_FDCWD, "/tmp/b"); }
long readmemory() { return syscall(SYS_process_vm_readv, getppid(), nullptr, 0, nullptr, 0, 0); }
// A thread, as the C library starts one (clone3, then clone with
// CLONE_THREAD when clone3 is missing).
long startthread() {
    std::thread t([] {});
    t.join();
    return 0;
}

const row rows[] = {
    {"open, handed to the host", outcome::notified, openreading},
    {"write to the channel", outcome::returns, writechannel},
    {"write to another descriptor", outcome::trapped, writeout},
    {"read of a descriptor", outcome::returns, readany},
    {"close", outcome::returns, closeone},
    {"fstat of a descriptor", outcome::returns, statdescriptor},
    {"stat of a path", outcome::trapped, statpath},
    {"a signal 0 to itself", outcome::trapped, signalzero},
    {"SIGABRT to itself", outcome::returns, abortself},
    {"tgkill 0 of itself", outcome::trapped, aborttoself},
    {"SIGSTOP to itself", outcome::trapped, stopself},
    {"SIGKILL to itself", outcome::trapped, killself},
    {"a signal to the host", outcome::trapped, killparent},
    {"tgkill of the host", outcome::trapped, tgkillparent},
    {"a socket", outcome::trapped, makesocket},
    {"a program", outcome::trapped, runprogram},
    {"a process", outcome::trapped, cloneprocess},
    {"clone3", outcome::missing, clonethree},
    {"a thread, handed to the host", outcome::notified, startthread},
    {"the C library's own handler", outcome::returns, cancelhandler},
    {"another handler", outcome::trapped, otherhandler},
    {"memory", outcome::returns, mapmemory},
    {"chdir", outcome::trapped, changefolder},
    {"seccomp", outcome::trapped, installfilter},
    {"prctl", outcome::trapped, changeprocess},
    {"ptrace", outcome::trapped, traceprocess},
    {"prlimit64 reading its own", outcome::returns, readownlimit},
    {"prlimit64 setting its own", outcome::trapped, setownlimit},
    {"prlimit64 of another process", outcome::trapped, readotherlimit},
    {"fcntl F_GETFL", outcome::returns, getflags},
    {"fcntl F_SETOWN", outcome::trapped, setowner},
    {"fcntl F_SETSIG", outcome::trapped, setsignal},
    {"fcntl F_SETFL", outcome::trapped, setflags},
    {"fcntl F_DUPFD", outcome::trapped, duplicate},
    {"unlinkat", outcome::trapped, removefile},
    {"renameat", outcome::trapped, renamefile},
    {"process_vm_readv", outcome::trapped, readmemory},
};

// Sends descriptor fd on socket, as the module's process sends its
// listener.
void senddescriptor(int socket, int fd) {
    char letter = 'F';
    iovec part{&letter, 1};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &part;
    m.msg_iovlen = 1;
    m.msg_control = space;
    m.msg_controllen = sizeof space;
    cmsghdr *c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    if (sendmsg(socket, &m, 0) != 1) _exit(2);
}

int receivedescriptor(int socket) {
    char letter = 0;
    iovec part{&letter, 1};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &part;
    m.msg_iovlen = 1;
    m.msg_control = space;
    m.msg_controllen = sizeof space;
    if (recvmsg(socket, &m, 0) != 1) return -1;
    cmsghdr *c = CMSG_FIRSTHDR(&m);
    int fd = -1;
    if (c != nullptr && c->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
}

// Puts this child under the filter, as the module's process does, and
// hands its listener to the parent on socket.
void confine(int socket) {
    const rlimit nocore{0, 0};
    setrlimit(RLIMIT_CORE, &nocore);
    alarm(20);  // a call let through that waits must not hang the test
    // The socket to the parent is the channel, as the host's is.
    if (socket != channel && (dup2(socket, channel) < 0 || close(socket) != 0)) _exit(2);
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    const int listener = host::loadfilter(host::makefilter(channel, static_cast<int>(getpid())));
    if (listener < 0) _exit(2);
    senddescriptor(channel, listener);
    close(listener);
}

// Answers the child's handed-over calls until it ends, as the broker does:
// a thread let through, an open refused (EPERM); whether any came.
bool answer(pid_t child, int listener, int &state) {
    bool notified = false;
    while (waitpid(child, &state, WNOHANG) == 0) {
        pollfd watched{listener, POLLIN, 0};
        if (listener < 0 || poll(&watched, 1, 10) <= 0 || (watched.revents & POLLIN) == 0) continue;
        seccomp_notif call{};
        if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) continue;
        notified = true;
        seccomp_notif_resp reply{};
        reply.id = call.id;
        if (host::isclonecall(call.data.nr)) reply.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        else reply.error = -EPERM;
        ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &reply);
    }
    return notified;
}

// What the row's call did in a child under the filter.
outcome tryrow(const row &r) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return outcome::killed;
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        confine(ends[1]);
        errno = 0;
        const long result = r.call();
        _exit(result < 0 && errno == ENOSYS ? 3 : 0);
    }
    close(ends[1]);
    const int listener = receivedescriptor(ends[0]);
    int state = 0;
    const bool notified = answer(child, listener, state);
    if (listener >= 0) close(listener);
    close(ends[0]);
    if (WIFSIGNALED(state) && WTERMSIG(state) == SIGSYS) return outcome::trapped;
    EXPECT_TRUE(WIFEXITED(state)) << r.what;
    EXPECT_NE(WEXITSTATUS(state), 2) << r.what << ": the filter was not installed";
    if (notified) return outcome::notified;
    return WEXITSTATUS(state) == 3 ? outcome::missing : outcome::returns;
}

TEST(Filter, AllowsWhatTheProcessNeedsHandsOverOpensAndThreadsAndTrapsTheRest) {
    for (const row &r : rows) EXPECT_EQ(tryrow(r), r.expected) << r.what;
}

// The calls the filter lets through or hands over on some arguments: the
// documented list. Any other number must trap.
const std::set<long> documented = {
    SYS_read, SYS_pread64, SYS_close, SYS_lseek, SYS_fstat, SYS_mmap, SYS_munmap, SYS_mremap, SYS_mprotect,
    SYS_madvise, SYS_brk, SYS_futex, SYS_set_robust_list, SYS_rseq, SYS_rt_sigprocmask, SYS_rt_sigreturn, SYS_exit,
    SYS_exit_group, SYS_getpid, SYS_gettid, SYS_sched_yield, SYS_clock_gettime, SYS_clock_nanosleep, SYS_nanosleep,
    SYS_gettimeofday, SYS_getrandom, SYS_membarrier, SYS_getcpu, SYS_write, SYS_sendmsg, SYS_newfstatat, SYS_fcntl,
    SYS_rt_sigaction, SYS_kill, SYS_tgkill, SYS_clone, SYS_clone3, SYS_openat, SYS_prlimit64,
#ifdef SYS_getrlimit
    SYS_getrlimit,
#endif
#ifdef SYS_open
    SYS_open,
#endif
};

// The numbers that trapped, recorded by the child's SIGSYS handler in
// memory it shares with the test.
std::uint8_t *trappednumbers = nullptr;
void ontrap(int, siginfo_t *info, void *) {
    const int number = info->si_syscall;
    if (number >= 0 && number < 4096) trappednumbers[number] = 1;
}

// Calls the kernel runs before any filter: uretprobe and uprobe, which
// act only from the kernel's own probe trampolines and raise SIGILL from
// anywhere else (x86-64, Linux 6.11 and later).
bool passesfilters(long number) {
#if defined(__x86_64__)
    return number == 335 || number == 336;
#else
    static_cast<void>(number);
    return false;
#endif
}

TEST(Filter, TrapsEveryCallNumberOutsideTheDocumentedList) {
    constexpr int numbers = 1024;
    void *shared = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    trappednumbers = static_cast<std::uint8_t *>(shared);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        struct sigaction action {};
        action.sa_sigaction = ontrap;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigaction(SIGSYS, &action, nullptr);
        confine(ends[1]);
        for (long number = 0; number < numbers; ++number)
            if (documented.count(number) == 0 && !passesfilters(number)) syscall(number, 0, 0, 0, 0, 0, 0);
        _exit(0);
    }
    close(ends[1]);
    const int listener = receivedescriptor(ends[0]);
    int state = 0;
    answer(child, listener, state);
    close(listener);
    close(ends[0]);
    ASSERT_TRUE(WIFEXITED(state) && WEXITSTATUS(state) == 0)
        << "the child did not run every number: " << (WIFSIGNALED(state) ? WTERMSIG(state) : -WEXITSTATUS(state));
    for (long number = 0; number < numbers; ++number) {
        if (documented.count(number) == 0 && !passesfilters(number)) {
            EXPECT_EQ(trappednumbers[number], 1) << "call " << number << " not trapped";
        }
    }
    munmap(shared, 4096);
}

// How a child that makes one call of another convention after the filter
// ends: killed by SIGSYS, as the filter's foreign convention rule does. A
// call that merely traps (a number of no rule) runs the child's handler
// instead, which exits with 4: the foreign convention must not reach the
// rules at all.
void ontrapexit(int) { _exit(4); }
int diesof(long (*call)(long), long number, bool filtered) {
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGSYS, ontrapexit);
        if (filtered) {
            int ends[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) _exit(2);
            confine(ends[1]);
        }
        call(number);
        _exit(0);
    }
    int state = 0;
    waitpid(child, &state, 0);
    return WIFSIGNALED(state) ? WTERMSIG(state) : -WEXITSTATUS(state);
}

#if defined(__x86_64__) && !defined(__ILP32__)
long thirtytwobit(long number) {
    long result;
    asm volatile("int $0x80" : "=a"(result) : "a"(number) : "memory");
    return result;
}
long x32(long number) { return syscall(number | __X32_SYSCALL_BIT, 0, 0, 0, 0, 0, 0); }

TEST(Filter, EndsTheProcessOnThe32BitConventionAndOnX32Numbers) {
    // i386's getpid, write, open, exit and x32's getpid, write, openat, and
    // the x32 readv of its own numbers.
    if (diesof(thirtytwobit, 20, false) != 0) {
        std::cout << "note: this kernel runs no 32-bit calls (int 0x80 faults): that row is left out\n";
    } else {
        for (const long number : {20L, 4L, 5L, 1L})
            EXPECT_EQ(diesof(thirtytwobit, number, true), SIGSYS) << "int 0x80 call " << number;
    }
    for (const long number : {long{SYS_getpid}, long{SYS_write}, long{SYS_openat}, 515L})
        EXPECT_EQ(diesof(x32, number, true), SIGSYS) << "x32 call " << number;
}
#endif

TEST(Filter, IsMadeForThisProcessorAndFitsTheKernel) {
    const host::filterprogram program = host::makefilter(channel, 1234);
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(program.size() % 8, 0u);
    EXPECT_LE(program.size() / 8, 4096u);
}

}  // namespace
