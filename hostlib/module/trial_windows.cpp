// The trial's system parts on Windows: the child started with CreateProcessW
// and given the null device for its standard handles, its report on an
// anonymous pipe whose write end it inherits and finds by the handle's
// number on its command line, the wait bounded with WaitForSingleObject,
// and the child's watch on the page after the name.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <kuznechik/host/module.h>

#include "hostlib/system/platform.h"
#include "hostlib/module/loader.h"
#include "hostlib/module/process/child.h"
#include "hostlib/module/trial.h"

namespace kuznechik::host {

namespace {

// The child's watch: its channel and the range of the guard page.
HANDLE watchchannel = nullptr;
std::atomic<std::uintptr_t> watchfirst{0};
std::atomic<std::uintptr_t> watchlast{0};

constexpr std::size_t largestreport = 4096;

// Any exception the child does not handle ends it at once with its code:
// no dialog box, no debugger.
LONG WINAPI onchildexception(EXCEPTION_POINTERS *pointers) {
    const EXCEPTION_RECORD &record = *pointers->ExceptionRecord;
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
        const std::uintptr_t address = record.ExceptionInformation[1];
        DWORD written;
        const char letter = guardtouched;
        if (address >= watchfirst.load() && address < watchlast.load())
            WriteFile(watchchannel, &letter, 1, &written, nullptr);
    }
    TerminateProcess(GetCurrentProcess(), record.ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Starts program trialoption path channel[,file] with the null device for
// its standard handles; only the pipe's write end, that device and the held
// module file are inherited.
bool startchild(const std::string &program, const std::string &path, HANDLE channel, std::intptr_t file,
                PROCESS_INFORMATION &process, std::string &error) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
    if (null == INVALID_HANDLE_VALUE) return error = "cannot open the null device: " + lasterror(), false;
    HANDLE held = reinterpret_cast<HANDLE>(file);
    HANDLE inherited[3] = {channel, null, held};
    const std::size_t count = file != nofile ? 3 : 2;
    if (file != nofile) SetHandleInformation(held, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::string list(size, '\0');
    auto *attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
    const bool listed = InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
                        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                  count * sizeof(HANDLE), nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = startup.StartupInfo.hStdOutput = startup.StartupInfo.hStdError = null;
    startup.lpAttributeList = listed ? attributes : nullptr;
    const std::wstring wide = widen(program);
    std::wstring line = quoteargument(wide) + L" " + widen(trialoption) + L" " + quoteargument(widen(path)) + L" " +
                        std::to_wstring(reinterpret_cast<std::uintptr_t>(channel));
    if (file != nofile) line += L"," + std::to_wstring(static_cast<std::uintptr_t>(file));
    const DWORD flags = CREATE_NO_WINDOW | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
    const bool started = createprocess(nullptr, wide, line, flags, startup.StartupInfo, process);
    if (!started) error = "cannot start " + program + ": " + lasterror();
    if (listed) DeleteProcThreadAttributeList(attributes);
    if (file != nofile) SetHandleInformation(held, HANDLE_FLAG_INHERIT, 0);
    CloseHandle(null);
    return started;
}

// Reads what the pipe holds now, without waiting for more: a module may
// have started a program of its own that keeps the pipe open.
void drain(HANDLE pipe, std::string &report) {
    char chunk[512];
    DWORD available = 0, got = 0;
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
           ReadFile(pipe, chunk, available < sizeof chunk ? available : sizeof chunk, &got, nullptr) && got > 0)
        if (report.size() < largestreport) report.append(chunk, got);
}

// The open handle that text names.
bool openhandle(const std::string &text, std::intptr_t &handle) {
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long long value = std::stoull(text);
    handle = static_cast<std::intptr_t>(value);
    DWORD flags;
    return value != 0 && GetHandleInformation(reinterpret_cast<HANDLE>(handle), &flags) != 0;
}

void collect(const PROCESS_INFORMATION &process, HANDLE pipe, trialend &end) {
    if (WaitForSingleObject(process.hProcess, trialseconds * 1000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        end.timedout = true;
    }
    drain(pipe, end.report);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    const std::string text = signalname(static_cast<int>(code));
    if (!text.empty() || code >= 0xC0000000) {
        end.crashed = true;
        char number[16];
        std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(code));
        end.how = !text.empty() ? text : std::string("exception ") + number;
    } else {
        end.code = static_cast<int>(code);
    }
}

}  // namespace

// One argument as the C runtime's parser reads it back: in quotes, with
// each quote and the backslashes before it, or before the closing quote,
// escaped.
std::wstring quoteargument(const std::wstring &argument) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    quoted += L'"';
    return quoted;
}

bool openchannel(const std::string &text, std::intptr_t &channel, std::intptr_t &file) {
    const std::size_t comma = text.find(',');
    file = nofile;
    return openhandle(text.substr(0, comma), channel) &&
           (comma == std::string::npos || openhandle(text.substr(comma + 1), file));
}

bool sendtochannel(std::intptr_t channel, const char *data, std::size_t length) {
    DWORD written = 0;
    while (length > 0 && WriteFile(reinterpret_cast<HANDLE>(channel), data, static_cast<DWORD>(length), &written,
                                   nullptr) &&
           written > 0) {
        data += written;
        length -= written;
    }
    return length == 0;
}

void watchguard(std::intptr_t channel, std::uintptr_t first, std::uintptr_t last) {
    if (watchchannel == nullptr) {
        watchchannel = reinterpret_cast<HANDLE>(channel);
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
        SetUnhandledExceptionFilter(onchildexception);
    }
    watchfirst.store(first);
    watchlast.store(last);
}

void runchild(const std::string &program, const std::string &path, std::intptr_t file, trialend &end) {
    end = trialend{};
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readend = nullptr, writeend = nullptr;
    if (!CreatePipe(&readend, &writeend, &inherit, 0)) {
        end.error = "cannot make a pipe: " + lasterror();
        return;
    }
    SetHandleInformation(readend, HANDLE_FLAG_INHERIT, 0);
    PROCESS_INFORMATION process{};
    end.started = startchild(program, path, writeend, file, process, end.error);
    CloseHandle(writeend);
    if (end.started) {
        CloseHandle(process.hThread);
        collect(process, readend, end);
        CloseHandle(process.hProcess);
    }
    CloseHandle(readend);
}

std::string executablepath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) return narrow(path.substr(0, length));
        path.resize(path.size() * 2);
    }
}

}  // namespace kuznechik::host
