// The module's process on Linux: this program started afresh with
// posix_spawn and processoption, with an empty environment and no
// descriptor but three: its end of a Unix socket (the channel), a memfd
// (the shared memory) and the module file. Before it maps the module it
// becomes unprivileged (as root: uid and gid 65534, no groups, no
// capability, the bounding set emptied), not dumpable, with no core, no
// file to write, a bounded address space, no new privileges and its
// parent's death as its own; it loads the system's libraries the module
// names, then puts itself under its one system-call filter, whose listener
// it hands to the host on the channel. The host's broker, a thread of the
// host, answers what the filter hands over: every open while the module
// loads with a descriptor of the file the host opened and checked (never
// reading the path asked for), and a thread while the jobs have asked for
// more; an open after loading, or a thread more, ends the process.
//
// Where the program cannot be started (qemu-user without a binfmt entry:
// the child ends with status 127 before it writes a byte), a copy of the
// host made by fork takes its place, under the same steps.
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/seccomp.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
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
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <dlfcn.h>

#include "hostlib/module/filter.h"
#include "hostlib/module/loader.h"
#include "hostlib/module/process.h"
#include "hostlib/module/trial.h"
#include "hostlib/system/guard.h"
#include "hostlib/system/platform.h"

namespace kuznechik::host {

namespace {

// What the child finds itself under, in its hello's value 2.
constexpr std::uint64_t underfilter = 1, unprivileged = 2, limited = 4;

// The descriptors the child holds: the two its command line names, the
// module file the host sends, and a spare copy of that, which the
// loader's open is answered with (and closes).
constexpr int childchannel = 3, childmemory = 4, childfile = 5, childspare = 6;

// Why the child runs without its filter, in its first message.
enum class nofilter : std::uint8_t { refused = 1, sanitizer, processor };

// The jobs' maker, for the child's serving loop: set before the child's
// steps, in the program and in a copy made by fork alike.
jobmaker childjobs = nullptr;

// The shared memory a copy made by fork inherits mapped; null in the
// program, which maps its memfd.
std::uint8_t *inheritedmemory = nullptr;

// The length of the channel's first message.
constexpr std::size_t firstbytes = 8;

// The user the module's process runs as when the host runs as root.
constexpr uid_t nobody = 65534;

// ---------------------------------------------------------------- both sides

// Writes all of data: the host with send, so that a child gone is an error
// and no SIGPIPE; the child with write, which its filter allows on the
// channel.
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
// limit); false at the end of the stream, on an error or when time is up
// (timedout then set). The host reads with no control buffer: any
// descriptor the child sent along is closed by the system.
bool readall(int fd, void *data, std::size_t length, long long deadline, bool *timedout = nullptr) {
    char *bytes = static_cast<char *>(data);
    while (length > 0) {
        if (deadline >= 0) {
            pollfd watched{fd, POLLIN, 0};
            const long long left = deadline - milliseconds();
            if (left <= 0 || poll(&watched, 1, static_cast<int>(left)) == 0) {
                if (timedout != nullptr) *timedout = true;
                return false;
            }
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

// Waits for pid, killing it first when it has not ended by the deadline,
// on the process's descriptor where the system gives one, else in short
// naps.
void reap(pid_t pid, int process, long long deadline, processend &end) {
    int state = 0;
    pid_t got = 0;
    while ((got = waitpid(pid, &state, WNOHANG)) == 0 && milliseconds() < deadline) {
        pollfd watched{process, POLLIN, 0};
        const long long left = deadline - milliseconds();
        if (process < 0 || poll(&watched, 1, static_cast<int>(std::max(left, 0LL))) < 0) {
            timespec pause{0, 200000};
            nanosleep(&pause, nullptr);
        }
    }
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

// The host's broker: a thread that takes the filter's listener from the
// channel's first message, then answers every call the filter hands over
// until the child is gone. It opens nothing the child names: an open while
// the module loads gets the module file the host checked, read-only; any
// other open, and a thread past what the jobs asked for, is refused and
// ends the child, with the reason kept for the host's line.
class broker {
public:
    // Starts the broker's thread; where the system refuses one (a limit
    // on the user's processes), the broker answers on the host's own
    // thread while it reads the trial (answerwaiting), and once the
    // verdict is read lets go of the listener, so that every later open
    // and thread of the child fails (ENOSYS).
    broker(int channel, int process, const control *shared) : channel(channel), process(process), shared(shared) {
        // The buffers of a call and its answer, as large as this kernel's,
        // and the name of the module file in /proc: made here, so that the
        // thread's first answer allocates nothing (its first allocation
        // made an arena of the C library's, 0.05 ms on the path to the
        // module's load).
        seccomp_notif_sizes sizes{};
        if (syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) sizes = {};
        request.resize((std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)) + 7) / 8);
        response.resize((std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)) + 7) / 8);
        refused.reserve(128);
        stopper = eventfd(0, EFD_CLOEXEC);
        try {
            thread = std::thread([this] { run(); });
        } catch (const std::exception &) {  // system_error, or bad_alloc
            alone = true;
        }
    }
    broker(const broker &) = delete;
    broker &operator=(const broker &) = delete;
    ~broker() {
        const std::uint64_t one = 1;
        if (stopper >= 0 && write(stopper, &one, sizeof one) < 0) {
        }
        if (thread.joinable()) thread.join();
        if (stopper >= 0) close(stopper);
        if (listener >= 0) close(listener);
    }

    // Waits until the first message was read: then the channel is the
    // host's. What confines the child (underfilter and the rest), and why
    // it runs without its filter.
    std::uint64_t awaitfirst(std::string &why) {
        if (alone && !first) takelistener();
        std::unique_lock<std::mutex> held(lock);
        changed.wait(held, [this] { return first; });
        why = reason;
        return confinement;
    }

    // Where the host's own thread answers: the listener to watch while it
    // waits, and one answer once it is readable; -1 and nothing to do when
    // the broker has a thread of its own.
    int waiting() const { return alone ? listener : -1; }
    void answerwaiting() {
        if (alone && listener >= 0) answerone();
    }

    // The module file, the host's own descriptor of it, given before the
    // child gets it (and so before any open the broker answers).
    void givefile(int fd) {
        ownname = "/proc/self/fd/" + std::to_string(fd);
        file.store(fd, std::memory_order_release);
    }

    // The trial's verdict is read: every open from now on is refused.
    void endloading() {
        loading.store(false);
        if (!alone || listener < 0) return;
        close(listener);
        listener = -1;
    }
    // The jobs ask for more threads.
    void admit(std::uint64_t threads) { allowance.fetch_add(threads); }
    // What the child was refused and ended for; empty for nothing.
    std::string refusal() {
        std::lock_guard<std::mutex> held(lock);
        return refused;
    }

private:
    void run() {
        takelistener();
        if (listener >= 0) serve();
    }

    void publish(int fd, std::uint64_t bits, const std::string &why) {
        std::lock_guard<std::mutex> held(lock);
        listener = fd;
        confinement = bits;
        reason = why;
        first = true;
        changed.notify_all();
    }

    // The first message, sent before any of the module's code runs: 'F'
    // with the listener attached, or 'U'; then what confines the child
    // (underfilter and the rest), why it has no filter, and the system's
    // error number.
    void takelistener() {
        pollfd watched[2] = {{channel, POLLIN, 0}, {stopper, POLLIN, 0}};
        if (lookthenpoll(watched, static_cast<int>(trialseconds) * 1000) <= 0 || watched[1].revents != 0)
            return publish(-1, 0, "");
        char letter = 0;
        iovec part{&letter, 1};
        alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))];
        msghdr m{};
        m.msg_iov = &part;
        m.msg_iovlen = 1;
        m.msg_control = space;
        m.msg_controllen = sizeof space;
        ssize_t got;
        while ((got = recvmsg(channel, &m, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
        }
        int fd = -1;
        for (cmsghdr *c = got == 1 ? CMSG_FIRSTHDR(&m) : nullptr; c != nullptr; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
                std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
        std::uint8_t rest[firstbytes - 1] = {};
        if (got != 1 || !readall(channel, rest, sizeof rest, milliseconds() + trialseconds * 1000)) {
            if (fd >= 0) close(fd);
            return publish(-1, 0, "");
        }
        const std::uint64_t bits = rest[0] & (unprivileged | limited);
        if (letter == 'F' && fd >= 0) return publish(fd, bits | underfilter, "");
        if (fd >= 0) close(fd);
        std::int32_t number = 0;
        std::memcpy(&number, rest + 3, sizeof number);
        switch (static_cast<nofilter>(rest[1])) {
            case nofilter::refused:
                return publish(-1, bits, "the system refused it: " + errortext(number));
            case nofilter::sanitizer: return publish(-1, bits, "a sanitizer's build, whose runtime makes calls of its own");
            case nofilter::processor: return publish(-1, bits, "no filter is written for this processor");
        }
        publish(-1, bits, "");
    }

    // Polls the two descriptors of watched, looking without sleeping
    // first while the child starts: its first message and its opens while
    // it loads come within a millisecond or two of its start, and a thread
    // that sleeps in poll here took up to 1 ms to wake (an idle processor
    // of this virtual machine), the child's load waiting on it.
    int lookthenpoll(pollfd *watched, int milliseconds) {
        if (lookuntil == 0) lookuntil = millisecondsnow() + startlook;
        while (millisecondsnow() < lookuntil) {
            const int ready = poll(watched, 2, 0);
            if (ready != 0) return ready;
            sched_yield();
        }
        return poll(watched, 2, milliseconds);
    }
    static long long millisecondsnow() { return milliseconds(); }

    void serve() {
        for (;;) {
            pollfd watched[2] = {{listener, POLLIN, 0}, {stopper, POLLIN, 0}};
            if ((loading.load() ? lookthenpoll(watched, -1) : poll(watched, 2, -1)) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (watched[1].revents != 0 || (watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return;
            answerone();
        }
    }

    // Takes one handed-over call and answers it.
    void answerone() {
        std::fill(request.begin(), request.end(), 0);
        auto *call = reinterpret_cast<seccomp_notif *>(request.data());
        if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, call) != 0) return;
        std::fill(response.begin(), response.end(), 0);
        auto *answer = reinterpret_cast<seccomp_notif_resp *>(response.data());
        answer->id = call->id;
        if (isopencall(call->data.nr) && loadingnow()) {
            if (handfile(call->id)) return;
            answer->error = -EACCES;
        } else if (isopencall(call->data.nr)) {
            answer->error = -EACCES;
            refuse("the module tried a system call it may not make: " + systemcallname(call->data.nr) +
                   " (a file, once it was loaded)");
        } else if (isclonecall(call->data.nr) && takethread()) {
            answer->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        } else if (isclonecall(call->data.nr)) {
            answer->error = -EAGAIN;
            refuse("the module started more threads than the jobs asked for");
        } else {
            answer->error = -ENOSYS;
        }
        ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, answer);
    }

    // Whether the module is still loading: the trial's verdict is not read
    // and the child's record of its steps holds no step past loading. The
    // record lies in memory the module can write: a module that writes it
    // only ends its loading sooner, and one that does not only gets the
    // module file for its opens until the verdict.
    bool loadingnow() const {
        if (!loading.load()) return false;
        const std::string steps = recordedsteps(shared->trialsteps);
        return steps.find_first_not_of(std::string{trialstarted, 'L'}) == std::string::npos;
    }

    // Answers the open with a new descriptor of the module file, opened
    // again through this process's own descriptor (the same file, read
    // from its start, whatever its path names meanwhile), returned as the
    // call's result; false when the system refuses.
    bool handfile(std::uint64_t id) {
        const int held = file.load(std::memory_order_acquire);
        if (held < 0) return false;
        // The first open, the loader's, returns the child's own spare copy
        // of the module file (childspare, still at its start: the host
        // reads the file only with pread), a number and no descriptor to
        // install: one wake-up of the child instead of two.
        if (handed++ == 0) {
            seccomp_notif_resp answer{};
            answer.id = id;
            answer.val = childspare;
            return ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer) == 0 || errno == ENOENT;
        }
        const int fresh = open(ownname.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        seccomp_notif_addfd add{};
        add.id = id;
        add.flags = SECCOMP_ADDFD_FLAG_SEND;
        add.srcfd = static_cast<std::uint32_t>(fresh >= 0 ? fresh : held);
        add.newfd_flags = O_CLOEXEC;
        long given = ioctl(listener, SECCOMP_IOCTL_NOTIF_ADDFD, &add);
        if (given < 0 && errno == EINVAL) {  // before Linux 5.14: add, then answer
            add.flags = 0;
            given = ioctl(listener, SECCOMP_IOCTL_NOTIF_ADDFD, &add);
            if (given >= 0) {
                seccomp_notif_resp answer{};
                answer.id = id;
                answer.val = given;
                ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
            }
        }
        if (fresh >= 0) close(fresh);
        return given >= 0 || errno == ENOENT;  // ENOENT: the call was interrupted
    }

    bool takethread() {
        std::uint64_t left = allowance.load();
        while (left > 0 && !allowance.compare_exchange_weak(left, left - 1)) {
        }
        return left > 0;
    }

    void refuse(const std::string &why) {
        {
            std::lock_guard<std::mutex> held(lock);
            if (refused.empty()) refused = why;
        }
        if (process >= 0) syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0);
    }

    int channel, process;
    std::atomic<int> file{-1};
    const control *shared;
    int stopper = -1;
    int listener = -1;
    // How long the broker looks before it sleeps, from its start, in
    // milliseconds, and until when.
    static constexpr long long startlook = 3;
    long long lookuntil = 0;
    bool alone = false;  // no thread of its own: answers on the host's
    std::string ownname;  // the module file's name in /proc
    unsigned handed = 0;  // opens answered with the module file
    std::vector<std::uint64_t> request, response;  // a call and its answer, as large as the kernel's
    std::atomic<bool> loading{true};
    std::atomic<std::uint64_t> allowance{0};
    std::mutex lock;
    std::condition_variable changed;
    bool first = false;
    std::uint64_t confinement = 0;
    std::string reason, refused;
    std::thread thread;
};

// A child started and not yet judged: what its verdict needs, and what
// the child that serves then keeps.
struct launch {
    std::string path;
    bool forking = false;  // a copy made by fork, else the program
    bool started = false;
    std::string error;  // why it could not start
    pid_t pid = -1;
    int process = -1;  // its pidfd
    int channel = -1;
    int file = -1;  // the host's own descriptor of the module file
    std::uint8_t *shared = nullptr;
    std::uint64_t confinement = 0;  // underfilter and the rest, as the broker heard
    std::string why;                 // why it has no filter
    std::string forkreason;          // why a copy made by fork, not the program
    std::unique_ptr<broker> answers;
};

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

// Defined below: starts the child (the program, or a copy of this
// process, which then waits for its module file), hands it the held module
// file with the broker that answers it, both at once; its verdict.
void spawnchild(const std::string &program, launch &l);
void handmodule(const std::string &path, int held, launch &l);
void startonce(const std::string &path, const std::string &program, int held, launch &l);
bool judge(launch &l, message &hello, status &result, bool &again);

class linuxchild final : public childprocess {
public:
    linuxchild(launch &&l, const std::string &program) : started(std::move(l)), program(program) {}
    ~linuxchild() override {
        processend end;
        finish(end);
        release(started);
    }

    std::uint8_t *memory() override { return started.shared; }

    bool awaithello(message &reply, status &result) override {
        if (pending) {
            pending = false;
            bool again = false;
            bool passed = judge(started, hello, verdict, again);
            if (!passed && again) {
                // The program did not run: a copy of this process instead,
                // made once the first child's broker has ended.
                const int held = fcntl(started.file, F_DUPFD_CLOEXEC, 10);
                const std::string path = started.path;
                release(started);
                started = launch{};
                started.forking = true;
                started.forkreason = "this program could not be started again here";
                startonce(path, program, held, started);
                if (held >= 0) close(held);
                verdict = {};
                passed = judge(started, hello, verdict, again);
            }
            if (!passed) release(started);
            seen = started.confinement;
        }
        reply = hello;
        result = verdict;
        return verdict.ok();
    }

    bool send(const message &request, processend &end) override {
        if (started.pid <= 0) return end.ended = true, false;
        if (writeall(started.channel, &request, sizeof request, true)) return true;
        return collect(end);
    }

    bool receive(message &reply, processend &end) override {
        if (started.pid <= 0) return end.ended = true, false;
        const unsigned seconds = moduletimeout();
        bool timedout = false;
        const bool got = readall(started.channel, &reply, sizeof reply,
                                 seconds == 0 ? -1 : milliseconds() + 1000LL * seconds, &timedout);
        if (timedout) {
            end.silent = seconds;
            kill(started.pid, SIGKILL);
            return collect(end);
        }
        if (got && reply.what != operation::forbidden && reply.what != operation::crashed) return checkrest(end);
        if (got) end.report = reply;
        return collect(end);
    }

    void finish(processend &end) override {
        if (started.pid <= 0) return;
        if (pending) {
            // Never judged: its trial may still run, and nothing it says
            // matters any more.
            pending = false;
            kill(started.pid, SIGKILL);
            reap(started.pid, started.process, 0, end);
            release(started);
            return;
        }
        message reply;
        letgo();
        const bool answered = quitsent && readall(started.channel, &reply, sizeof reply, milliseconds() + 2000) &&
                              reply.what == operation::done && reply.sequence == 0;
        reap(started.pid, started.process, milliseconds() + 2000, end);
        started.pid = -1;
        noterefusal(end);
        if (!answered && end.broken.empty() && end.refused.empty() && !end.signaled && end.code == 0)
            end.broken = "no answer to quit";
    }

    void letgo() override {
        if (started.pid <= 0 || pending || asked) return;
        message quit;
        quit.what = operation::quit;
        asked = true;
        quitsent = writeall(started.channel, &quit, sizeof quit, true);
    }

    std::string confinement() const override {
        std::string text = (seen & underfilter) != 0
                               ? "system-call filter, opens by the host"
                               : "no system-call filter (" + (started.why.empty() ? "not installed" : started.why) + ")";
        text += (seen & unprivileged) != 0 ? ", unprivileged" : ", privileged";
        text += (seen & limited) != 0 ? ", limits" : ", no limits";
        if (started.forking) text += ", a copy of this process (" + started.forkreason + ")";
        return text + (confined() ? ": yes" : "");
    }

    bool confined() const override {
        return !started.forking &&
               (seen & (underfilter | unprivileged | limited)) == (underfilter | unprivileged | limited);
    }

    void admitthreads(std::uint64_t threads) override {
        if (threads == lastthreads || !started.answers) return;
        // The child's pool starts threads - 1 of its own for a pool of a
        // new size, its old ones ended.
        lastthreads = threads;
        started.answers->admit(threads > 0 ? threads - 1 : 0);
    }

private:
    // Nothing may follow a reply before the next request but a report of
    // the child's end: anything else makes it a reply of the wrong size
    // (the rest of a short one, or more bytes after it), and the child is
    // ended.
    bool checkrest(processend &end) {
        message next;
        const ssize_t waiting = recv(started.channel, &next, sizeof next, MSG_PEEK | MSG_DONTWAIT);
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
        while (readall(started.channel, rest, sizeof rest, deadline)) {
        }
        reap(started.pid, started.process, milliseconds() + 2000, end);
        started.pid = -1;
        noterefusal(end);
        return false;
    }

    void noterefusal(processend &end) {
        if (started.answers) end.refused = started.answers->refusal();
    }

    launch started;
    std::string program;
    bool pending = true;
    bool asked = false, quitsent = false;  // letgo asked it to end, and it was sent
    message hello;
    status verdict;
    std::uint64_t seen = 0;  // what confines it, as the broker heard
    std::uint64_t lastthreads = 1;

    friend bool judge(launch &l, message &hello, status &result, bool &again);
};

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

// Defined below, with the child's side.
[[noreturn]] void runchildside(int hostpid);

namespace {

// Starts the program afresh: no environment, every signal at its default
// and none blocked, a process group of its own (a terminal's signals go to
// the host, which ends this one), and its two descriptors placed, every
// other closed. posix_spawn, not a fork: in this virtual machine a fork
// of the host took 0.4 to 1 ms of the host's time to copy its page tables,
// where posix_spawn's child shares them until its exec (4 KiB seal 0.1 ms
// faster, info the same, 200 runs taking turns).
bool spawnprogram(const std::string &program, int channel, int memory, pid_t &pid, std::string &error) {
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
    char *arguments[] = {const_cast<char *>(program.c_str()), const_cast<char *>(processoption), unnamed,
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
bool forkcopy(int channel, int memory, std::uint8_t *mapped, pid_t &pid, std::string &error) {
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
    runchildside(static_cast<int>(host));
}

// Waits until channel is readable or the deadline passed, answering the
// broker's handed-over calls meanwhile where it has no thread of its own;
// false when time is up.
bool awaitreadable(int channel, broker &answers, long long deadline) {
    for (;;) {
        const long long left = deadline - milliseconds();
        pollfd watched[2] = {{channel, POLLIN, 0}, {answers.waiting(), POLLIN, 0}};
        if (left <= 0) return false;
        const int ready = poll(watched, watched[1].fd >= 0 ? 2 : 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) return true;
        if (ready > 0 && watched[1].fd >= 0 && (watched[1].revents & POLLIN) != 0) answers.answerwaiting();
        if (ready > 0 && watched[0].revents != 0) return true;
    }
}

// The trial's report up to its verdict: '+' and the hello, or '-' and a
// line; false when the child ended, broke off or took too long first.
bool readtrial(int channel, broker &answers, std::string &report, message &hello, bool &timedout) {
    const long long deadline = milliseconds() + trialseconds * 1000LL;
    char c = 0;
    while (report.size() < 4096) {
        if (!awaitreadable(channel, answers, deadline) || !readall(channel, &c, 1, deadline))
            return timedout = milliseconds() >= deadline, false;
        report += c;
        if (c == trialpassed) return readall(channel, &hello, sizeof hello, deadline) && hello.what == operation::hello;
        if (c == trialrefused) break;
    }
    while (readall(channel, &c, 1, deadline) && c != '\n' && report.size() < 4096) report += c;
    return false;
}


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
    if (l.shared == nullptr || ends[0] < 0 || ends[1] < 0)
        l.error = errno == ENOMEM ? "out of memory" : "no shared memory or channel: " + lasterror();
    if (l.error.empty())
        l.started = l.forking ? forkcopy(ends[1], memory, inherited ? l.shared : nullptr, l.pid, l.error)
                              : spawnprogram(program, ends[1], memory, l.pid, l.error);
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
    char letter = 'M';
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
    std::memcpy(CMSG_DATA(c), &l.file, sizeof l.file);
    if (l.file >= 0) l.answers->givefile(l.file);
    // A child gone meanwhile is judged as any: by its end.
    if (l.file >= 0) sendmsg(l.channel, &m, MSG_NOSIGNAL);
}

void startonce(const std::string &path, const std::string &program, int held, launch &l) {
    spawnchild(program, l);
    handmodule(path, held, l);
}

// A child started ahead, before its module is known (prestartmoduleprocess),
// for the program it runs.
std::unique_ptr<launch> ahead;
std::string aheadprogram;

// The verdict of the child that l started: true with its hello when its
// trial passed; else the child is reaped and the trial's verdict is in
// result. again: the program did not run at all (an emulator that runs
// this program but cannot start another: the child ended with status 127
// before it wrote a byte), so that a copy may try.
bool judge(launch &l, message &hello, status &result, bool &again) {
    trialend end;
    std::string refused;  // what the broker ended it for
    end.started = l.started;
    end.error = l.error;
    if (l.started) l.confinement = l.answers->awaitfirst(l.why);
    if (l.started && readtrial(l.channel, *l.answers, end.report, hello, end.timedout)) {
        l.answers->endloading();
        return true;
    }
    if (l.started) {
        l.answers->endloading();
        processend death;
        reap(l.pid, l.process, end.timedout ? 0 : milliseconds() + 2000, death);
        l.pid = -1;
        end.crashed = death.signaled;
        end.how = death.how;
        end.code = death.code;
        refused = l.answers->refusal();
    }
    // The steps the child recorded come before what it said on the channel.
    if (l.shared != nullptr) end.report.insert(0, recordedsteps(reinterpret_cast<const control *>(l.shared)->trialsteps));
    again = !l.forking && l.started && end.report.empty() && !end.crashed && end.code == 127;
    // As the tool says of any allocation that fails.
    result = l.error == "out of memory" ? failure(fault::systemerror, cause::resources, l.error) : judgetrial(l.path, end);
    if (!refused.empty()) result = failure(fault::badinput, cause::modulewrong, l.path + ": " + refused);
    if (result) result = failure(fault::badinput, cause::moduleended, l.path + ": the module's process ended after its trial");
    return false;
}

}  // namespace

void prestartchild(const std::string &program, jobmaker maker) {
    if (ahead || program.empty()) return;
    childjobs = maker;  // for a copy made by fork
    protectmemory();
    auto l = std::make_unique<launch>();
    spawnchild(program, *l);
    if (!l->started) {
        release(*l);
        return;
    }
    ahead = std::move(l);
    aheadprogram = program;
}

std::unique_ptr<childprocess> startchild(const std::string &path, const std::string &program, jobmaker maker,
                                         status &result) {
    childjobs = maker;  // for a copy made by fork
    // The file is opened once and checked here; the child loads what was
    // checked, through the descriptors the host gives it.
    protectmemory();
    const std::intptr_t held = holdcheckedmodule(path, result);
    if (held == nofile) return nullptr;
    launch l;
    if (ahead && aheadprogram == program) {
        l = std::move(*ahead);
        ahead.reset();
        handmodule(path, static_cast<int>(held), l);
    } else {
        startonce(path, program, static_cast<int>(held), l);
    }
    releasemodulefile(held);
    if (!l.started) {
        message hello;
        bool again = false;
        judge(l, hello, result, again);
        release(l);
        return nullptr;
    }
    auto child = std::make_unique<linuxchild>(std::move(l), program);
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

// Drops every capability, the bounding set too; as root, becomes the user
// and group nobody (65534) with no other group first. False when it stays
// privileged. A change of the process's credentials resets its parent's
// death signal and its dumpable flag, which are set after this.
bool dropprivileges() {
    if (geteuid() == 0 || getuid() == 0) {
        for (int capability = 0; capability < 64; ++capability)
            if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0 && errno == EINVAL) break;
        if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
            setresuid(nobody, nobody, nobody) != 0)
            return false;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {};
    syscall(SYS_capset, &header, none);
    __user_cap_data_struct held[2] = {};
    if (syscall(SYS_capget, &header, held) != 0) return false;
    for (const __user_cap_data_struct &d : held)
        if (d.effective != 0 || d.permitted != 0 || d.inheritable != 0) return false;
    return getuid() != 0 && geteuid() != 0;
}

// The limits: no core, no file to write, and an address space of the
// shared memory, 512 MiB and 16 MiB a processor (the threads' stacks and
// the allocator's arenas); false when one is refused. A sanitizer's
// runtime reserves terabytes of shadow memory: no address-space limit
// there.
bool setlimits() {
    const rlimit none{0, 0};
    bool set = setrlimit(RLIMIT_CORE, &none) == 0 && setrlimit(RLIMIT_FSIZE, &none) == 0;
#ifndef KUZNECHIK_SANITIZED
    cpu_set_t usable;
    const rlim_t processors =
        sched_getaffinity(0, sizeof usable, &usable) == 0 ? static_cast<rlim_t>(std::max(1, CPU_COUNT(&usable))) : 64;
    rlimit space{0, 0};
    getrlimit(RLIMIT_AS, &space);
    // Never above a limit the host was given (ulimit -v).
    const rlim_t bytes = std::min(space.rlim_max, sharedbytes + (rlim_t{512} << 20) + processors * (rlim_t{16} << 20));
    space = {bytes, bytes};
    set = set && setrlimit(RLIMIT_AS, &space) == 0;
#endif
    return set;
}

// Loads the system's libraries that the module names, before the filter,
// so that the module's own load opens nothing but itself: each a bare name
// the system's loader finds in the system's folders (the environment is
// empty). False with the loader's error for the first that cannot be
// loaded.
bool loaddependencies(std::string &error) {
    modulebytes bytes(childfile);
    std::vector<std::string> names;
    if (!bytes.measure(error) || !neededlibraries(bytes, names, error)) return false;
    for (const std::string &name : names) {
        if (dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD) != nullptr) continue;
        if (dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr) continue;
        const char *reason = dlerror();
        error = reason != nullptr ? reason : name + ": not found";
        return false;
    }
    return true;
}

// Installs the filter and hands its listener to the host in the channel's
// first message ('F' with the descriptor attached, or 'U'; what confines
// the process, confinement's bits; why there is no filter; the system's
// error number); whether it holds.
bool installfilter(int self, std::uint64_t confinement) {
    std::uint8_t first[firstbytes] = {'U', static_cast<std::uint8_t>(confinement), 0, 0, 0, 0, 0, 0};
    int listener = -1;
#ifdef KUZNECHIK_SANITIZED
    first[2] = static_cast<std::uint8_t>(nofilter::sanitizer);
    static_cast<void>(self);
#else
    const filterprogram program = makefilter(childchannel, self);
    listener = program.empty() ? -1 : loadfilter(program);
    const std::int32_t number = errno;
    first[2] = static_cast<std::uint8_t>(program.empty() ? nofilter::processor : nofilter::refused);
    std::memcpy(first + 4, &number, sizeof number);
#endif
    if (listener >= 0) first[0] = 'F';
    iovec part{first, 1};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &part;
    m.msg_iovlen = 1;
    if (listener >= 0) {
        m.msg_control = space;
        m.msg_controllen = sizeof space;
        cmsghdr *c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &listener, sizeof listener);
    }
    const bool sent = sendmsg(childchannel, &m, MSG_NOSIGNAL) == 1 &&
                      writeall(childchannel, first + 1, sizeof first - 1, false);
    if (listener >= 0) close(listener);
    if (!sent) _exit(1);
    return listener >= 0;
}

// Whether the filter and its listener can be installed here, as far as
// the system says before any is: a sanitizer's build never installs it,
// an emulator or an older kernel knows no user notification.
bool filteravailable() {
#ifdef KUZNECHIK_SANITIZED
    return false;
#else
    std::uint32_t action = SECCOMP_RET_USER_NOTIF;
    return syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == 0;
#endif
}

// A memfd holding the module file's bytes; -1 when the system refuses.
int copymodule() {
    const int copy = static_cast<int>(syscall(SYS_memfd_create, "kuznechik module file", MFD_CLOEXEC));
    if (copy < 0) return -1;
    unsigned char buffer[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t got = pread(childfile, buffer, sizeof buffer, at);
        if (got == 0) return copy;
        if (got < 0 || !writeall(copy, buffer, static_cast<std::size_t>(got), false)) break;
        at += got;
    }
    close(copy);
    return -1;
}

}  // namespace

// Waits for the module file, the host's first message ('M' with the
// descriptor attached), and places it; the process ends when the host is
// gone first.
void receivemodule() {
    char letter = 0;
    iovec part{&letter, 1};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))];
    msghdr m{};
    m.msg_iov = &part;
    m.msg_iovlen = 1;
    m.msg_control = space;
    m.msg_controllen = sizeof space;
    ssize_t got;
    while ((got = recvmsg(childchannel, &m, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    int fd = -1;
    for (cmsghdr *c = got == 1 ? CMSG_FIRSTHDR(&m) : nullptr; c != nullptr; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    if (letter != 'M' || fd < 0 || (fd != childfile && dup2(fd, childfile) != childfile)) _exit(0);
    if (fd != childfile) close(fd);
}

[[noreturn]] void runchildside(int hostpid) {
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
    reportfaultsto(reportcrash);
    on_exit(endnow, nullptr);
    serving.store(true);
    if (!sayhello(childchannel, shared, m, name, confinement)) _exit(0);
    _exit(serve(childchannel, shared, m, childjobs));
}

int servemoduleprocess(const std::vector<std::string> &arguments, jobmaker maker) {
    if (arguments.size() != 2) return 2;
    const std::string expected = std::to_string(childchannel) + "," + std::to_string(childmemory) + ",";
    const std::string &text = arguments[1];
    if (text.compare(0, expected.size(), expected) != 0) return 2;
    char *rest = nullptr;
    const long host = std::strtol(text.c_str() + expected.size(), &rest, 10);
    if (*rest != '\0' || host <= 1) return 2;
    for (const int fd : {childchannel, childmemory})
        if (fcntl(fd, F_GETFD) == -1) return 2;
    childjobs = maker;
    runchildside(static_cast<int>(host));
}

bool sendmessage(std::intptr_t channel, const message &m) {
    return writeall(static_cast<int>(channel), &m, sizeof m, false);
}

bool receivemessage(std::intptr_t channel, message &m) {
    return readall(static_cast<int>(channel), &m, sizeof m, -1);
}

}  // namespace kuznechik::host
