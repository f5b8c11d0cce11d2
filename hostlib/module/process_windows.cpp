// The module's process on Windows: this program started again with
// processoption, suspended, put in a job object that ends it when this
// process goes and lets it start no process, then resumed. It inherits its
// end of a duplex pipe (the channel), a pagefile-backed mapping (the shared
// memory) and the module file it loads, and nothing else: no standard
// handles. Where the system grants them it runs on a restricted token at
// low integrity. Its trial's report, then the messages, cross the channel;
// a crash of the module's is reported on it before the process ends.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hostlib/module/loader.h"
#include "hostlib/module/process.h"
#include "hostlib/module/trial.h"
#include "hostlib/system/platform.h"

namespace kuznechik::host {

namespace {

// What the child finds itself under, in its hello's value 2.
constexpr std::uint64_t injob = 1, restrictedtoken = 2, lowintegrity = 4;

// The host's end of the channel: the pipe, an event for its overlapped
// operations, and the process whose end also ends a wait.
struct hostchannel {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    HANDLE process = nullptr;
};

// Reads or writes exactly length bytes on the host's end, waiting at most
// milliseconds in all (INFINITE: no limit); false at the end of the
// stream, on an error, when time is up or when the child ended first.
bool transfer(const hostchannel &c, void *data, DWORD length, bool reading, DWORD milliseconds) {
    char *bytes = static_cast<char *>(data);
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    while (length > 0) {
        OVERLAPPED pending{};
        pending.hEvent = c.event;
        DWORD done = 0;
        const BOOL now = reading ? ReadFile(c.pipe, bytes, length, &done, &pending)
                                 : WriteFile(c.pipe, bytes, length, &done, &pending);
        if (!now && GetLastError() != ERROR_IO_PENDING) return false;
        if (!now) {
            const ULONGLONG at = GetTickCount64();
            const DWORD left = milliseconds == INFINITE ? INFINITE : at >= deadline ? 0 : DWORD(deadline - at);
            HANDLE waited[2] = {c.event, c.process};
            // Whatever the child wrote before it ended completes the read
            // first; after its end only the pipe's own end is left.
            if (WaitForMultipleObjects(2, waited, FALSE, left) != WAIT_OBJECT_0) CancelIoEx(c.pipe, &pending);
            if (!GetOverlappedResult(c.pipe, &pending, &done, TRUE)) return false;
        }
        if (done == 0) return false;
        bytes += done;
        length -= done;
    }
    return true;
}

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

}  // namespace

namespace {

// What the child inherits, as its command line names them.
struct handover {
    HANDLE channel = nullptr, mapping = nullptr, file = nullptr;
    std::wstring text() const {
        return std::to_wstring(reinterpret_cast<std::uintptr_t>(channel)) + L"," +
               std::to_wstring(reinterpret_cast<std::uintptr_t>(mapping)) + L"," +
               std::to_wstring(reinterpret_cast<std::uintptr_t>(file));
    }
};

// The channel: a duplex pipe of a random name that admits one client, made
// and connected here; this end overlapped, the child's inheritable.
bool makechannel(hostchannel &host, HANDLE &child) {
    std::uint8_t random[16];
    if (!randombytes(random, sizeof random)) return false;
    std::wstring name = L"\\\\.\\pipe\\kuznechik-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    for (const std::uint8_t byte : random) name += L"0123456789abcdef"[byte >> 4], name += L"0123456789abcdef"[byte & 15];
    host.pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                 sizeof(message) * 64, sizeof(message) * 64, 0, nullptr);
    if (host.pipe == INVALID_HANDLE_VALUE) return false;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    child = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    host.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (child == INVALID_HANDLE_VALUE || host.event == nullptr) return false;
    OVERLAPPED connecting{};
    connecting.hEvent = host.event;
    return ConnectNamedPipe(host.pipe, &connecting) || GetLastError() == ERROR_PIPE_CONNECTED;
}

// A job that ends its process when its last handle, this process's, is
// closed, admits one process (the child can start none) and bounds its
// memory as Linux bounds its address space: the shared memory, 512 MiB and
// 16 MiB a processor. Null when the system refuses it.
HANDLE makejob() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_ACTIVE_PROCESS | JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    limits.BasicLimitInformation.ActiveProcessLimit = 1;
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    limits.ProcessMemoryLimit = sharedbytes + (SIZE_T{512} << 20) + SIZE_T{system.dwNumberOfProcessors} * (16u << 20);
    if (SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) return job;
    CloseHandle(job);
    return nullptr;
}

// A copy of this process's token with every privilege but bypassing
// traverse checking dropped, at low integrity; null when the system
// refuses either.
HANDLE maketoken() {
    HANDLE own = nullptr, restricted = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(),
                          TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_QUERY | TOKEN_ADJUST_DEFAULT, &own))
        return nullptr;
    const BOOL made = CreateRestrictedToken(own, DISABLE_MAX_PRIVILEGE, 0, nullptr, 0, nullptr, 0, nullptr, &restricted);
    CloseHandle(own);
    if (!made) return nullptr;
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_MANDATORY_LABEL_AUTHORITY;
    PSID low = nullptr;
    bool lowered = false;
    if (AllocateAndInitializeSid(&authority, 1, SECURITY_MANDATORY_LOW_RID, 0, 0, 0, 0, 0, 0, 0, &low)) {
        TOKEN_MANDATORY_LABEL label{};
        label.Label.Attributes = SE_GROUP_INTEGRITY;
        label.Label.Sid = low;
        lowered = SetTokenInformation(restricted, TokenIntegrityLevel, &label,
                                      sizeof label + GetLengthSid(low)) != 0;
        FreeSid(low);
    }
    if (lowered) return restricted;
    CloseHandle(restricted);
    return nullptr;
}

// Starts program processoption path handles, suspended, with no standard
// handles and only the handed-over ones inherited: on the restricted token
// where it is granted, else on this process's.
bool launch(const std::string &program, const std::string &path, const handover &given, PROCESS_INFORMATION &started,
            std::string &error, DWORD &code) {
    HANDLE inherited[3] = {given.channel, given.mapping, given.file};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::string list(size, '\0');
    auto *attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return error = lasterror(), false;
    const bool listed = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                  sizeof inherited, nullptr, nullptr) != 0;
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.lpAttributeList = attributes;
    const std::wstring wide = widen(program);
    std::wstring line = quoteargument(wide) + L" " + widen(processoption) + L" " + quoteargument(widen(path)) + L" " +
                        given.text();
    const DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT;
    HANDLE token = listed ? maketoken() : nullptr;
    bool made = token != nullptr && CreateProcessAsUserW(token, wide.c_str(), line.data(), nullptr, nullptr, TRUE,
                                                         flags, nullptr, nullptr, &startup.StartupInfo, &started);
    if (!made && listed)
        made = CreateProcessW(wide.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                              &startup.StartupInfo, &started);
    code = made ? 0 : GetLastError();
    if (!made) error = listed ? "cannot start " + program + ": " + lasterror() : "no list of inherited handles";
    if (token != nullptr) CloseHandle(token);
    DeleteProcThreadAttributeList(attributes);
    return made;
}

// The trial's report up to its verdict: '+' and the hello, or '-' and a
// line; false when the child ended, broke off or took too long first.
bool readtrial(const hostchannel &c, std::string &report, message &hello, bool &timedout) {
    const ULONGLONG deadline = GetTickCount64() + trialseconds * 1000ULL;
    const auto left = [&] {
        const ULONGLONG now = GetTickCount64();
        return now >= deadline ? DWORD{0} : static_cast<DWORD>(deadline - now);
    };
    char letter = 0;
    while (report.size() < 4096) {
        if (!transfer(c, &letter, 1, true, left())) return timedout = GetTickCount64() >= deadline, false;
        report += letter;
        if (letter == trialpassed)
            return transfer(c, &hello, sizeof hello, true, left()) && hello.what == operation::hello;
        if (letter == trialrefused) break;
    }
    while (transfer(c, &letter, 1, true, left()) && letter != '\n' && report.size() < 4096) report += letter;
    return false;
}

// Puts the started child in the job, lets it run and reads its trial; the
// child itself when it passed, else null with the verdict in result.
std::unique_ptr<childprocess> runchild(const std::string &path, PROCESS_INFORMATION &started, hostchannel &channel,
                                       HANDLE mapping, std::uint8_t *shared, message &hello, status &result,
                                       bool &unstarted) {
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
    if (readtrial(channel, end.report, hello, end.timedout)) {
        auto child = std::make_unique<windowschild>(started, job, channel, mapping, shared);
        child->hello = hello;
        child->seen = hello.value[2];
        return child;
    }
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
    if (result) result = failure(fault::badinput, cause::moduleended, path + ": the module's process ended after its trial");
    return nullptr;
}

// One start of the child for the held, checked module file.
std::unique_ptr<childprocess> startheld(const std::string &path, const std::string &program, HANDLE held,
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
    const bool launched = error.empty() && launch(program, path, given, started, error, code);
    if (!launched && code == ERROR_INTERNAL_ERROR) unstarted = true;
    for (const HANDLE h : {given.channel, given.file})
        if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (launched) {
        auto child = runchild(path, started, channel, mapping, shared, hello, result, unstarted);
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
        child = startheld(path, program, reinterpret_cast<HANDLE>(held), hello, result, unstarted);
    }
    releasemodulefile(held);
    return child;
}

// ---------------------------------------------------------------- the child's side

namespace {

// What the handler of a crash needs: the channel and the guards' ranges.
HANDLE servingchannel = nullptr;
std::uintptr_t guards[3][2];

// A fault of the module's once it serves: says which exception and whether
// it touched a guard, then ends the process with its code. The module may
// put a filter of its own in place of this one; it then decides how the
// process ends, which the host reports as it finds it.
LONG WINAPI onservingexception(EXCEPTION_POINTERS *pointers) {
    const EXCEPTION_RECORD &record = *pointers->ExceptionRecord;
    message report;
    report.what = operation::crashed;
    report.value[0] = record.ExceptionCode;
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2)
        for (const auto &guard : guards)
            if (record.ExceptionInformation[1] >= guard[0] && record.ExceptionInformation[1] < guard[1])
                report.value[1] = 1;
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2 &&
        isslotguard(record.ExceptionInformation[1]))
        report.value[1] = 1;
    sendmessage(reinterpret_cast<std::intptr_t>(servingchannel), report);
    TerminateProcess(GetCurrentProcess(), record.ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Maps the shared memory with its guards inaccessible; closes the mapping.
std::uint8_t *mapshared(HANDLE mapping) {
    void *view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sharedbytes);
    CloseHandle(mapping);
    if (view == nullptr) return nullptr;
    auto *bytes = static_cast<std::uint8_t *>(view);
    const std::size_t ends[3] = {blocksat + blockbytes, areaat(0) + areabytes, areaat(1) + areabytes};
    for (int i = 0; i < 3; ++i) {
        DWORD previous;
        if (!VirtualProtect(bytes + ends[i], pagespan, PAGE_NOACCESS, &previous)) return nullptr;
        guards[i][0] = reinterpret_cast<std::uintptr_t>(bytes + ends[i]);
        guards[i][1] = guards[i][0] + pagespan;
    }
    return bytes;
}

// What confines this process, as it finds it: in a job, its token without
// privileges, below medium integrity.
std::uint64_t findconfinement() {
    std::uint64_t seen = 0;
    BOOL job = FALSE;
    if (IsProcessInJob(GetCurrentProcess(), nullptr, &job) && job) seen |= injob;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return seen;
    alignas(8) std::uint8_t buffer[1024];
    DWORD size = 0;
    if (GetTokenInformation(token, TokenPrivileges, buffer, sizeof buffer, &size) &&
        reinterpret_cast<TOKEN_PRIVILEGES *>(buffer)->PrivilegeCount <= 1)
        seen |= restrictedtoken;
    if (GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof buffer, &size)) {
        const PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL *>(buffer)->Label.Sid;
        const DWORD level = *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1u);
        if (level < SECURITY_MANDATORY_MEDIUM_RID) seen |= lowintegrity;
    }
    CloseHandle(token);
    return seen;
}

// The handles that text names, "CHANNEL,MAPPING,FILE", each open.
bool readhandover(const std::string &text, handover &given) {
    HANDLE *fields[3] = {&given.channel, &given.mapping, &given.file};
    std::size_t at = 0;
    for (HANDLE *field : fields) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string number = text.substr(at, comma - at);
        if (number.empty() || number.size() > 20 || number.find_first_not_of("0123456789") != std::string::npos)
            return false;
        *field = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(number)));
        DWORD flags;
        if (*field == nullptr || !GetHandleInformation(*field, &flags)) return false;
        at = comma + 1;
    }
    return at == text.size() + 1;
}

}  // namespace

int servemoduleprocess(const std::vector<std::string> &arguments, jobmaker maker) {
    handover given;
    if (arguments.size() != 2 || !readhandover(arguments[1], given)) return 2;
    const auto channel = reinterpret_cast<std::intptr_t>(given.channel);
    watchguard(channel, 0, 0);
    reportstep(channel, trialstarted);
    module m;
    std::string name;
    if (!passtrial(arguments[0], reinterpret_cast<std::intptr_t>(given.file), channel, m, name)) return 1;
    CloseHandle(given.file);
    std::uint8_t *shared = mapshared(given.mapping);
    if (shared == nullptr) return 1;
    servingchannel = given.channel;
    SetUnhandledExceptionFilter(onservingexception);
    if (!sayhello(channel, shared, m, name, findconfinement())) return 0;
    // Ends at once: a module's threads may still run, and the program's
    // exit handlers have nothing to do here.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(serve(channel, shared, m, maker)));
    return 0;
}

bool sendmessage(std::intptr_t channel, const message &m) {
    const char *bytes = reinterpret_cast<const char *>(&m);
    DWORD length = sizeof m, written = 0;
    while (length > 0 && WriteFile(reinterpret_cast<HANDLE>(channel), bytes, length, &written, nullptr) && written > 0) {
        bytes += written;
        length -= written;
    }
    return length == 0;
}

bool receivemessage(std::intptr_t channel, message &m) {
    char *bytes = reinterpret_cast<char *>(&m);
    DWORD length = sizeof m, got = 0;
    while (length > 0 && ReadFile(reinterpret_cast<HANDLE>(channel), bytes, length, &got, nullptr) && got > 0) {
        bytes += got;
        length -= got;
    }
    return length == 0;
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
