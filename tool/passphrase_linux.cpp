// The passphrase's terminal on Linux and other POSIX systems: /dev/tty,
// whatever standard input and output are, with ECHO off in termios. A
// signal that ends the process meanwhile (Ctrl-C, SIGTERM, a hangup)
// restores the saved termios first, then goes to the handler that was in
// place before (which removes temporaries and ends the process).
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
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
        if (got < 0) return host::failure(host::fault::systemerror, "cannot read the passphrase from the terminal");
        if (got == 0 || byte == '\n') break;
        if (line.length < secretline::capacity) line.bytes[line.length++] = byte;
        byte = 0;
    }
    return {};
}

}  // namespace

host::status readhiddenline(const std::string &prompt, secretline &line) {
    const int descriptor = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return host::failure(host::fault::badinput,
                             "no terminal to ask for the passphrase on: give --passphrase-file FILE");
    struct termios quiet;
    if (tcgetattr(descriptor, &quiet) != 0) {
        close(descriptor);
        return host::failure(host::fault::badinput,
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
        s = host::failure(host::fault::systemerror, "cannot turn the terminal's echo off");
    const ssize_t ignored = write(descriptor, prompt.data(), prompt.size());
    static_cast<void>(ignored);
    if (s) s = readline(descriptor, line);
    restoreterminal();
    removehandlers();
    terminal = -1;
    close(descriptor);
    return s;
}

}  // namespace kuznechik::tool
