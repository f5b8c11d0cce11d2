// Key files on POSIX systems: read and created through plain descriptors,
// so that no stdio buffer holds a copy of the key, with a warning for a
// key file that others can read.
#include <fcntl.h>
#include <kuznechik/host/files.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "hostlib/files/keyfile.h"
#include "hostlib/files/systemcalls.h"
#include "hostlib/system/platform.h"

namespace kuznechik::host {

namespace {

// The warning for a key file whose mode lets its group or others read it.
std::string warnreadable(const std::string &path, mode_t mode) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
    return path + " can be read by others than its owner (mode " + octal + "); chmod 600 " + path;
}

// Reads until length bytes or the end; false with errno on an error.
bool readupto(int descriptor, std::uint8_t *text, std::size_t limit, std::size_t &length) {
    length = 0;
    while (length < limit) {
        const ssize_t got = syscalls->read(descriptor, text + length, limit - length);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        length += static_cast<std::size_t>(got);
    }
    return true;
}

bool writeall(int descriptor, const std::uint8_t *data, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t put = syscalls->write(descriptor, data + done, length - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Syncs the folder that holds path, so that the new name survives a crash
// too: 0, or the errno of a sync that failed. A folder that cannot be
// opened to be synced (no read permission), or a filesystem that cannot
// sync folders (EINVAL), is left as it is.
int syncfolderof(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int descriptor =
        uninterrupted([&] { return syscalls->open(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
    if (descriptor < 0) return 0;
    const int synced = uninterrupted([&] { return syscalls->fsync(descriptor); });
    const int reason = synced == 0 || errno == EINVAL ? 0 : errno;
    syscalls->close(descriptor);
    return reason;
}

// The kind of failure errno names for a path the user gave: one that does
// not exist, is a folder or is barred to them is bad input; anything else
// (no descriptors left, an I/O error) is the system's.
fault faultofpath(int number) {
    switch (number) {
        case ENOENT:
        case ENOTDIR:
        case EISDIR:
        case ELOOP:
        case ENAMETOOLONG:
        case EACCES:
        case EPERM:
        case ENXIO:
            return fault::badinput;
        default:
            return fault::systemerror;
    }
}

// Opens the key file without blocking, so that a FIFO with no writer
// opens at once instead of waiting forever; it is then waited on for a
// while (awaitwriter), and reads block again.
int openkeyfile(const std::string &path) {
    const int descriptor = uninterrupted(
        [&] { return syscalls->open(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0); });
    if (descriptor < 0) return descriptor;
    const int flags = uninterrupted([&] { return syscalls->fcntl(descriptor, F_GETFL, 0); });
    if (flags == -1 || uninterrupted([&] { return syscalls->fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK); }) == -1) {
        const int number = errno;
        syscalls->close(descriptor);
        errno = number;
        return -1;
    }
    return descriptor;
}

// How long a FIFO key file is waited on for its writer.
constexpr int fifowaitseconds = 30;

// Waits until the FIFO open as descriptor has bytes, or its writer has
// come and gone: a key file that a process substitution or a slow writer
// fills. 0 then; ETIMEDOUT when none came within the wait, or the errno of
// a wait that failed.
int awaitwriter(int descriptor) {
    struct pollfd wanted = {descriptor, POLLIN, 0};
    const int ready = uninterrupted([&] { return syscalls->poll(&wanted, 1, fifowaitseconds * 1000); });
    return ready > 0 ? 0 : ready == 0 ? ETIMEDOUT : errno;
}

// The failure of a call on the key file: the kind errno names for a path
// the user gave, and its cause.
status failkey(const std::string &what, int number) {
    return failure(faultofpath(number), causeoferrno(number), what + ": " + errortext(number));
}

}  // namespace

status readkeytext(const std::string &path, const std::string &name, std::uint8_t *text, std::size_t limit,
                   std::size_t &length, std::string *warning) {
    length = 0;
    const bool standardinput = path == "-";
    if (standardinput && wasclosed(0))
        return failure(fault::badinput, cause::streamclosed, "the key file is standard input, which is closed");
    const int descriptor = standardinput ? 0 : openkeyfile(path);
    if (descriptor < 0) return failkey("cannot open the key file " + path, errno);
    status result;
    struct stat facts;
    int waited = 0;
    if (uninterrupted([&] { return syscalls->fstat(descriptor, &facts); }) != 0) {
        result = failkey("cannot read the key file " + name, errno);
    } else if (S_ISDIR(facts.st_mode)) {
        result = failure(fault::badinput, cause::isfolder, "the key file " + name + " is a folder");
    } else if (S_ISFIFO(facts.st_mode) && !standardinput && (waited = awaitwriter(descriptor)) == ETIMEDOUT) {
        result = failure(fault::badinput, cause::badkeyfile,
                         "the key file " + name + " is a FIFO that nothing wrote to within " +
                             std::to_string(fifowaitseconds) + " s");
    } else if (waited != 0) {
        result = failkey("cannot read the key file " + name, waited);
    } else if (!readupto(descriptor, text, limit, length)) {
        result = failkey("cannot read the key file " + name, errno);
    } else if (!standardinput && warning != nullptr && S_ISREG(facts.st_mode) &&
               (facts.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        *warning = warnreadable(path, facts.st_mode);
    }
    if (!standardinput) syscalls->close(descriptor);
    return result;
}

status writenewkeyfile(const std::string &path, const std::uint8_t *key, std::size_t length) {
    // O_EXCL: never over an existing file, nor through a symbolic link.
    const int descriptor = uninterrupted([&] {
        return syscalls->open(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    });
    if (descriptor < 0 && errno == EEXIST)
        return failure(fault::badinput, cause::exists, path + " exists; keygen never replaces a file");
    if (descriptor < 0) {
        const int number = errno;
        return failure(fault::systemerror, causeoferrno(number), "cannot create " + path + ": " + errortext(number));
    }
    // 0600 whatever the umask took away: the owner must be able to read it.
    const bool written = uninterrupted([&] { return syscalls->fchmod(descriptor, 0600); }) == 0 &&
                         writeall(descriptor, key, length) &&
                         uninterrupted([&] { return syscalls->fsync(descriptor); }) == 0;
    const int reason = errno;
    const bool closed = syscalls->close(descriptor) == 0 || errno == EINTR;
    if (!written || !closed) {
        const int number = written ? errno : reason;
        uninterrupted([&] { return syscalls->unlinkat(AT_FDCWD, path.c_str(), 0); });
        return failure(fault::systemerror, causeoferrno(number), "cannot write " + path + ": " + errortext(number));
    }
    // A key whose name may not last a crash is no new key file: nothing
    // was sealed with it yet, so it goes.
    if (const int number = syncfolderof(path); number != 0) {
        uninterrupted([&] { return syscalls->unlinkat(AT_FDCWD, path.c_str(), 0); });
        return failure(fault::systemerror, causeoferrno(number), "cannot write " + path + ": " + errortext(number));
    }
    return {};
}

}  // namespace kuznechik::host
