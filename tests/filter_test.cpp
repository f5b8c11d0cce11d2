// The module's process's two filters, as the kernel applies them: each row
// installs one stage's program in a fresh child (as the module's process
// does, with no new privileges) and makes one call, which either returns,
// says it is missing, or raises SIGSYS.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <thread>

#include "hostlib/module/filter.h"

namespace host = kuznechik::host;

namespace {

// The channel's number in the child: the one descriptor it may read and
// write once it serves.
constexpr int channel = 9;

// A call that fails with an error other than ENOSYS still counts as returns, because the filter
// let it reach the kernel.
enum class outcome { returns, missing, trapped };

// GoogleTest finds this by its name and argument type, so a failed comparison prints the word
// instead of a raw value.
void PrintTo(outcome o, std::ostream *out) {
    *out << (o == outcome::returns ? "returns" : o == outcome::missing ? "missing" : "trapped");
}

struct row {
    const char *what;
    host::filterstage stage;
    outcome expected;
    long (*call)();  // makes the call; its result is not judged
};

long openreading() { return syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY); }
long openwriting() { return syscall(SYS_openat, AT_FDCWD, "/dev/null", O_WRONLY); }
long openreadwrite() { return syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR); }
// The access mode stays O_RDONLY, so O_CREAT is what sets this apart from openreading; the append
// and truncate calls below vary one flag in the same way.
long opencreating() { return syscall(SYS_openat, AT_FDCWD, "/tmp/filtertest-never-made", O_RDONLY | O_CREAT, 0600); }
long openappending() { return syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY | O_APPEND); }
long opentruncating() { return syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY | O_TRUNC); }
long writechannel() { return syscall(SYS_write, channel, "x", 1); }
// Zero bytes, so nothing is printed when it passes. The same call must return while loading and
// trap when serving, since descriptor 1 is not the channel.
long writeout() { return syscall(SYS_write, 1, "", 0); }
long readother() { return syscall(SYS_read, 0, nullptr, 0); }
// A failure such as EBADF is fine here: tryrow singles out only ENOSYS, so the row shows that
// close got past the filter.
long closeone() { return syscall(SYS_close, 100); }
// Signal 0 delivers nothing and only checks the target. getpid runs in the child, so it matches
// the process number tryrow gave to makefilter.
long killself() { return syscall(SYS_kill, getpid(), 0); }
// The child's parent is the test process, which stands for the host here.
long killparent() { return syscall(SYS_kill, getppid(), 0); }
long tgkillparent() { return syscall(SYS_tgkill, getppid(), getppid(), 0); }
long makesocket() { return syscall(SYS_socket, AF_UNIX, SOCK_STREAM, 0); }
long runprogram() { return syscall(SYS_execve, "/bin/true", nullptr, nullptr); }
// SIGCHLD without CLONE_THREAD asks for a new process, as fork does; startthread covers the clone
// that must pass.
long cloneprocess() { return syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr); }
// A kernel that has clone3 answers a size of 0 with EINVAL, so ENOSYS here comes from the filter.
long clonethree() { return syscall(SYS_clone3, nullptr, 0); }
// Signal 32 is the one glibc keeps for thread cancellation. Both action pointers are null, so
// nothing is changed, and 8 is the size of the kernel's signal set.
long cancelhandler() { return syscall(SYS_rt_sigaction, 32, nullptr, nullptr, 8); }
long otherhandler() { return syscall(SYS_rt_sigaction, SIGUSR1, nullptr, nullptr, 8); }
// A length of 0 makes munmap fail with EINVAL without touching memory, which still counts as
// returns.
long mapmemory() { return syscall(SYS_munmap, nullptr, 0); }
long changefolder() { return syscall(SYS_chdir, "/"); }
// A thread, as the C library starts one (clone3, then clone with
// CLONE_THREAD when clone3 is missing).
long startthread() {
    // The join makes the thread's start and its end both happen under the filter.
    std::thread t([] {});
    t.join();
    return 0;
}

constexpr host::filterstage loading = host::filterstage::loading;
constexpr host::filterstage serving = host::filterstage::serving;

// Several calls stand under both stages with different outcomes, for example closeone, which
// returns while loading and traps when serving.
const row rows[] = {
    {"open to read while loading", loading, outcome::returns, openreading},
    {"open to write while loading", loading, outcome::trapped, openwriting},
    {"open to read and write while loading", loading, outcome::trapped, openreadwrite},
    {"open creating while loading", loading, outcome::trapped, opencreating},
    {"open appending while loading", loading, outcome::trapped, openappending},
    {"open truncating while loading", loading, outcome::trapped, opentruncating},
    {"write while loading", loading, outcome::returns, writeout},
    {"close while loading", loading, outcome::returns, closeone},
    {"a signal to itself while loading", loading, outcome::returns, killself},
    {"a signal to the host while loading", loading, outcome::trapped, killparent},
    {"a socket while loading", loading, outcome::trapped, makesocket},
    {"a program while loading", loading, outcome::trapped, runprogram},
    {"a process while loading", loading, outcome::trapped, cloneprocess},
    {"clone3 while loading", loading, outcome::missing, clonethree},
    {"a thread while loading", loading, outcome::returns, startthread},
    {"chdir while loading", loading, outcome::trapped, changefolder},
    {"write to the channel when serving", serving, outcome::returns, writechannel},
    {"write to another descriptor when serving", serving, outcome::trapped, writeout},
    {"read of another descriptor when serving", serving, outcome::trapped, readother},
    {"open to read when serving", serving, outcome::trapped, openreading},
    {"close when serving", serving, outcome::trapped, closeone},
    {"memory when serving", serving, outcome::returns, mapmemory},
    {"the C library's own handler when serving", serving, outcome::returns, cancelhandler},
    {"another handler when serving", serving, outcome::trapped, otherhandler},
    {"a signal to itself when serving", serving, outcome::returns, killself},
    {"tgkill of the host when serving", serving, outcome::trapped, tgkillparent},
    {"a thread when serving", serving, outcome::returns, startthread},
    {"a process when serving", serving, outcome::trapped, cloneprocess},
    {"a socket when serving", serving, outcome::trapped, makesocket},
};

// What the row's call did in a child under its stage's filter.
outcome tryrow(const row &r) {
    // An installed seccomp filter cannot be taken off again, so each row needs a process of its
    // own.
    const pid_t child = fork();
    if (child == 0) {
        // SIGSYS dumps core by default, and many rows expect it; the limit of 0 keeps them from
        // leaving core files.
        const rlimit nocore{0, 0};
        setrlimit(RLIMIT_CORE, &nocore);
        // Gives the channel's number an open descriptor, so writechannel has somewhere to write.
        // This and the setup around it come before the filter, which might trap these calls.
        dup2(open("/dev/null", O_RDWR), channel);
        // Without this the kernel refuses a filter from a process that lacks CAP_SYS_ADMIN.
        prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
        // Status 2 is kept for a filter that failed to load, so it cannot pass for an outcome.
        // _exit skips the exit handlers and stream buffers copied from the test process.
        if (!host::loadfilter(host::makefilter(r.stage, channel, static_cast<int>(getpid())))) _exit(2);
        errno = 0;
        const long result = r.call();
        // Status 3 carries missing back to the parent, and 0 stands for any other result, success
        // or error.
        _exit(result < 0 && errno == ENOSYS ? 3 : 0);
    }
    int state = 0;
    waitpid(child, &state, 0);
    if (WIFSIGNALED(state) && WTERMSIG(state) == SIGSYS) return outcome::trapped;
    // A child that died of another signal is reported here; the checks do not stop the function,
    // so an outcome is still returned and compared.
    EXPECT_TRUE(WIFEXITED(state)) << r.what;
    EXPECT_NE(WEXITSTATUS(state), 2) << r.what << ": the filter was not installed";
    return WEXITSTATUS(state) == 3 ? outcome::missing : outcome::returns;
}

TEST(Filter, AllowsWhatEachStageNeedsAndTrapsTheRest) {
    for (const row &r : rows) EXPECT_EQ(tryrow(r), r.expected) << r.what;
}

TEST(Filter, IsMadeForThisProcessorAndFitsTheKernel) {
    for (const host::filterstage stage : {loading, serving}) {
        // The program is only measured here, not installed, so any process number will do.
        const host::filterprogram program = host::makefilter(stage, channel, 1234);
        ASSERT_FALSE(program.empty());
        // One BPF instruction takes 8 bytes, and the kernel accepts at most 4096 of them in a
        // program.
        EXPECT_EQ(program.size() % 8, 0u);
        EXPECT_LE(program.size() / 8, 4096u);
    }
}

}  // namespace
