// The module's process on Linux, the child's side: from the program's
// start (servemoduleprocess) or a copy made by fork, it keeps only its own
// descriptors, takes the module file from the host, confines itself, sets
// the handlers that report a forbidden call or a crash on the channel,
// runs the trial and then serves.
#include "hostlib/module/process/childside_linux.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "hostlib/module/loader.h"
#include "hostlib/module/process/channel.h"
#include "hostlib/module/process/channel_linux.h"
#include "hostlib/module/process/child.h"
#include "hostlib/module/process/confine_linux.h"
#include "hostlib/module/process/launcher_linux.h"
#include "hostlib/module/process/serve.h"
#include "hostlib/module/process/slots.h"
#include "hostlib/module/trial.h"

namespace kuznechik::host {

jobmaker childjobs = nullptr;
std::uint8_t *inheritedmemory = nullptr;

namespace {

// What the child's handlers need: whether the trial is over (the report
// is then a message, else a line of the trial's), the path for that line,
// and the guards' ranges.
std::atomic<bool> serving{false};
char refusalprefix[8];
std::size_t refusallength = 0;
std::uintptr_t guards[3][2];

std::size_t formatnumber(char *text, std::uint64_t value) {
    char digits[24];
    std::size_t n = 0;
    do digits[n++] = static_cast<char>('0' + value % 10);
    while ((value /= 10) != 0);
    for (std::size_t i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    return n;
}

// A call the filter forbids: says which, then ends the process.
void onforbidden(int, siginfo_t *info, void *) {
    const auto number = static_cast<std::uint64_t>(info->si_syscall);
    if (serving.load()) {
        message report;
        report.what = operation::forbidden;
        report.value[0] = number;
        writeall(childchannel, &report, sizeof report, false);
    } else {
        char line[1100];
        std::memcpy(line, refusalprefix, refusallength);
        std::size_t length = refusallength + formatnumber(line + refusallength, number);
        line[length++] = '\n';
        writeall(childchannel, line, length, false);
    }
    _exit(125);
}

// A fault once it serves: says which signal and whether it touched a
// guard; the caller then dies of it (the handler is reset on delivery).
void reportcrash(int number, std::uintptr_t address) {
    message report;
    report.what = operation::crashed;
    report.value[0] = static_cast<std::uint64_t>(number);
    for (const auto &guard : guards)
        if (address >= guard[0] && address < guard[1]) report.value[1] = 1;
    if (isslotguard(address)) report.value[1] = 1;
    writeall(childchannel, &report, sizeof report, false);
}

void oncrash(int number, siginfo_t *info, void *) {
    if (serving.load()) reportcrash(number, reinterpret_cast<std::uintptr_t>(info->si_addr));
    raise(number);
}

void handle(int number, void (*handler)(int, siginfo_t *, void *), int flags) {
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | flags;
    sigfillset(&action.sa_mask);
    sigaction(number, &action, nullptr);
}

// Ends the process at once with the status exit was given: a module that
// calls exit from one of its threads must not run this program's exit
// handlers and destructors while the others still work.
void endnow(int code, void *) { _exit(code); }

// Maps the shared memory with its guards inaccessible.
std::uint8_t *mapshared() {
    void *shared = inheritedmemory != nullptr
                       ? inheritedmemory
                       : mmap(nullptr, sharedbytes, PROT_READ | PROT_WRITE, MAP_SHARED, childmemory, 0);
    if (shared == MAP_FAILED) return nullptr;
    auto *bytes = static_cast<std::uint8_t *>(shared);
    const std::size_t ends[3] = {blocksat + blockbytes, areaat(0) + areabytes, areaat(1) + areabytes};
    for (int i = 0; i < 3; ++i) {
        mprotect(bytes + ends[i], pagespan, PROT_NONE);
        guards[i][0] = reinterpret_cast<std::uintptr_t>(bytes + ends[i]);
        guards[i][1] = guards[i][0] + pagespan;
    }
    return bytes;
}
}  // namespace

// Waits for the module file, the host's first message ('M' with the
// descriptor attached), and places it; the process ends when the host is
// gone first.
void receivemodule() {
    char letter = 0;
    int fd = -1;
    receivewithdescriptor(childchannel, letter, fd);
    if (letter != 'M' || fd < 0 || (fd != childfile && dup2(fd, childfile) != childfile)) _exit(0);
    if (fd != childfile) close(fd);
}

[[noreturn]] void runchildside(int hostpid, bool trial) {
    // Only its own descriptors, whatever started this; the module file
    // comes from the host, which may have started this before it knew it.
    for (int fd = 0; fd < 3; ++fd) close(fd);
    syscall(SYS_close_range, childmemory + 1, ~0u, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != hostpid) _exit(1);
    receivemodule();
    // As root, a copy of the module the unprivileged process can open
    // again through /proc (a memfd, of mode 0777): for a system where the
    // filter is refused, the loader opens the module itself, with this
    // process's own rights, which may not read the file the host opened.
    const int rootcopy = geteuid() == 0 && !filteravailable() ? copymodule() : -1;
    std::uint64_t confinement = dropprivileges() ? unprivileged : 0;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != hostpid) _exit(1);
    prctl(PR_SET_DUMPABLE, 0);
    if (setlimits()) confinement |= limited;
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    std::uint8_t *shared = mapshared();
    if (shared == nullptr) _exit(1);
    recordsteps(&reinterpret_cast<control *>(shared)->trialsteps);
    // Every handler before the filter, which refuses to change them.
    const std::string prefix{trialrefused, refusedcall};
    refusallength = prefix.size();
    std::memcpy(refusalprefix, prefix.data(), refusallength);
    handle(SIGSYS, onforbidden, 0);
    watchguard(childchannel, 0, 0);
    for (const int number : {SIGILL, SIGFPE, SIGABRT, SIGTRAP}) handle(number, oncrash, SA_RESETHAND);
    // The C library's allocator asks the system for the processor count when
    // a thread makes an arena past the eighth, unless their number is set;
    // each arena holds 64 MiB of address space.
    mallopt(M_ARENA_MAX, 4);
    std::string missing;
    const bool loaded = loaddependencies(missing);
    if (dup2(childfile, childspare) != childspare) _exit(1);
    if (installfilter(getpid(), confinement)) confinement |= underfilter;
    int file = childfile;
    if ((confinement & underfilter) == 0 && rootcopy >= 0) file = rootcopy;
    else if (rootcopy >= 0) close(rootcopy);
    if (!loaded) {
        refusetrial(childchannel, refuseddependency, missing);
        _exit(1);
    }
    reportstep(childchannel, trialstarted);
    module m;
    std::string name;
    if (!passtrial("the module", file, childchannel, m, name)) _exit(1);
    const std::int32_t blockbits = m.getblocksize(), keybits = m.getkeysize();
    if (trial) {
        // Tried alone: the module unloaded, as a host that loads it will
        // unload it, and then the verdict.
        reportstep(childchannel, 'U');
        unloadmodule(m);
        sayhello(childchannel, shared, blockbits, keybits, name, confinement);
        _exit(0);
    }
    reportfaultsto(reportcrash);
    on_exit(endnow, nullptr);
    serving.store(true);
    if (!sayhello(childchannel, shared, blockbits, keybits, name, confinement)) _exit(0);
    _exit(serve(childchannel, shared, m, childjobs));
}

int runmodulechild(const std::vector<std::string> &arguments, jobmaker jobs, bool trial) {
    if (arguments.size() != 2) return 2;
    const std::string expected = std::to_string(childchannel) + "," + std::to_string(childmemory) + ",";
    const std::string &text = arguments[1];
    if (text.compare(0, expected.size(), expected) != 0) return 2;
    char *rest = nullptr;
    const long host = std::strtol(text.c_str() + expected.size(), &rest, 10);
    if (*rest != '\0' || host <= 1) return 2;
    for (const int fd : {childchannel, childmemory})
        if (fcntl(fd, F_GETFD) == -1) return 2;
    childjobs = jobs;
    runchildside(static_cast<int>(host), trial);
}

int runmoduleprocess(const std::vector<std::string> &arguments, jobmaker jobs) {
    return runmodulechild(arguments, jobs, false);
}

}  // namespace kuznechik::host
