// The channel of the module's process on Windows, the host's end: a duplex
// pipe with an event for its overlapped operations (channel_windows.cpp).
#ifndef KUZNECHIK_HOSTLIB_PROCESS_CHANNEL_WINDOWS_H
#define KUZNECHIK_HOSTLIB_PROCESS_CHANNEL_WINDOWS_H

#include <windows.h>

namespace kuznechik::host {

// The host's end of the channel: the pipe, an event for its overlapped
// operations, and the process whose end also ends a wait.
struct hostchannel {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    HANDLE process = nullptr;
};

// Reads or writes exactly length bytes on the host's end, waiting at most
// milliseconds in all (INFINITE: no limit); false at the end of the
// stream, on an error, when time is up or when the child ended first.
bool transfer(const hostchannel &c, void *data, DWORD length, bool reading, DWORD milliseconds);

// The channel: a duplex pipe of a random name that admits one client, made
// and connected here; this end overlapped, the child's inheritable.
bool makechannel(hostchannel &host, HANDLE &child);

}  // namespace kuznechik::host

#endif
