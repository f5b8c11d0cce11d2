// The channel of the module's process on Linux, both sides: a Unix socket
// read and written whole, with a deadline for the host's reads.
#ifndef KUZNECHIK_HOSTLIB_PROCESS_CHANNEL_LINUX_H
#define KUZNECHIK_HOSTLIB_PROCESS_CHANNEL_LINUX_H

#include <cstddef>

namespace kuznechik::host {

// Writes all of data: the host with send, so that a child gone is an error
// and no SIGPIPE; the child with write, which its filter allows on the
// channel.
bool writeall(int fd, const void *data, std::size_t length, bool host);

// The monotonic clock in milliseconds.
long long milliseconds();

// Reads exactly length bytes, waiting at most until deadline (-1: no
// limit); false at the end of the stream, on an error or when time is up
// (timedout then set). The host reads with no control buffer: any
// descriptor the child sent along is closed by the system.
bool readall(int fd, void *data, std::size_t length, long long deadline, bool *timedout = nullptr);

// Sends one byte and, when fd is not negative, descriptor fd along with it
// (SCM_RIGHTS), with no SIGPIPE; returns sendmsg's count (1 when sent).
long sendwithdescriptor(int channel, char letter, int fd);

// Receives one byte and the descriptor sent along with it (SCM_RIGHTS),
// made close-on-exec; fd is -1 when none came. Returns recvmsg's count
// (1 when the byte came), made again when a signal interrupts it.
long receivewithdescriptor(int channel, char &letter, int &fd);

}  // namespace kuznechik::host

#endif
