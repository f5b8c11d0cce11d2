// The tool's system facts on Windows: the console takes UTF-16, the
// environment and the arguments come as UTF-16 too.
#include <kuznechik/host/system.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "tool/system.h"

namespace kuznechik::tool {

namespace {

std::atomic<bool> *watchedline = nullptr;

// Ends the open line, then lets the next handler (the library's, then the
// system's) deal with the event.
BOOL WINAPI oninterrupt(DWORD) {
    if (watchedline != nullptr && watchedline->exchange(false)) {
        DWORD written;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), "\n", 1, &written, nullptr);
    }
    return FALSE;
}

}  // namespace

void endlineoninterrupt(std::atomic<bool> &lineopen) {
    watchedline = &lineopen;
    SetConsoleCtrlHandler(oninterrupt, TRUE);
}

long long filesize(const std::string &path) {
    WIN32_FILE_ATTRIBUTE_DATA facts;
    if (!GetFileAttributesExW(host::widen(path).c_str(), GetFileExInfoStandard, &facts) ||
        (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return -1;
    return static_cast<long long>((static_cast<unsigned long long>(facts.nFileSizeHigh) << 32) | facts.nFileSizeLow);
}

bool standardoutputbroken() { return false; }

// The status a shell shows for SIGPIPE (128 + 13), which Cygwin's and
// MSYS2's programs give on Windows as well.
constexpr UINT brokenpipestatus = 141;

// Ended at once, as by a signal: the outputs' temporaries are deleted by
// the system when their handles close.
void endasbrokenpipe() {
    TerminateProcess(GetCurrentProcess(), brokenpipestatus);
    ExitProcess(brokenpipestatus);
}

bool stderristerminal() {
    DWORD consolemode;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &consolemode) != 0;
}

int permissionbits(const std::string &) { return -1; }

bool stdoutisterminal() {
    DWORD consolemode;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &consolemode) != 0;
}

void writestderr(const std::string &text) {
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD consolemode;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &consolemode)) {
        const std::wstring wide = host::widen(text);
        DWORD written;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::string environmentvalue(const char *name) {
    const wchar_t *value = _wgetenv(host::widen(name).c_str());
    return value != nullptr ? host::narrow(value) : "";
}

std::string installedmodule(const std::string &program) {
    const std::size_t slash = program.find_last_of("/\\");
    if (slash == std::string::npos) return {};
    return program.substr(0, slash + 1) + "kuznechik.dll";
}

}  // namespace kuznechik::tool
