// The passphrase's terminal on Linux and other POSIX systems: /dev/tty,
// whatever standard input and output are, with ECHO off in termios. A
// signal that ends the process meanwhile (Ctrl-C, SIGTERM, a hangup)
// restores the saved termios first, then goes to the handler that was in
// place before (which removes temporaries and ends the process).
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "tool/passphrase.h"

namespace kuznechik::tool {

namespace {

constexpr int endings[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the handler needs: read only in it, set before it is installed.
int terminal = -1;
struct termios saved;
struct sigaction previous[std::size(endings)];

void restoreterminal() { tcsetattr(terminal, TCSANOW, &saved); }

// Restores the terminal, puts the previous handler back and raises the
// signal again: it reaches that handler when this one returns.
void onending(int number) {
    restoreterminal();
    const ssize_t ignored = write(terminal, "\n", 1);
    static_cast<void>(ignored);
    for (std::size_t i = 0; i < std::size(endings); ++i)
        if (endings[i] == number) sigaction(number, &previous[i], nullptr);
    raise(number);
}

void installhandlers() {
    for (std::size_t i = 0; i < std::size(endings); ++i) {
        struct sigaction action {};
        action.sa_handler = onending;
        sigfillset(&action.sa_mask);
        sigaction(endings[i], &action, &previous[i]);
    }
}

void removehandlers() {
    for (std::size_t i = 0; i < std::size(endings); ++i) sigaction(endings[i], &previous[i], nullptr);
}

// Reads bytes up to a line end or the end of input into line.
host::status readline(int descriptor, secretline &line) {
    line.length = 0;
    for (;;) {
        std::uint8_t byte = 0;
        const ssize_t got = read(descriptor, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
            return host::failure(host::fault::systemerror, host::cause::systemfailed,
                                 "cannot read the passphrase from the terminal");
        if (got == 0 || byte == '\n') break;
        if (line.length < secretline::capacity) line.bytes[line.length++] = byte;
        byte = 0;
    }
    return {};
}

// The terminal's encoding: the codeset of the locale the environment
// names (LC_ALL, LC_CTYPE, LANG), read without changing the process's
// locale. A locale that is named but not installed gives the codeset in
// its name ("en_US.UTF-8"); none at all, ASCII's, as the C locale has it.
std::string terminalcodeset() {
    if (const locale_t own = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
        const std::string codeset = nl_langinfo_l(CODESET, own);
        freelocale(own);
        return codeset;
    }
    for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        const std::string locale = value;
        const std::size_t dot = locale.find('.');
        if (dot == std::string::npos) break;
        return locale.substr(dot + 1, locale.find('@', dot) - dot - 1);
    }
    return "ANSI_X3.4-1968";
}

bool isutf8name(const std::string &codeset) {
    std::string plain;
    for (const char c : codeset)
        if (c != '-' && c != '_') plain += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return plain == "utf8";
}

// The line, typed in the terminal's encoding, as UTF-8, exactly: a byte
// that does not convert is refused, never replaced. Converted in place
// through a buffer that is wiped.
host::status converttoutf8(secretline &line) {
    const std::string codeset = terminalcodeset();
    if (isutf8name(codeset)) return {};
    const iconv_t converter = iconv_open("UTF-8", codeset.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1))
        return host::failure(host::fault::badinput, host::cause::noterminal,
                             "the terminal's encoding (" + codeset +
                                 ") cannot be converted to UTF-8: set a UTF-8 locale, as "
                                 "LC_ALL=C.UTF-8");
    secretline converted;
    char *from = reinterpret_cast<char *>(line.bytes);
    char *to = reinterpret_cast<char *>(converted.bytes);
    std::size_t left = line.length, room = secretline::capacity;
    const std::size_t done = iconv(converter, &from, &left, &to, &room);
    const int reason = errno;
    iconv_close(converter);
    if (done == static_cast<std::size_t>(-1) && reason != E2BIG)
        return host::failure(host::fault::badinput, host::cause::badpassphrase,
                             "the passphrase does not convert from the terminal's encoding (" + codeset +
                                 ") to UTF-8: set a locale of its encoding, as "
                                 "LC_ALL=C.UTF-8");
    // Too long to convert whole: as long as the buffer, which is refused.
    line.length = done == static_cast<std::size_t>(-1) ? secretline::capacity : secretline::capacity - room;
    std::memcpy(line.bytes, converted.bytes, line.length);
    return {};
}

}  // namespace

host::status readhiddenline(const std::string &prompt, secretline &line) {
    const int descriptor = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return host::failure(host::fault::badinput, host::cause::noterminal,
                             "no terminal to ask for the passphrase on: give --passphrase-file FILE");
    struct termios quiet;
    if (tcgetattr(descriptor, &quiet) != 0) {
        close(descriptor);
        return host::failure(host::fault::badinput, host::cause::noterminal,
                             "no terminal to ask for the passphrase on: give --passphrase-file FILE");
    }
    terminal = descriptor;
    saved = quiet;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    quiet.c_lflag |= ECHONL;
    installhandlers();
    // Echo goes off before the prompt shows, so nothing typed after it echoes.
    host::status s;
    if (tcsetattr(descriptor, TCSAFLUSH, &quiet) != 0)
        s = host::failure(host::fault::systemerror, host::cause::systemfailed, "cannot turn the terminal's echo off");
    const ssize_t ignored = write(descriptor, prompt.data(), prompt.size());
    static_cast<void>(ignored);
    if (s) s = readline(descriptor, line);
    if (s) s = converttoutf8(line);
    restoreterminal();
    removehandlers();
    terminal = -1;
    close(descriptor);
    return s;
}

}  // namespace kuznechik::tool
