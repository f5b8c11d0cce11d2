// What the library needs of the operating system beyond standard C++, one
// implementation per system (platform_linux.cpp, platform_windows.cpp):
// text between UTF-8 and UTF-16, the system's last error as text and as a
// cause, and the standard streams.
#ifndef KUZNECHIK_HOSTLIB_PLATFORM_H
#define KUZNECHIK_HOSTLIB_PLATFORM_H

#include <kuznechik/host/system.h>

#include <cstdio>
#include <string>

namespace kuznechik::host {

// The text of the system's last error (errno on POSIX, GetLastError on
// Windows), without a line end.
std::string lasterror();

// The same for an errno value.
std::string errortext(int number);

// The cause an errno value names (systemfailed for one of no cause of
// its own).
cause causeoferrno(int number);

// The cause of the system's last error (errno on POSIX, GetLastError on
// Windows).
cause lastcause();

#ifdef _WIN32
// The cause a Windows error code names.
cause causeofcode(unsigned long code);
#endif

// Whether descriptor 0, 1 or 2 (standard input, output, error) was closed
// when the program started and has been opened on the null device by
// preparestandardstreams, so that reading or writing it is an error.
bool wasclosed(int descriptor);

}  // namespace kuznechik::host

#endif
