// The trial's system parts on Linux that run in the child: its watch on
// the page after the name and its faults' reports, and its writes on the
// channel; the program's own path. The child itself is the module's
// process's (process/launcher_linux.cpp), started for the trial alone.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <kuznechik/host/module.h>

#include "hostlib/module/trial.h"

namespace kuznechik::host {

namespace {

// The child's watch: its channel and the range of the guard page.
int watchchannel = -1;
std::atomic<std::uintptr_t> watchfirst{0};
std::atomic<std::uintptr_t> watchlast{0};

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

}  // namespace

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
