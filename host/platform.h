// What the host tool needs of the operating system beyond standard C++:
// text between UTF-8 and Windows' UTF-16, messages on the console, whether
// standard error is a terminal, the number of processors, and wiping
// secrets. Everything else takes paths as UTF-8 and converts at the edge.
#ifndef KUZNECHIK_HOST_PLATFORM_H
#define KUZNECHIK_HOST_PLATFORM_H

#include <cstddef>
#include <string>

namespace host {

#ifdef _WIN32
// UTF-16 from UTF-8 and back; invalid sequences become U+FFFD.
std::wstring widen(const std::string &text);
std::string narrow(const std::wstring &text);
#endif

// The text of the system's last error (errno on POSIX, GetLastError on
// Windows), without a line end.
std::string lasterror();

// Writes a line to standard error: "kuznechikhost: " and message. On a
// Windows console the UTF-8 message is shown as such.
void printerror(const std::string &message);

// Writes text to standard error as it is (for the progress line).
void printstatus(const std::string &text);

// True when standard error is a terminal (a console on Windows).
bool stderristerminal();

// The number of processors this process may run on, at least 1.
unsigned processors();

// Overwrites length bytes at data with zeros in a way the compiler may not
// drop, for copies of keys.
void wipe(void *data, std::size_t length);

// Puts standard input and output into binary mode (on Windows; elsewhere
// they are binary already) and makes a closed pipe an error that writes
// report instead of a signal that ends the process.
void preparestandardstreams();

}  // namespace host

#endif
