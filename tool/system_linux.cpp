// The tool's system facts on Linux and other POSIX systems.
#include <atomic>
#include <iterator>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>

#include "tool/system.h"

namespace kuznechik::tool {

namespace {

// The index ties the two arrays together: previous[i] keeps the action that interruptions[i] had
// before.
constexpr int interruptions[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::atomic<bool> *watchedline = nullptr;
struct sigaction previous[sizeof interruptions / sizeof interruptions[0]];

// Runs as a signal handler, so it uses write, which is allowed there, and not stdio, whose locks
// the interrupted code may hold.
void oninterrupt(int number, siginfo_t *info, void *context) {
    // The exchange reads and clears the flag in one step, so two signals close together give one
    // line end.
    if (watchedline != nullptr && watchedline->exchange(false)) {
        const ssize_t written = ::write(STDERR_FILENO, "\n", 1);
        (void)written;
    }
    for (std::size_t i = 0; i < std::size(interruptions); ++i) {
        if (interruptions[i] != number) continue;
        const struct sigaction &before = previous[i];
        // SA_SIGINFO tells which of the two handler fields was set.
        if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
            before.sa_sigaction(number, info, context);
        } else if (before.sa_handler != SIG_IGN && before.sa_handler != SIG_DFL && before.sa_handler != nullptr) {
            before.sa_handler(number);
        } else if (before.sa_handler == SIG_DFL) {
            // The signal is blocked while this handler runs, so the raised one takes effect on
            // return and the process ends by the signal itself. An ignored signal matches no
            // branch and stays without effect.
            signal(number, SIG_DFL);
            raise(number);
        }
    }
}

}  // namespace

void endlineoninterrupt(std::atomic<bool> &lineopen) {
    // Set before the handlers are installed, since a signal may come at once. lineopen must live
    // as long as they do. Call this once: a second call would save oninterrupt as its own
    // predecessor.
    watchedline = &lineopen;
    for (std::size_t i = 0; i < std::size(interruptions); ++i) {
        struct sigaction action {};
        action.sa_sigaction = oninterrupt;
        action.sa_flags = SA_SIGINFO;
        sigfillset(&action.sa_mask);
        sigaction(interruptions[i], &action, &previous[i]);
    }
}

long long filesize(const std::string &path) {
    struct stat facts;
    if (::stat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) return -1;
    return static_cast<long long>(facts.st_size);
}

bool standardoutputbroken() {
    struct stat facts;
    // A terminal or a regular file has no reader that can go away.
    if (fstat(STDOUT_FILENO, &facts) != 0 || !(S_ISFIFO(facts.st_mode) || S_ISSOCK(facts.st_mode))) return false;
    struct pollfd watched {};
    watched.fd = STDOUT_FILENO;
    watched.events = POLLOUT;
    // A timeout of 0 asks without waiting; poll reports POLLERR even though it is not among the
    // events requested.
    return poll(&watched, 1, 0) == 1 && (watched.revents & POLLERR) != 0;
}

void endasbrokenpipe() {
    // The default action comes back first, as raise would simply return if the signal were
    // ignored.
    signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
    _exit(128 + SIGPIPE);  // where the signal is blocked
}

bool stderristerminal() { return isatty(STDERR_FILENO) == 1; }

bool stdoutisterminal() { return isatty(STDOUT_FILENO) == 1; }

int permissionbits(const std::string &path) {
    struct stat facts;
    // The name - stands for a stream, not a file of that name. The mask drops the file type:
    // 0100644 gives 0644.
    if (path == "-" || stat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) return -1;
    return static_cast<int>(facts.st_mode & 07777);
}

void writestderr(const std::string &text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::string environmentvalue(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string installedmodule(const std::string &program) {
    const std::size_t slash = program.rfind('/');
    // Without a slash there is no folder to start from. /usr/bin/x gives
    // /usr/bin/../lib/libkuznechik.so, whether or not that file exists.
    if (slash == std::string::npos) return {};
    return program.substr(0, slash) + "/../lib/libkuznechik.so";
}

}  // namespace kuznechik::tool
