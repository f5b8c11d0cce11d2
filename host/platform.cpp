/*
 * Two implementations of the same system layer, one for Windows and one for POSIX, are selected by
 * _WIN32, while the two message functions at the end serve both through whichever writestderr was
 * compiled. On Windows, text stays UTF-8 and becomes UTF-16 only around system calls. lasterror
 * reads a value that later calls may overwrite, so it has to run straight after the failure it
 * describes.
 */
#include "host/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>

#include <thread>
#endif

namespace host {

#ifdef _WIN32

std::wstring widen(const std::string &text) {
    if (text.empty()) return {};
    // The first call only measures and the second fills the buffer. As the size is passed
    // explicitly, no terminating zero is counted; a size of 0 would make the call fail, hence the
    // early return above.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string narrow(const std::wstring &text) {
    if (text.empty()) return {};
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::string lasterror() {
    // Taken first, since the calls below can change the thread's last error.
    const DWORD code = GetLastError();
    wchar_t *text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string message = length != 0 ? narrow(std::wstring(text, length)) : std::string();
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, which belongs to this
    // function until LocalFree.
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    if (message.empty()) message = "Windows error " + std::to_string(code);
    return message;
}

namespace {

// Writes UTF-8 text to standard error: as UTF-16 to a console, as bytes
// to a file or pipe.
void writestderr(const std::string &text) {
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD consolemode;
    // GetConsoleMode succeeds only on a console handle, so it serves as the test; the mode itself
    // is not used.
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &consolemode)) {
        const std::wstring wide = widen(text);
        DWORD written;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
}

}  // namespace

bool stderristerminal() {
    DWORD consolemode;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &consolemode) != 0;
}

unsigned processors() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

void wipe(void *data, std::size_t length) { SecureZeroMemory(data, length); }

void preparestandardstreams() {
    // In text mode the C runtime would turn each 0A written into 0D 0A and take 1A as the end of
    // input, corrupting binary data.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

#else

std::string lasterror() { return std::strerror(errno); }

namespace {

void writestderr(const std::string &text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

bool stderristerminal() { return isatty(STDERR_FILENO) == 1; }

unsigned processors() {
    // hardware_concurrency may return 0 when the count is unknown.
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? count : 1;
}

void wipe(void *data, std::size_t length) {
    // Writes through a volatile pointer count as observable, so the compiler keeps them even if
    // the buffer is never read again.
    volatile unsigned char *bytes = static_cast<volatile unsigned char *>(data);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = 0;
}

void preparestandardstreams() { signal(SIGPIPE, SIG_IGN); }

#endif

void printerror(const std::string &message) { writestderr("kuznechikhost: " + message + "\n"); }

void printstatus(const std::string &text) { writestderr(text); }

}  // namespace host
