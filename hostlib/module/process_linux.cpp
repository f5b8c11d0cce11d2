// The module's process on Linux: a copy of this process made by fork, or
// the program started with posix_spawn, holding a Unix socket (the
// channel), a memfd (the shared memory, mapped, then closed) and the module
// file it loads through /proc/self/fd. Before any of the module's code
// runs it closes every other descriptor, becomes undumpable with no core,
// may gain no privilege, dies with its parent and puts itself under the
// loading filter; once the module is tried, under the serving filter.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hostlib/module/filter.h"
#include "hostlib/module/loader.h"
#include "hostlib/module/process.h"
#include "hostlib/module/trial.h"
#include "hostlib/system/guard.h"
#include "hostlib/system/platform.h"

extern char **environ;

namespace kuznechik::host {

namespace {

// ---------------------------------------------------------------- both sides

// Writes all of data: the host with send, so that a child gone is an error
// and no SIGPIPE; the child with write, the one call its filter allows.
bool writeall(int fd, const void *data, std::size_t length, bool host) {
    const char *bytes = static_cast<const char *>(data);
    while (length > 0) {
        const ssize_t n = host ? send(fd, bytes, length, MSG_NOSIGNAL) : write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

long long milliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads exactly length bytes, waiting at most until deadline (-1: no
// limit); false at the end of the stream, on an error or when time is up.
bool readall(int fd, void *data, std::size_t length, long long deadline) {
    char *bytes = static_cast<char *>(data);
    while (length > 0) {
        if (deadline >= 0) {
            pollfd watched{fd, POLLIN, 0};
            const long long left = deadline - milliseconds();
            if (left <= 0 || poll(&watched, 1, static_cast<int>(left)) == 0) return false;
        }
        const ssize_t n = read(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// ---------------------------------------------------------------- the host's side

// Waits for pid, killing it first when it has not ended by the deadline:
// on a descriptor of the process where the system gives one, else in short
// naps.
void reap(pid_t pid, long long deadline, processend &end) {
    int state = 0;
    pid_t got = 0;
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    while ((got = waitpid(pid, &state, WNOHANG)) == 0 && milliseconds() < deadline) {
        pollfd watched{process, POLLIN, 0};
        const long long left = deadline - milliseconds();
        if (process < 0 || poll(&watched, 1, static_cast<int>(std::max(left, 0LL))) < 0) {
            timespec pause{0, 200000};
            nanosleep(&pause, nullptr);
        }
    }
    if (process >= 0) close(process);
    if (got == 0) {
        kill(pid, SIGKILL);
        while (waitpid(pid, &state, 0) < 0 && errno == EINTR) {
        }
    }
    end.ended = true;
    end.signaled = WIFSIGNALED(state);
    if (end.signaled) end.how = signalname(WTERMSIG(state));
    if (end.signaled && end.how.empty()) end.how = "signal " + std::to_string(WTERMSIG(state));
    end.code = end.signaled ? 0 : WEXITSTATUS(state);
    // A crash the child reported names its own signal.
    if (end.report.what == operation::crashed) end.how = signalname(static_cast<int>(end.report.value[0]));
}

// Wipes the pages of the shared memory at bytes (length bytes, whole pages)
// that hold anything: a page never written has no page behind it and is
// left alone, where wiping it would only make one.
void wipewritten(std::uint8_t *bytes, std::size_t length) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((length + page - 1) / page);
    if (mincore(bytes, length, resident.data()) != 0) return wipe(bytes, length);
    for (std::size_t i = 0; i < resident.size(); ++i)
        if ((resident[i] & 1) != 0) wipe(bytes + i * page, std::min(page, length - i * page));
}

// A child started and not yet judged: what its verdict needs, and what
// the child that serves then keeps.
struct launch {
    std::string path;
    bool forking = false;  // a copy made by fork, else the program
    bool started = false;
    std::string error;  // why it could not start
    pid_t pid = -1;
    int channel = -1;
    void *shared = MAP_FAILED;
};

// Defined below: the verdict of the child that l started.
bool judge(launch &l, message &hello, status &result, bool &again);

class linuxchild final : public childprocess {
public:
    // A child whose trial is still running, judged by awaithello.
    explicit linuxchild(const launch &l) : started(l), pid(l.pid), channel(l.channel), pending(true) {}
    // A child judged already, which passed.
    linuxchild(const launch &l, const message &hello) : started(l), pid(l.pid), channel(l.channel), hello(hello) {
        settle();
    }
    ~linuxchild() override {
        processend end;
        finish(end);
        if (shared == nullptr) return;
        wipewritten(shared, controlbytes + blockbytes);
        munmap(shared, sharedbytes);
    }

    std::uint8_t *memory() override { return shared; }

    bool awaithello(message &reply, status &result) override {
        if (pending) {
            pending = false;
            bool again = false;
            if (!judge(started, hello, verdict, again)) pid = -1;
            if (verdict) settle();
        }
        reply = hello;
        result = verdict;
        return verdict.ok();
    }

    bool send(const message &request, processend &end) override {
        if (pid <= 0) return end.ended = true, false;
        if (writeall(channel, &request, sizeof request, true)) return true;
        return collect(end);
    }

    bool receive(message &reply, processend &end) override {
        if (pid <= 0) return end.ended = true, false;
        const bool got = readall(channel, &reply, sizeof reply, -1);
        if (got && reply.what != operation::forbidden && reply.what != operation::crashed) return checkrest(end);
        if (got) end.report = reply;
        return collect(end);
    }

private:
    // Nothing may follow a reply before the next request but a report of
    // the child's end: anything else makes it a reply of the wrong size
    // (the rest of a short one, or more bytes after it), and the child is
    // ended.
    bool checkrest(processend &end) {
        message next;
        const ssize_t waiting = recv(channel, &next, sizeof next, MSG_PEEK | MSG_DONTWAIT);
        if (waiting <= 0) return true;
        if (waiting == sizeof next && (next.what == operation::forbidden || next.what == operation::crashed)) {
            end.report = next;
            return collect(end);
        }
        end.broken = "a reply of the wrong size";
        finish(end);
        return false;
    }

    // The child is ending: reads what it still says (no reply), for two
    // seconds at most however much it says, and reaps it.
    bool collect(processend &end) {
        char rest[256];
        const long long deadline = milliseconds() + 2000;
        while (readall(channel, rest, sizeof rest, deadline)) {
        }
        close(channel);
        reap(pid, milliseconds() + 2000, end);
        pid = -1;
        return false;
    }

    // Takes the memory and the filter's state of a child that passed.
    void settle() {
        shared = static_cast<std::uint8_t *>(started.shared);
        filtered = hello.value[2] != 0;
    }

public:
    void finish(processend &end) override {
        if (pid <= 0) return;
        if (pending) {
            // Never judged: its trial may still run, and nothing it says
            // matters any more.
            pending = false;
            close(channel);
            reap(pid, 0, end);
            pid = -1;
            if (started.shared != MAP_FAILED) munmap(started.shared, sharedbytes);
            return;
        }
        message reply;
        letgo();
        const bool answered = quitsent && readall(channel, &reply, sizeof reply, milliseconds() + 2000) &&
                              reply.what == operation::done;
        close(channel);
        reap(pid, milliseconds() + 2000, end);
        if (!answered && end.broken.empty() && !end.signaled && end.code == 0) end.broken = "no answer to quit";
        pid = -1;
    }

    void letgo() override {
        if (pid <= 0 || pending || asked) return;
        message quit;
        quit.what = operation::quit;
        asked = true;
        quitsent = writeall(channel, &quit, sizeof quit, true);
    }

    std::string confinement() const override {
        return filtered ? "a process of its own under a system-call filter" : "a process of its own, with no system-call filter";
    }

private:
    launch started;
    pid_t pid;
    int channel;
    bool pending = false;
    bool asked = false, quitsent = false;  // letgo asked it to end, and it was sent
    message hello;
    status verdict;
    std::uint8_t *shared = nullptr;
    bool filtered = false;
};

// What the host gives the child: its end of the channel, the shared
// memory and the module file, each above the standard descriptors; a copy
// made by fork has the memory mapped already, a program a memfd.
struct handover {
    int channel = -1, memory = -1, file = -1;
    std::uint8_t *mapped = nullptr;
    std::string text() const {
        return std::to_string(channel) + "," + std::to_string(memory) + "," + std::to_string(file);
    }
};

int above(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

}  // namespace

// Defined below, with the child's side.
[[noreturn]] void runchildside(const std::string &path, const handover &given, pid_t host, jobmaker maker);

namespace {

// Starts the child: a copy of this process when it runs one thread (a
// copy of one with others might find a lock held for good), else program.
bool startprocess(const std::string &path, const std::string &program, const handover &given, jobmaker maker,
                  pid_t &pid, std::string &error) {
    if (given.mapped != nullptr) {
        const pid_t host = getpid();
        pid = fork();
        if (pid < 0) return error = "cannot start the module's process: " + lasterror(), false;
        if (pid == 0) runchildside(path, given, host, maker);
        return true;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    for (const int fd : {given.channel, given.memory, given.file})
        posix_spawn_file_actions_adddup2(&actions, fd, fd);  // stays open in the program
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const std::string text = given.text();
    char *arguments[] = {const_cast<char *>(program.c_str()), const_cast<char *>(processoption),
                         const_cast<char *>(path.c_str()), const_cast<char *>(text.c_str()), nullptr};
    const int result = posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) error = "cannot start " + program + ": " + errortext(result);
    return result == 0;
}

// The trial's report up to its verdict: '+' and the hello, or '-' and a
// line; false when the child ended, broke off or took too long first.
bool readtrial(int channel, std::string &report, message &hello, bool &timedout) {
    const long long deadline = milliseconds() + trialseconds * 1000LL;
    char c = 0;
    while (report.size() < 4096) {
        if (!readall(channel, &c, 1, deadline)) return timedout = milliseconds() >= deadline, false;
        report += c;
        if (c == trialpassed) return readall(channel, &hello, sizeof hello, deadline) && hello.what == operation::hello;
        if (c == trialrefused) break;
    }
    while (readall(channel, &c, 1, deadline) && c != '\n' && report.size() < 4096) report += c;
    return false;
}

// The system call named by number at the end of a refusal ("#257").
std::string namecall(std::string message) {
    const std::size_t at = message.rfind(": #");
    if (at == std::string::npos) return message;
    return message.substr(0, at + 2) + systemcallname(std::strtoull(message.c_str() + at + 3, nullptr, 10));
}

// The shared memory: for a copy made by fork, a shared mapping it inherits
// (which no limit on file sizes concerns); for a program, a memfd.
void *sharememory(bool forking, handover &given) {
    void *shared = MAP_FAILED;
    if (forking) {
        shared = mmap(nullptr, sharedbytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        given.mapped = shared != MAP_FAILED ? static_cast<std::uint8_t *>(shared) : nullptr;
        return shared;
    }
    given.memory = above(static_cast<int>(syscall(SYS_memfd_create, "kuznechik module", MFD_CLOEXEC)));
    if (given.memory >= 0 && ftruncate(given.memory, sharedbytes) == 0)
        shared = mmap(nullptr, sharedbytes, PROT_READ | PROT_WRITE, MAP_SHARED, given.memory, 0);
    return shared;
}

}  // namespace

namespace {

// Makes the two filters' programs for the child pid, whose channel is
// descriptor channel there, and sends them on the host's end, each after
// its length: the child loads the first before the module, the second once
// the module is tried, and makes neither itself. A build that cannot
// filter sends two empty ones.
void sendfilters(int hostend, int channel, pid_t pid) {
    for (const filterstage stage : {filterstage::loading, filterstage::serving}) {
        const filterprogram program = makefilter(stage, channel, static_cast<int>(pid));
        const auto length = static_cast<std::uint32_t>(program.size());
        if (!writeall(hostend, &length, sizeof length, true) || !writeall(hostend, program.data(), length, true)) return;
    }
}

// One start of the child, a copy made by fork or the program, up to the
// point where it runs: the child's verdict is read later, by judge.
void startonce(const std::string &path, const std::string &program, jobmaker maker, int held, launch &l) {
    handover given;
    given.file = fcntl(held, F_DUPFD_CLOEXEC, 3);
    int ends[2] = {-1, -1};
    l.path = path;
    l.shared = sharememory(l.forking, given);
    if (l.shared != MAP_FAILED && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
        ends[0] = above(ends[0]);
        given.channel = above(ends[1]);
    }
    l.channel = ends[0];
    if (given.file < 0 || l.shared == MAP_FAILED || ends[0] < 0 || given.channel < 0)
        l.error = errno == ENOMEM ? "out of memory" : "no shared memory or channel: " + lasterror();
    l.started = l.error.empty() && startprocess(path, program, given, maker, l.pid, l.error);
    if (l.started) sendfilters(l.channel, given.channel, l.pid);
    for (const int fd : {given.file, given.memory, given.channel})
        if (fd >= 0) close(fd);
}

// The verdict of the child that l started: true with its hello when its
// trial passed; else the child is reaped, l's resources released and the
// trial's verdict is in result. again: the program did not run at all (an
// emulator that runs this program but cannot start another: qemu-user
// without a binfmt entry, where the child ends with status 127 before it
// writes a byte) or got no memfd, so that a copy may try.
bool judge(launch &l, message &hello, status &result, bool &again) {
    trialend end;
    end.started = l.started;
    end.error = l.error;
    if (l.started && readtrial(l.channel, end.report, hello, end.timedout)) return true;
    if (l.channel >= 0) close(l.channel);
    l.channel = -1;
    if (l.started) {
        processend death;
        reap(l.pid, end.timedout ? 0 : milliseconds() + 2000, death);
        end.crashed = death.signaled;
        end.how = death.how;
        end.code = death.code;
    }
    // The steps a copy recorded come before what it said on the channel.
    if (l.forking && l.shared != MAP_FAILED)
        end.report.insert(0, recordedsteps(static_cast<const control *>(l.shared)->trialsteps));
    l.pid = -1;
    if (l.shared != MAP_FAILED) munmap(l.shared, sharedbytes);
    // A memfd can be refused where a mapping a copy inherits is not (past
    // the file size limit).
    again = !l.forking &&
            ((l.started && end.report.empty() && !end.crashed && end.code == 127) || l.shared == MAP_FAILED);
    l.shared = MAP_FAILED;
    // As the tool says of any allocation that fails.
    result = l.error == "out of memory" ? failure(fault::systemerror, cause::resources, l.error) : judgetrial(l.path, end);
    if (result) result = failure(fault::badinput, cause::moduleended, l.path + ": the module's process ended after its trial");
    result.message = namecall(result.message);
    return false;
}

}  // namespace

std::unique_ptr<childprocess> startchild(const std::string &path, const std::string &program, jobmaker maker,
                                         status &result) {
    // The file is opened once and checked here; the child loads what was
    // checked, through the descriptor it inherits.
    std::unique_ptr<childprocess> child;
    const std::intptr_t held = holdcheckedmodule(path, result);
    if (held == nofile) return child;
    // A copy is judged when the host first needs the module; the program
    // at once, since a copy may have to be tried after it.
    launch l;
    l.forking = onlythread();
    startonce(path, program, maker, static_cast<int>(held), l);
    if (l.forking) {
        child = std::make_unique<linuxchild>(l);
    } else {
        message hello;
        bool again = false;
        if (judge(l, hello, result, again)) {
            child = std::make_unique<linuxchild>(l, hello);
        } else if (again) {
            launch copy;
            copy.forking = true;
            startonce(path, program, maker, static_cast<int>(held), copy);
            child = std::make_unique<linuxchild>(copy);
        }
    }
    releasemodulefile(held);
    return child;
}

std::string signalname(int number) {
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
        case SIGINT: return "interrupt";
        case SIGQUIT: return "quit";
        case SIGHUP: return "hangup";
        default: return "";
    }
}

// ---------------------------------------------------------------- the child's side

namespace {

// What the child's handlers need: the channel, whether the trial is over
// (the report is then a message, else a line of the trial's), the path
// for that line, and the guards' ranges.
int childchannel = -1;
std::atomic<bool> serving{false};
char refusalprefix[1024];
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

// A fault of the module's once it serves: says which signal and whether it
// touched a guard, then dies of it (the handler is reset on delivery).
void oncrash(int number, siginfo_t *info, void *) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    message report;
    report.what = operation::crashed;
    report.value[0] = static_cast<std::uint64_t>(number);
    for (const auto &guard : guards)
        if (address >= guard[0] && address < guard[1]) report.value[1] = 1;
    writeall(childchannel, &report, sizeof report, false);
    raise(number);
}

void handle(int number, void (*handler)(int, siginfo_t *, void *), int flags) {
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | flags;
    sigfillset(&action.sa_mask);
    sigaction(number, &action, nullptr);
}

// Closes every descriptor but those given, the standard ones included.
void closeothers(const handover &given) {
    int keep[3] = {given.channel, given.memory, given.file};
    std::sort(keep, keep + 3);
    unsigned first = 0;
    for (const int fd : keep) {
        if (fd < 0) continue;
        if (static_cast<unsigned>(fd) > first) syscall(SYS_close_range, first, static_cast<unsigned>(fd) - 1, 0);
        first = static_cast<unsigned>(fd) + 1;
    }
    syscall(SYS_close_range, first, ~0u, 0);
}

// The next filter's program, as the host sent it; the process ends when
// the host is gone or sent what is no program.
filterprogram receivefilter(int channel) {
    std::uint32_t length = 0;
    if (!readall(channel, &length, sizeof length, -1) || length > 65536) _exit(1);
    filterprogram program(length);
    if (!readall(channel, program.data(), length, -1)) _exit(1);
    return program;
}

// Everything before the module's code runs; whether the filter holds.
bool confine(const std::string &path, const handover &given, pid_t parent) {
    for (int number = 1; number < NSIG; ++number) signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    closeothers(given);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    setpgid(0, 0);  // a terminal's signals go to the host, which ends this
    prctl(PR_SET_DUMPABLE, 0);
    const rlimit nocore{0, 0};
    setrlimit(RLIMIT_CORE, &nocore);
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    childchannel = given.channel;
    const std::string prefix = "-" + path.substr(0, 900) + ": the module tried a system call it may not make: #";
    refusallength = prefix.size();
    std::memcpy(refusalprefix, prefix.data(), refusallength);
    handle(SIGSYS, onforbidden, 0);
    return loadfilter(receivefilter(given.channel));
}

// Ends the process at once with the status exit was given: a module that
// calls exit from one of its threads must not run this program's exit
// handlers and destructors while the others still work.
void endnow(int code, void *) { _exit(code); }

// Maps the shared memory, unless it is mapped already, with its guards
// inaccessible; closes its memfd.
std::uint8_t *mapshared(const handover &given) {
    void *shared = given.mapped;
    if (shared == nullptr) {
        shared = mmap(nullptr, sharedbytes, PROT_READ | PROT_WRITE, MAP_SHARED, given.memory, 0);
        close(given.memory);
    }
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

[[noreturn]] void runchildside(const std::string &path, const handover &given, pid_t host, jobmaker maker) {
    forgetjobs();
    const bool filtered = confine(path, given, host);
    watchguard(given.channel, 0, 0);
    if (given.mapped != nullptr) recordsteps(&reinterpret_cast<control *>(given.mapped)->trialsteps);
    reportstep(given.channel, trialstarted);
    module m;
    std::string name;
    if (!passtrial(path, given.file, given.channel, m, name)) _exit(1);
    recordsteps(nullptr);
    close(given.file);
    std::uint8_t *shared = mapshared(given);
    if (shared == nullptr) _exit(1);
    for (const int number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP}) handle(number, oncrash, SA_RESETHAND);
    // The C library's allocator asks the system for the processor count when
    // a thread makes an arena past the eighth, unless their number is set.
    mallopt(M_ARENA_MAX, 64);
    on_exit(endnow, nullptr);
    serving.store(true);
    // Read whether or not it is loaded: the requests follow it.
    const filterprogram tighter = receivefilter(given.channel);
    const bool tightened = filtered && loadfilter(tighter);
    if (!sayhello(given.channel, shared, m, name, tightened ? 1 : 0)) _exit(0);
    _exit(serve(given.channel, shared, m, maker));
}

int servemoduleprocess(const std::vector<std::string> &arguments, jobmaker maker) {
    if (arguments.size() != 2) return 2;
    handover given;
    char *rest = nullptr;
    const char *text = arguments[1].c_str();
    given.channel = static_cast<int>(std::strtol(text, &rest, 10));
    if (*rest == ',') given.memory = static_cast<int>(std::strtol(rest + 1, &rest, 10));
    if (*rest == ',') given.file = static_cast<int>(std::strtol(rest + 1, &rest, 10));
    if (*rest != '\0' || given.channel < 3 || given.memory < 3 || given.file < 3) return 2;
    for (const int fd : {given.channel, given.memory, given.file})
        if (fcntl(fd, F_GETFD) == -1) return 2;
    runchildside(arguments[0], given, getppid(), maker);
}

bool sendmessage(std::intptr_t channel, const message &m) {
    return writeall(static_cast<int>(channel), &m, sizeof m, false);
}

bool receivemessage(std::intptr_t channel, message &m) {
    return readall(static_cast<int>(channel), &m, sizeof m, -1);
}

}  // namespace kuznechik::host
