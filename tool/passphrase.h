// Passphrases from the terminal: read with echo off, as bytes (UTF-8; on
// Windows converted from the console's wide characters), with the
// terminal's state restored on every way out, an interrupting signal or
// Ctrl-C included. One implementation of the terminal per system:
// passphrase_linux.cpp (termios on /dev/tty) and passphrase_windows.cpp
// (the console's input mode); passphrase.cpp asks once or twice.
#ifndef KUZNECHIK_TOOL_PASSPHRASE_H
#define KUZNECHIK_TOOL_PASSPHRASE_H

#include <kuznechik/host.h>
#include <kuznechik/sealed.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kuznechik::tool {

// A line as the terminal gives it, in a fixed buffer (never reallocated,
// so never copied), wiped when it goes. A line longer than the buffer
// keeps its first capacity bytes and length = capacity, which
// passphrase::assign refuses as too long.
struct secretline {
    static constexpr std::size_t capacity = 4 * host::maximumpassphrase + 4;
    std::uint8_t bytes[capacity] = {};
    std::size_t length = 0;

    secretline() = default;
    secretline(const secretline &) = delete;
    secretline &operator=(const secretline &) = delete;
    ~secretline() { host::wipe(bytes, sizeof bytes); }
};

// Writes prompt on the terminal and reads one line from it with echo off,
// its line end removed, converted to UTF-8 from the terminal's encoding
// (the locale's codeset, nl_langinfo(CODESET); on Windows the console's
// wide characters). badinput when the process has no terminal, or when the
// line does not convert exactly (a non-ASCII byte in the C locale). The terminal
// is as it was before on return, and when a signal ends the process here.
host::status readhiddenline(const std::string &prompt, secretline &line);

// Asks for a passphrase on the terminal into passphrase: once for opening;
// for sealing twice, refusing two entries that differ. An entry that
// passphrase::assign refuses is refused at once (before the second).
host::status askpassphrase(bool twice, host::passphrase &passphrase);

}  // namespace kuznechik::tool

#endif
