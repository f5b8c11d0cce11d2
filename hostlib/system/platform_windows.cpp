// The platform layer on Windows.
#include <fcntl.h>
#include <io.h>
#include <kuznechik/host/system.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "hostlib/system/platform.h"

namespace kuznechik::host {

namespace {

// Which of the standard handles were missing at start: written once by
// preparestandardstreams, before any thread starts.
bool closedatstart[3];

}  // namespace

// The first call, given no buffer, only returns the number of UTF-16 units needed, and the second
// fills a string of that size. The byte count is passed explicitly, so no terminator is counted:
// the two bytes C3 A9 give a length of 1. Empty text returns early because the API treats a length
// of 0 as an error.
std::wstring widen(const std::string &text) {
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// Measures and then fills, as widen does. With CP_UTF8 the last two arguments have to be null, or
// the call fails.
std::string narrow(const std::wstring &text) {
    if (text.empty()) return {};
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::string lasterror() {
    // Read before anything else, since later system calls may overwrite the thread's error code.
    const DWORD code = GetLastError();
    wchar_t *text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // pointer, so it must be released with LocalFree. IGNORE_INSERTS leaves marks such as %1 as
    // they are, because no arguments are supplied for them.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string message = length != 0 ? narrow(std::wstring(text, length)) : std::string();
    if (text != nullptr) LocalFree(text);
    // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
    // is denied", ready to stand inside a longer message.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.'))
        message.pop_back();
    // Reached when the system has no text for the code, so the caller still gets the number.
    if (message.empty()) message = "Windows error " + std::to_string(code);
    return message;
}

std::string errortext(int number) { return std::strerror(number); }

// Takes C runtime errno values only. They overlap with Windows codes of other meanings: 5 is EIO
// here and gives ioerror, while causeofcode reads 5 as ERROR_ACCESS_DENIED and gives permission.
cause causeoferrno(int number) {
    switch (number) {
        case ENOENT:
        case ENOTDIR:
            return cause::notfound;
        case EISDIR:
            return cause::isfolder;
        case EEXIST:
            return cause::exists;
        case EACCES:
        case EPERM:
        case EROFS:
            return cause::permission;
        case ENAMETOOLONG:
            return cause::badpath;
        case ENOSPC:
        case EFBIG:
            return cause::nospace;
        case EIO:
            return cause::ioerror;
        case EPIPE:
            return cause::readergone;
        case ENOMEM:
        case EMFILE:
        case ENFILE:
        case EAGAIN:
            return cause::resources;
        default:
            return cause::systemfailed;
    }
}

cause causeofcode(unsigned long code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return cause::notfound;
        case ERROR_DIRECTORY:
            return cause::isfolder;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return cause::exists;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        // Another open handle to the file denies the access asked for, which is reported like a
        // refused permission.
        case ERROR_SHARING_VIOLATION:
            return cause::permission;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
            return cause::badpath;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_FILE_TOO_LARGE:
            return cause::nospace;
        case ERROR_CRC:
        case ERROR_IO_DEVICE:
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT:
            return cause::ioerror;
        // Despite its name, this is the code for a pipe that is being closed.
        case ERROR_NO_DATA:
        case ERROR_BROKEN_PIPE:
        case ERROR_PIPE_NOT_CONNECTED:
            return cause::readergone;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_TOO_MANY_OPEN_FILES:
        case ERROR_NO_SYSTEM_RESOURCES:
            return cause::resources;
        default:
            return cause::systemfailed;
    }
}

cause lastcause() { return causeofcode(GetLastError()); }

// The range is tested before the array is indexed, so any int may be passed.
bool wasclosed(int descriptor) { return descriptor >= 0 && descriptor < 3 && closedatstart[descriptor]; }

void preparestandardstreams() {
    // A program started without a standard handle gets the null device in
    // its place, so that no file of the job is taken for one.
    const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int descriptor = 0; descriptor < 3; ++descriptor) {
        HANDLE handle = GetStdHandle(which[descriptor]);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) continue;
        if (_get_osfhandle(descriptor) != -1) continue;
        // Reopening the existing stream keeps stdin, stdout and stderr usable by the rest of the
        // program. The null device reads as empty and swallows writes without an error, so the
        // flag is what lets wasclosed tell it from a real stream.
        std::FILE *reopened = _wfreopen(L"NUL", descriptor == 0 ? L"rb" : L"wb",
                                        descriptor == 0 ? stdin : descriptor == 1 ? stdout : stderr);
        closedatstart[descriptor] = reopened != nullptr;
    }
    // In text mode the runtime would turn each \n written into \r\n and take a 0x1A byte read as
    // the end of input, which corrupts binary data.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

unsigned processors() {
    // The processors this process may run on, as its affinity mask says.
    DWORD_PTR mine = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &mine, &system) && mine != 0) {
        unsigned count = 0;
        // Each step clears the lowest set bit, so the loop runs once per allowed processor: 1011
        // becomes 1010, 1000, then 0, a count of 3.
        for (; mine != 0; mine &= mine - 1) ++count;
        return count;
    }
    // Used when the call fails or the mask is zero; the result is never below 1.
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

void protectmemory() {}

// Unlike a plain memset, this is not dropped by the optimiser when the buffer is never read again.
void wipe(void *data, std::size_t length) { SecureZeroMemory(data, length); }

}  // namespace kuznechik::host
