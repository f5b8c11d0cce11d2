// The launcher of the module's process on Linux: its shared memory (a
// memfd sealed at its size), its channel (a Unix socket), the program
// started afresh with posix_spawn and processoption (trialoption for a
// trial alone), with an empty
// environment and no descriptor but its two, or a copy of this process made
// by fork where the program cannot start; then the module file handed over
// on the channel, with the broker that answers the child's filter.
#include "hostlib/module/process/launcher_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hostlib/module/process/channel_linux.h"
#include "hostlib/module/process/childside_linux.h"
#include "hostlib/module/process/protocol.h"
#include "hostlib/system/guard.h"
#include "hostlib/system/platform.h"

namespace kuznechik::host {

namespace {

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

// A descriptor moved past the three the child's will take, so that placing
// them (3, 4, 5) never overwrites another.
int placed(int fd) {
    if (fd < 0 || fd > 9) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return moved;
}

// The handover's text on the child's command line: its two descriptors
// and the host's process number, whose death it shares. The module file,
// its third, comes on the channel once the host has it.
std::string handovertext() {
    return std::to_string(childchannel) + "," + std::to_string(childmemory) + "," + std::to_string(getpid());
}

}  // namespace

void release(launch &l) {
    l.answers.reset();
    for (int *fd : {&l.channel, &l.process, &l.file}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    if (l.shared != nullptr) {
        wipewritten(l.shared, controlbytes + blockbytes);
        munmap(l.shared, sharedbytes);
    }
    l.shared = nullptr;
    l.pid = -1;
}

namespace {

// Starts the program afresh: no environment, every signal at its default
// and none blocked, a process group of its own (a terminal's signals go to
// the host, which ends this one), and its two descriptors placed, every
// other closed. posix_spawn, not a fork: in this virtual machine a fork
// of the host took 0.4 to 1 ms of the host's time to copy its page tables,
// where posix_spawn's child shares them until its exec (4 KiB seal 0.1 ms
// faster, info the same, 200 runs taking turns).
bool spawnprogram(const std::string &program, const char *option, int channel, int memory, pid_t &pid,
                  std::string &error) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addclose(&actions, fd);
    posix_spawn_file_actions_adddup2(&actions, channel, childchannel);
    posix_spawn_file_actions_adddup2(&actions, memory, childmemory);
    posix_spawn_file_actions_addclosefrom_np(&actions, childmemory + 1);
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    const std::string text = handovertext();
    char unnamed[] = "-";
    char *arguments[] = {const_cast<char *>(program.c_str()), const_cast<char *>(option), unnamed,
                         const_cast<char *>(text.c_str()), nullptr};
    char *environment[] = {nullptr};
    const int result = posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments, environment);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) error = "cannot start " + program + ": " + errortext(result);
    return result == 0;
}

// The copy of this process that stands in for the program: the channel,
// the memfd and the module file placed (or, past a limit on file sizes,
// the shared memory the mapping it inherits), the environment emptied,
// then the child's steps.
bool forkcopy(int channel, int memory, std::uint8_t *mapped, bool trial, pid_t &pid, std::string &error) {
    const pid_t host = getpid();
    pid = fork();
    if (pid < 0) return error = "cannot start the module's process: " + lasterror(), false;
    if (pid > 0) return true;
    forgetjobs();
    for (int number = 1; number < NSIG; ++number) signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setpgid(0, 0);
    if (dup2(channel, childchannel) < 0) _exit(1);
    if (mapped == nullptr && dup2(memory, childmemory) < 0) _exit(1);
    if (mapped != nullptr) close(childmemory);
    inheritedmemory = mapped;
    clearenv();
    runchildside(static_cast<int>(host), trial);
}

}  // namespace

// One start of the child, the program or a copy made by fork, up to the
// point where it runs: its verdict is read later, by judge. held is the
// host's descriptor of the checked module file, kept by the launch.
void spawnchild(const std::string &program, launch &l) {
    // The shared memory, sealed at its size: the child can neither shrink
    // it under this process's mapping nor grow it. A memfd is a file, which
    // a limit on file sizes may refuse: then a copy made by fork shares a
    // mapping it inherits.
    int memory = -1;
    void *shared = MAP_FAILED;
    bool inherited = false;  // a mapping the copy inherits, not a memfd
    memory = placed(static_cast<int>(syscall(SYS_memfd_create, "kuznechik module", MFD_CLOEXEC | MFD_ALLOW_SEALING)));
    const bool sized = memory >= 0 && ftruncate(memory, sharedbytes) == 0;
    if (!sized && errno == EFBIG) {
        close(memory);
        memory = -1;
        inherited = l.forking = true;
        l.forkreason = "the limit on file sizes refused its shared memory as a file";
        shared = mmap(nullptr, sharedbytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    } else if (sized && fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0) {
        shared = mmap(nullptr, sharedbytes, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
    }
    l.shared = shared == MAP_FAILED ? nullptr : static_cast<std::uint8_t *>(shared);
    int ends[2] = {-1, -1};
    if (l.shared != nullptr && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
        ends[0] = placed(ends[0]);
        ends[1] = placed(ends[1]);
    }
    l.channel = ends[0];
    if (l.shared == nullptr || ends[0] < 0 || ends[1] < 0) {
        l.outofmemory = errno == ENOMEM;
        l.error = l.outofmemory ? "out of memory" : "no shared memory or channel: " + lasterror();
    }
    if (l.error.empty())
        l.started = l.forking ? forkcopy(ends[1], memory, inherited ? l.shared : nullptr, l.trial, l.pid, l.error)
                              : spawnprogram(program, l.trial ? trialoption : processoption, ends[1], memory, l.pid,
                                             l.error);
    for (const int fd : {memory, ends[1]})
        if (fd >= 0) close(fd);
    if (!l.started) return;
    l.process = static_cast<int>(syscall(SYS_pidfd_open, l.pid, 0));
    // Started now, while the child starts: its thread is ready before the
    // module is even known.
    l.answers = std::make_unique<broker>(l.channel, l.process, reinterpret_cast<const control *>(l.shared));
}

void handmodule(const std::string &path, int held, launch &l) {
    l.path = path;
    l.file = fcntl(held, F_DUPFD_CLOEXEC, 10);
    if (!l.started) return;
    if (l.file >= 0) l.answers->givefile(l.file);
    // A child gone meanwhile is judged as any: by its end.
    if (l.file >= 0) sendwithdescriptor(l.channel, 'M', l.file);
}

void startonce(const std::string &path, const std::string &program, int held, launch &l) {
    spawnchild(program, l);
    handmodule(path, held, l);
}

launch *ahead = nullptr;
std::string *aheadprogram = nullptr;

}  // namespace kuznechik::host
