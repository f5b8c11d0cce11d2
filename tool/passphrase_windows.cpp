// The passphrase's console on Windows: CONIN$ and CONOUT$, whatever the
// standard handles are, with ENABLE_ECHO_INPUT off in the input mode, read
// as wide characters and converted to UTF-8 exactly (an unpaired surrogate
// is refused, never replaced). A console event that ends the process
// meanwhile (Ctrl-C, Ctrl-Break, the window closed) restores the saved
// mode first, then lets the handlers before it go on.
#include <windows.h>

#include "tool/passphrase.h"

namespace kuznechik::tool {

namespace {

// What the handler needs: set before it is installed.
HANDLE consolein = INVALID_HANDLE_VALUE;
DWORD savedmode = 0;

BOOL WINAPI onending(DWORD) {
    SetConsoleMode(consolein, savedmode);
    return FALSE;
}

void writeconsole(const wchar_t *text) {
    const HANDLE out = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteConsoleW(out, text, static_cast<DWORD>(lstrlenW(text)), &written, nullptr);
    CloseHandle(out);
}

// Reads wide characters up to a line end into wide (at most capacity),
// counting them in length.
bool readwide(wchar_t *wide, std::size_t capacity, std::size_t &length) {
    length = 0;
    for (;;) {
        wchar_t c = 0;
        DWORD got = 0;
        if (!ReadConsoleW(consolein, &c, 1, &got, nullptr)) return false;
        if (got == 0 || c == L'\n') return true;
        if (c == L'\r') continue;
        if (length < capacity) wide[length++] = c;
    }
}

host::status convert(const wchar_t *wide, std::size_t length, secretline &line) {
    line.length = 0;
    if (length == 0) return {};
    const int made = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, static_cast<int>(length),
                                         reinterpret_cast<char *>(line.bytes), static_cast<int>(secretline::capacity),
                                         nullptr, nullptr);
    if (made <= 0)
        return host::failure(host::fault::badinput, host::cause::badpassphrase,
                             "the passphrase does not convert to UTF-8");
    line.length = static_cast<std::size_t>(made);
    return {};
}

}  // namespace

host::status readhiddenline(const std::string &prompt, secretline &line) {
    consolein = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    if (consolein == INVALID_HANDLE_VALUE || !GetConsoleMode(consolein, &savedmode)) {
        if (consolein != INVALID_HANDLE_VALUE) CloseHandle(consolein);
        consolein = INVALID_HANDLE_VALUE;
        return host::failure(host::fault::badinput, host::cause::noterminal,
                             "no console to ask for the passphrase on: give --passphrase-file FILE");
    }
    SetConsoleCtrlHandler(onending, TRUE);
    const std::wstring wideprompt(prompt.begin(), prompt.end());  // the prompts are ASCII
    host::status s;
    const DWORD quiet = (savedmode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;
    if (!SetConsoleMode(consolein, quiet))
        s = host::failure(host::fault::systemerror, host::cause::systemfailed, "cannot turn the console's echo off");
    writeconsole(wideprompt.c_str());
    wchar_t wide[secretline::capacity / 4];
    std::size_t length = 0;
    if (s && !readwide(wide, sizeof wide / sizeof wide[0], length))
        s = host::failure(host::fault::systemerror, host::cause::systemfailed,
                          "cannot read the passphrase from the console");
    if (s) s = convert(wide, length, line);
    SecureZeroMemory(wide, sizeof wide);
    SetConsoleMode(consolein, savedmode);
    SetConsoleCtrlHandler(onending, FALSE);
    writeconsole(L"\r\n");
    CloseHandle(consolein);
    consolein = INVALID_HANDLE_VALUE;
    return s;
}

}  // namespace kuznechik::tool
