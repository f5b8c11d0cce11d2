// The channel of the module's process on Linux: whole writes and reads
// on its Unix socket, for both sides.
#include "hostlib/module/process/channel_linux.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "hostlib/module/process/channel.h"

namespace kuznechik::host {

// Moves bytes over the socket between host and child. sendwithdescriptor and receivewithdescriptor
// carry one letter with an optional descriptor; writeall and readall loop over partial transfers,
// and sendmessage and receivemessage run them over one fixed-size message.
long sendwithdescriptor(int channel, char letter, int fd) {
    iovec part{&letter, 1};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &part;
    m.msg_iovlen = 1;
    if (fd >= 0) {
        m.msg_control = space;
        m.msg_controllen = sizeof space;
        cmsghdr *c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    return sendmsg(channel, &m, MSG_NOSIGNAL);
}

// Takes just one byte, leaving the rest for readall. fd is -1 when none came; otherwise the caller
// owns it and must close it.
long receivewithdescriptor(int channel, char &letter, int &fd) {
    iovec part{&letter, 1};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))];
    msghdr m{};
    m.msg_iov = &part;
    m.msg_iovlen = 1;
    m.msg_control = space;
    m.msg_controllen = sizeof space;
    ssize_t got;
    // The flag sets close-on-exec as the descriptor arrives, leaving no gap in which an exec could
    // inherit it.
    while ((got = recvmsg(channel, &m, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    fd = -1;
    for (cmsghdr *c = got == 1 ? CMSG_FIRSTHDR(&m) : nullptr; c != nullptr; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return got;
}

bool writeall(int fd, const void *data, std::size_t length, bool host) {
    const char *bytes = static_cast<const char *>(data);
    while (length > 0) {
        // With MSG_NOSIGNAL a closed peer gives the host an error instead of a SIGPIPE.
        const ssize_t n = host ? send(fd, bytes, length, MSG_NOSIGNAL) : write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

long long milliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The deadline is a time of milliseconds(), not a span; a negative one sets no limit. timedout is
// written only on a timeout, so the caller must clear it first.
bool readall(int fd, void *data, std::size_t length, long long deadline, bool *timedout) {
    char *bytes = static_cast<char *>(data);
    while (length > 0) {
        if (deadline >= 0) {
            pollfd watched{fd, POLLIN, 0};
            // Worked out anew each round, so bytes that trickle in do not extend the wait: with a
            // deadline of 5000, a round at 4200 waits up to 800 ms, one at 4800 only 200.
            const long long left = deadline - milliseconds();
            if (left <= 0 || poll(&watched, 1, static_cast<int>(left)) == 0) {
                if (timedout != nullptr) *timedout = true;
                return false;
            }
        }
        const ssize_t n = read(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the other side closed, even in the middle of a message.
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool sendmessage(std::intptr_t channel, const message &m) {
    return writeall(static_cast<int>(channel), &m, sizeof m, false);
}

bool receivemessage(std::intptr_t channel, message &m) {
    // No deadline: the child waits for its next request as long as the host keeps the channel
    // open.
    return readall(static_cast<int>(channel), &m, sizeof m, -1);
}

}  // namespace kuznechik::host
