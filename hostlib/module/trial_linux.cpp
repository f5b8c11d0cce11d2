// The trial's system parts on POSIX systems (Linux): the child, a copy of
// this process made by fork or the program started with posix_spawn; its
// report on a pipe whose write end's number is its channel; the wait
// bounded with poll on the pipe and on a descriptor of the child process;
// and the child's watch on the page after the name.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <kuznechik/host/module.h>

#include "hostlib/system/guard.h"
#include "hostlib/system/platform.h"
#include "hostlib/module/loader.h"
#include "hostlib/module/trial.h"

extern char **environ;

namespace kuznechik::host {

namespace {

// The child's watch: its channel and the range of the guard page.
int watchchannel = -1;
std::atomic<std::uintptr_t> watchfirst{0};
std::atomic<std::uintptr_t> watchlast{0};

constexpr std::size_t largestreport = 4096;

// Where a fault is reported once the trial is over, when set.
std::atomic<void (*)(int, std::uintptr_t)> laterfaults{nullptr};

// The child's handler of SIGSEGV and SIGBUS: says when the fault lies in
// the watched range (or, once the trial is over, what laterfaults says),
// then dies of it: the handler is reset as the signal is delivered, with
// no call that the module's process's filter would refuse.
void onchildfault(int number, siginfo_t *info, void *) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (void (*const later)(int, std::uintptr_t) = laterfaults.load(); later != nullptr) {
        later(number, address);
    } else if (address >= watchfirst.load() && address < watchlast.load()) {
        const char letter = guardtouched;
        ssize_t ignored = write(watchchannel, &letter, 1);
        static_cast<void>(ignored);
    }
    raise(number);
}

const char *signaltext(int number) {
    switch (number) {
        case SIGSEGV: return "segmentation fault";
        case SIGBUS: return "bus error";
        case SIGILL: return "illegal instruction";
        case SIGABRT: return "abort";
        case SIGFPE: return "floating point exception";
        case SIGKILL: return "killed";
        case SIGTERM: return "terminated";
        case SIGSYS: return "bad system call";
        case SIGTRAP: return "trace trap";
        default: return nullptr;
    }
}

// A pipe whose ends are both past the standard descriptors, which the
// child's null device takes, and closed in any program started from here.
bool makepipe(int ends[2], std::string &error) {
    if (pipe2(ends, O_CLOEXEC) != 0) return error = "cannot make a pipe: " + lasterror(), false;
    for (int i = 0; i < 2; ++i) {
        if (ends[i] > 2) continue;
        const int moved = fcntl(ends[i], F_DUPFD_CLOEXEC, 3);
        close(ends[i]);
        ends[i] = moved;
    }
    if (ends[0] >= 0 && ends[1] >= 0) return true;
    error = "cannot make a pipe: " + lasterror();
    for (int i = 0; i < 2; ++i)
        if (ends[i] >= 0) close(ends[i]);
    return false;
}

// Starts program trialoption path channel[,file], with the null device for
// its standard streams, the channel and the module file open, every signal
// at its default action and none blocked, so that no handler of this
// process acts in the child.
bool spawnchild(const std::string &program, const std::string &path, int channel, std::intptr_t file, pid_t &pid,
                std::string &error) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // A descriptor duplicated onto itself stays open in the new program.
    posix_spawn_file_actions_adddup2(&actions, channel, channel);
    if (file != nofile) posix_spawn_file_actions_adddup2(&actions, static_cast<int>(file), static_cast<int>(file));
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::string channeltext = std::to_string(channel);
    if (file != nofile) channeltext.append(1, ',').append(std::to_string(file));
    char *arguments[] = {const_cast<char *>(program.c_str()), const_cast<char *>(trialoption),
                         const_cast<char *>(path.c_str()), const_cast<char *>(channeltext.c_str()), nullptr};
    const int result = posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) error = "cannot start " + program + ": " + errortext(result);
    return result == 0;
}

// The trial in a copy of this process, with its handlers reset, its
// output on the null device and no job or temporary of the parent's
// registered (the parent's exit handler stays, and must find none). Only
// for a process of one thread: a copy of one with others might find a lock
// held for good. Kept for speed, and under an emulator that runs this
// program but cannot start another (qemu-user without a binfmt entry, where
// a spawned child ends with status 127 before it writes a byte).
bool forkchild(const std::string &path, int channel, int other, std::intptr_t file, pid_t &pid, std::string &error) {
    pid = fork();
    if (pid < 0) return error = "cannot start the trial: " + lasterror(), false;
    if (pid > 0) return true;
    close(other);
    forgetjobs();
    for (int number = 1; number < NSIG; ++number) signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = open("/dev/null", O_RDWR);
    for (int descriptor = 0; descriptor < 3; ++descriptor) dup2(null, descriptor);
    if (null > 2) close(null);
    _exit(runtrialsteps(path, channel, file));
}

long long milliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads what the pipe holds now; false once it is closed.
bool drain(int pipe, std::string &report) {
    char chunk[512];
    for (;;) {
        const ssize_t got = read(pipe, chunk, sizeof chunk);
        if (got > 0 && report.size() < largestreport) report.append(chunk, static_cast<std::size_t>(got));
        if (got > 0) continue;
        return got < 0 && (errno == EAGAIN || errno == EINTR);
    }
}

// Waits until the child has ended (its process descriptor, where the system
// gives one, is readable; else its pipe is closed) or the time is up, and
// keeps what it wrote; true if the child ended in time.
bool awaitchild(pid_t pid, int pipe, std::string &report) {
    const long long deadline = milliseconds() + trialseconds * 1000LL;
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    fcntl(pipe, F_SETFL, O_NONBLOCK);
    bool open = true, ended = false;
    while (!ended) {
        const long long left = deadline - milliseconds();
        if (left <= 0) break;
        if (!open && process < 0) ended = true;
        if (ended) break;
        pollfd watched[2];
        nfds_t count = 0;
        if (open) watched[count++] = pollfd{pipe, POLLIN, 0};
        if (process >= 0) watched[count++] = pollfd{process, POLLIN, 0};
        if (poll(watched, count, static_cast<int>(left)) < 0 && errno != EINTR) break;
        if (open && watched[0].revents != 0) open = drain(pipe, report);
        // Once the child has ended, what it wrote is in the pipe.
        ended = process >= 0 && watched[count - 1].revents != 0;
        if (ended && open) drain(pipe, report);
    }
    if (process >= 0) close(process);
    return ended;
}

// The open descriptor, past the standard ones, that text names.
bool opendescriptor(const std::string &text, std::intptr_t &descriptor) {
    char *rest = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &rest, 10);
    if (text.empty() || *rest != '\0' || errno != 0 || value < 3 || value > 1 << 20) return false;
    descriptor = value;
    return fcntl(static_cast<int>(value), F_GETFD) != -1;
}

void reap(pid_t pid, bool intime, trialend &end) {
    if (!intime) {
        kill(pid, SIGKILL);
        end.timedout = true;
    }
    int state = 0;
    while (waitpid(pid, &state, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(state)) {
        end.crashed = true;
        const char *text = signaltext(WTERMSIG(state));
        end.how = text != nullptr ? text : "signal " + std::to_string(WTERMSIG(state));
    } else {
        end.code = WEXITSTATUS(state);
    }
}

}  // namespace

bool onlythread() {
    const int status = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (status < 0) return false;
    char text[4096];
    const ssize_t got = read(status, text, sizeof text - 1);
    close(status);
    if (got <= 0) return false;
    text[got] = '\0';
    const char *threads = std::strstr(text, "\nThreads:");
    return threads != nullptr && std::strtol(threads + 9, nullptr, 10) == 1;
}

bool openchannel(const std::string &text, std::intptr_t &channel, std::intptr_t &file) {
    const std::size_t comma = text.find(',');
    file = nofile;
    return opendescriptor(text.substr(0, comma), channel) &&
           (comma == std::string::npos || opendescriptor(text.substr(comma + 1), file));
}

bool sendtochannel(std::intptr_t channel, const char *data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = write(static_cast<int>(channel), data, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

void watchguard(std::intptr_t channel, std::uintptr_t first, std::uintptr_t last) {
    if (watchchannel < 0) {
        watchchannel = static_cast<int>(channel);
        struct sigaction action {};
        action.sa_sigaction = onchildfault;
        action.sa_flags = SA_SIGINFO | SA_RESETHAND;
        sigfillset(&action.sa_mask);
        sigaction(SIGSEGV, &action, nullptr);
        sigaction(SIGBUS, &action, nullptr);
    }
    watchfirst.store(first);
    watchlast.store(last);
}

void reportfaultsto(void (*handler)(int number, std::uintptr_t address)) { laterfaults.store(handler); }

void runchild(const std::string &program, const std::string &path, std::intptr_t file, trialend &end) {
    // A process of one thread tries its module in a copy of itself: 0.9 ms
    // a trial, where starting the program takes 2.3 to 2.9 ms, nearly all of
    // it the dynamic linking of a C++ program (g++ 12, x86-64 Linux, the
    // tool as the program, 1000 trials of the built module on a loaded
    // machine). Another process starts program, as it must.
    for (int attempt = onlythread() ? 1 : 0; attempt < 2; ++attempt) {
        end = trialend{};
        int ends[2];
        if (!makepipe(ends, end.error)) return;
        pid_t pid = 0;
        end.started = attempt == 0 ? spawnchild(program, path, ends[1], file, pid, end.error)
                                   : forkchild(path, ends[1], ends[0], file, pid, end.error);
        close(ends[1]);
        if (end.started) reap(pid, awaitchild(pid, ends[0], end.report), end);
        close(ends[0]);
        // A child that never wrote and ended with 127 did not run the program.
        if (!end.started || !end.report.empty() || end.crashed || end.code != 127) return;
    }
}

std::string executablepath() {
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) return {};
        if (static_cast<std::size_t>(length) < path.size()) return path.substr(0, static_cast<std::size_t>(length));
        path.resize(path.size() * 2);
    }
}

}  // namespace kuznechik::host
