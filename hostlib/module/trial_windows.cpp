// The trial's system parts on Windows that run in the child: its watch on
// the page after the name, its writes on the channel, and a command line's
// argument quoted; the program's own path. The child itself is the
// module's process's (process/launcher_windows.cpp), started for the trial
// alone.
#include <windows.h>

#include <atomic>
#include <kuznechik/host/module.h>

#include "hostlib/module/trial.h"
#include "hostlib/system/platform.h"

namespace kuznechik::host {

namespace {

// The child's watch: its channel and the range of the guard page.
HANDLE watchchannel = nullptr;
std::atomic<std::uintptr_t> watchfirst{0};
std::atomic<std::uintptr_t> watchlast{0};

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
