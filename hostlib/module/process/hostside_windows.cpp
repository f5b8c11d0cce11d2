// The module's process on Windows, the host's side of the child: one
// start for the held module file (its channel, its shared memory, the
// launch, the job), the trial's verdict read before startchild returns,
// each request and its reply, its end, and what confines it.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hostlib/module/loader.h"
#include "hostlib/module/process/channel_windows.h"
#include "hostlib/module/process/child.h"
#include "hostlib/module/process/confine_windows.h"
#include "hostlib/module/process/launcher_windows.h"
#include "hostlib/module/trial.h"
#include "hostlib/system/platform.h"

namespace kuznechik::host {

namespace {

// The text of an exception code the system does not name.
std::string exceptionnumber(std::uint64_t code) {
    char text[32];
    std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
    return text;
}

// Waits at most milliseconds for the child to end, ends it if it has not,
// and says how it ended: a crash it reported, an exception's code, or
// its exit status.
void reap(HANDLE process, DWORD milliseconds, processend &end) {
    bool killed = false;
    if (WaitForSingleObject(process, milliseconds) != WAIT_OBJECT_0) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, INFINITE);
        killed = true;
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    end.ended = true;
    const bool reported = end.report.what == operation::crashed;
    const std::uint64_t exception = reported ? end.report.value[0] : code;
    end.signaled = killed || reported || code >= 0xC0000000;
    end.code = end.signaled ? 0 : static_cast<int>(code);
    if (killed && !reported) end.how = "killed";
    else if (end.signaled) end.how = signalname(static_cast<int>(exception));
    if (end.signaled && end.how.empty()) end.how = exceptionnumber(exception);
}

class windowschild final : public childprocess {
public:
    windowschild(const PROCESS_INFORMATION &started, HANDLE job, const hostchannel &channel, HANDLE mapping,
                 std::uint8_t *shared)
        : process(started.hProcess), job(job), channel(channel), mapping(mapping), shared(shared) {
        this->channel.process = process;
    }
    ~windowschild() override {
        processend end;
        finish(end);
        wipe(shared, controlbytes + blockbytes);
        UnmapViewOfFile(shared);
        CloseHandle(mapping);
        CloseHandle(channel.event);
        if (job != nullptr) CloseHandle(job);
    }

    // Judged before startchild returned: the hello is the one it read.
    bool awaithello(message &reply, status &result) override {
        reply = hello;
        result = {};
        return true;
    }

    std::uint8_t *memory() override { return shared; }

    bool send(const message &request, processend &end) override {
        if (process == nullptr) return end.ended = true, false;
        message copy = request;
        if (transfer(channel, &copy, sizeof copy, false, INFINITE)) return true;
        return collect(end);
    }

    bool receive(message &reply, processend &end) override {
        if (process == nullptr) return end.ended = true, false;
        const unsigned seconds = moduletimeout();
        const ULONGLONG began = GetTickCount64();
        const bool got = transfer(channel, &reply, sizeof reply, true, seconds == 0 ? INFINITE : seconds * 1000);
        if (!got && seconds != 0 && GetTickCount64() - began >= seconds * 1000ULL &&
            WaitForSingleObject(process, 0) != WAIT_OBJECT_0) {
            end.silent = seconds;
            TerminateProcess(process, 1);
        }
        if (got && reply.what != operation::forbidden && reply.what != operation::crashed) return true;
        if (got) end.report = reply;
        return collect(end);
    }

    void finish(processend &end) override {
        if (process == nullptr) return;
        message quit, reply;
        quit.what = operation::quit;
        const bool answered = transfer(channel, &quit, sizeof quit, false, 2000) &&
                              transfer(channel, &reply, sizeof reply, true, 2000) && reply.what == operation::done && reply.sequence == 0;
        reap(process, 2000, end);
        close();
        if (!answered && end.broken.empty() && !end.signaled && end.code == 0) end.broken = "no answer to quit";
    }

    // The job is what this system always gives; the token and the level,
    // which Wine accepts and does not grant, show in the words alone.
    bool confined() const override { return (seen & injob) != 0; }

    std::string confinement() const override {
        std::string text = "a process of its own";
        if (seen & injob) text += " in a job that ends with this process and allows no other process";
        if (seen & restrictedtoken) text += ", on a restricted token";
        if (seen & lowintegrity) text += ", at low integrity";
        return text;
    }

    message hello;
    std::uint64_t seen = 0;  // the hello's value 2

private:
    // The child is ending or broke off: reaps it; no reply.
    bool collect(processend &end) {
        reap(process, 2000, end);
        close();
        return false;
    }

    void close() {
        CloseHandle(channel.pipe);
        CloseHandle(process);
        process = nullptr;
    }

    HANDLE process;
    HANDLE job;
    hostchannel channel;
    HANDLE mapping;
    std::uint8_t *shared;
};

// The trial's report up to its verdict: '+' and the hello, or '-' and a
// line; false when the child ended, broke off or took too long first.
bool readtrial(const hostchannel &c, std::string &report, message &hello, bool &timedout) {
    ULONGLONG deadline = GetTickCount64() + startseconds * 1000ULL;
    const auto left = [&] {
        const ULONGLONG now = GetTickCount64();
        return now >= deadline ? DWORD{0} : static_cast<DWORD>(deadline - now);
    };
    char letter = 0;
    while (report.size() < 4096) {
        if (!transfer(c, &letter, 1, true, left())) return timedout = GetTickCount64() >= deadline, false;
        if (report.empty()) deadline = GetTickCount64() + trialseconds * 1000ULL;
        report += letter;
        if (letter == trialpassed)
            return transfer(c, &hello, sizeof hello, true, left()) && hello.what == operation::hello;
        if (letter == trialrefused) break;
    }
    while (transfer(c, &letter, 1, true, left()) && letter != '\n' && report.size() < 4096) report += letter;
    return false;
}

// Puts the started child in the job, lets it run and reads its trial; the
// child itself when it passed, else null with the verdict in result. A
// trial alone is judged when it has ended, and its child is never kept.
std::unique_ptr<childprocess> runchild(const std::string &path, PROCESS_INFORMATION &started, hostchannel &channel,
                                       HANDLE mapping, std::uint8_t *shared, bool trial, message &hello,
                                       status &result, bool &unstarted) {
    HANDLE job = makejob();
    if (job != nullptr && !AssignProcessToJobObject(job, started.hProcess)) {
        CloseHandle(job);
        job = nullptr;
    }
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    channel.process = started.hProcess;
    trialend end;
    end.started = true;
    const bool passed = readtrial(channel, end.report, hello, end.timedout);
    if (passed && !trial) {
        auto child = std::make_unique<windowschild>(started, job, channel, mapping, shared);
        child->hello = hello;
        child->seen = hello.value[2];
        return child;
    }
    // A trial alone must end of itself, with status 0, once it has
    // unloaded the module.
    processend death;
    reap(started.hProcess, end.timedout ? 0 : 2000, death);
    end.crashed = death.signaled;
    end.how = death.how;
    end.code = death.code;
    // Ended with status 1 before its first word: the system could not
    // complete the start (Wine, when it cannot map a new process).
    unstarted = end.report.empty() && !end.timedout && !end.crashed && end.code == 1;
    CloseHandle(started.hProcess);
    if (job != nullptr) CloseHandle(job);
    result = judgetrial(path, end);
    if (result && !trial) result = failure(fault::badinput, cause::moduleended, path + ": the module's process ended after its trial");
    return nullptr;
}

// One start of the child for the held, checked module file.
std::unique_ptr<childprocess> startheld(const std::string &path, const std::string &program, HANDLE held, bool trial,
                                        message &hello, status &result, bool &unstarted) {
    unstarted = false;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    handover given;
    hostchannel channel;
    const HANDLE self = GetCurrentProcess();
    const bool made = makechannel(channel, given.channel) &&
                      DuplicateHandle(self, held, self, &given.file, 0, TRUE, DUPLICATE_SAME_ACCESS);
    const std::uint64_t bytes = sharedbytes;
    HANDLE mapping = made ? CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE | SEC_COMMIT,
                                               static_cast<DWORD>(bytes >> 32), static_cast<DWORD>(bytes), nullptr)
                          : nullptr;
    given.mapping = mapping;
    auto *shared = mapping != nullptr
                       ? static_cast<std::uint8_t *>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sharedbytes))
                       : nullptr;
    PROCESS_INFORMATION started{};
    std::string error = shared == nullptr ? "no shared memory or channel: " + lasterror() : "";
    DWORD code = 0;
    const bool launched =
        error.empty() && launch(program, trial ? trialoption : processoption, path, given, started, error, code);
    if (!launched && code == ERROR_INTERNAL_ERROR) unstarted = true;
    for (const HANDLE h : {given.channel, given.file})
        if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (launched) {
        auto child = runchild(path, started, channel, mapping, shared, trial, hello, result, unstarted);
        if (child) return child;
    } else {
        trialend end;
        end.error = error;
        result = judgetrial(path, end);
    }
    if (shared != nullptr) UnmapViewOfFile(shared);
    for (const HANDLE h : {mapping, channel.event, channel.pipe})
        if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return nullptr;
}

}  // namespace

void prestartchild(const std::string &, jobmaker) {}

status tryinchild(const std::string &path, const std::string &program, std::intptr_t file) {
    status result;
    message hello;
    bool unstarted = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0 && !unstarted) break;
        startheld(path, program, reinterpret_cast<HANDLE>(file), true, hello, result, unstarted);
    }
    return result;
}

std::unique_ptr<childprocess> startchild(const std::string &path, const std::string &program, jobmaker,
                                         status &result) {
    // The file is opened once and checked here; the child loads what was
    // checked, through the handle it inherits.
    std::unique_ptr<childprocess> child;
    message hello;
    const std::intptr_t held = holdcheckedmodule(path, result);
    if (held == nofile) return child;
    // A start the system could not complete is tried once more: a real
    // loader can fail a start for its own reasons too, and Wine fails about
    // one in 7,000. The verdict is the second start's.
    bool unstarted = false;
    for (int attempt = 0; attempt < 2 && !child; ++attempt) {
        if (attempt > 0 && !unstarted) break;
        child = startheld(path, program, reinterpret_cast<HANDLE>(held), false, hello, result, unstarted);
    }
    releasemodulefile(held);
    return child;
}

std::string signalname(int number) {
    switch (static_cast<DWORD>(number)) {
        case EXCEPTION_ACCESS_VIOLATION: return "access violation";
        case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
        case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
        case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
        case EXCEPTION_IN_PAGE_ERROR: return "in-page error";
        case EXCEPTION_DATATYPE_MISALIGNMENT: return "misaligned access";
        case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
        case EXCEPTION_BREAKPOINT: return "breakpoint";
        case STATUS_STACK_BUFFER_OVERRUN: return "fast fail";
        default: return "";
    }
}

std::string systemcallname(std::uint64_t number) { return "number " + std::to_string(number); }

}  // namespace kuznechik::host
