// The module's process on Linux, the host's side of the child: its trial's
// verdict (the broker's first message, then the trial's report), each
// request and its reply, its end, and what confines it; starting it, ahead
// of its module or for it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hostlib/module/loader.h"
#include "hostlib/module/process/broker_linux.h"
#include "hostlib/module/process/channel_linux.h"
#include "hostlib/module/process/child.h"
#include "hostlib/module/process/childside_linux.h"
#include "hostlib/module/process/confine_linux.h"
#include "hostlib/module/process/launcher_linux.h"
#include "hostlib/module/trial.h"
#include "hostlib/system/platform.h"

namespace kuznechik::host {

namespace {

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
// line; false when the child ended, broke off or took too long first. Its
// trialseconds count from the child's first message (awaitfirst), which
// had startseconds: the steps' letters go to the shared memory here.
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
    result = l.outofmemory ? failure(fault::systemerror, cause::resources, l.error) : judgetrial(l.path, end);
    if (!refused.empty()) result = failure(fault::badinput, cause::modulewrong, l.path + ": " + refused);
    if (result) result = failure(fault::badinput, cause::moduleended, l.path + ": the module's process ended after its trial");
    return false;
}

// The end of a trial alone whose verdict passed: the child must end of
// itself, with status 0, once it has unloaded the module.
status endtrial(launch &l) {
    processend death;
    reap(l.pid, l.process, milliseconds() + 2000, death);
    l.pid = -1;
    trialend end;
    end.started = true;
    end.crashed = death.signaled;
    end.how = death.how;
    end.code = death.code;
    end.report = recordedsteps(reinterpret_cast<const control *>(l.shared)->trialsteps) + trialpassed;
    const std::string refused = l.answers->refusal();
    if (!refused.empty()) return failure(fault::badinput, cause::modulewrong, l.path + ": " + refused);
    return judgetrial(l.path, end);
}

}  // namespace

status tryinchild(const std::string &path, const std::string &program, std::intptr_t file) {
    status result;
    // Where the program did not run, a copy of this process made by fork
    // tries, as for the module's process.
    for (int attempt = 0; attempt < 2; ++attempt) {
        launch l;
        l.trial = true;
        l.forking = attempt > 0;
        startonce(path, program, static_cast<int>(file), l);
        message hello;
        bool again = false;
        result = {};
        if (judge(l, hello, result, again)) result = endtrial(l);
        release(l);
        if (!again) break;
    }
    return result;
}

void prestartchild(const std::string &program, jobmaker maker) {
    if (ahead != nullptr || program.empty()) return;
    childjobs = maker;  // for a copy made by fork
    protectmemory();
    auto l = std::make_unique<launch>();
    spawnchild(program, *l);
    if (!l->started) {
        release(*l);
        return;
    }
    ahead = l.release();
    aheadprogram = new std::string(program);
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
    if (ahead != nullptr && *aheadprogram == program) {
        l = std::move(*ahead);
        delete ahead;
        delete aheadprogram;
        ahead = nullptr;
        aheadprogram = nullptr;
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

}  // namespace kuznechik::host
