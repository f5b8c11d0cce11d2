// Input files on Linux: a descriptor, read with read(2) straight into the
// caller's buffer (the pipeline's slots, which are wiped), so that no
// plaintext is left in a buffer that nobody wipes.
#include <fcntl.h>
#include <kuznechik/host/files.h>
#include <sys/stat.h>

#include <cerrno>

#include "hostlib/files/systemcalls.h"
#include "hostlib/system/platform.h"

namespace kuznechik::host {

namespace {

status failread(const std::string &what, const std::string &shown, int number) {
    return failure(fault::systemerror, causeoferrno(number), what + " " + shown + ": " + errortext(number));
}

}  // namespace

void inputfile::close() {
    if (owned && file >= 0) syscalls->close(static_cast<int>(file));
    file = -1;
    owned = false;
}

status inputfile::open(const std::string &path) {
    close();
    bytes = -1;
    done = 0;
    if (path == "-") {
        shown = "standard input";
        if (wasclosed(0)) return failure(fault::systemerror, cause::streamclosed, "standard input is closed");
        file = 0;
    } else {
        shown = path;
        const int descriptor =
            uninterrupted([&] { return syscalls->open(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0); });
        if (descriptor < 0) return failread("cannot open", path, errno);
        file = descriptor;
        owned = true;
    }
    struct stat facts;
    if (uninterrupted([&] { return syscalls->fstat(static_cast<int>(file), &facts); }) != 0) {
        const int number = errno;
        close();
        return failread("cannot read", shown, number);
    }
    // A folder opens, and fails at the first read with a reason that does
    // not say why; it is refused here instead.
    if (S_ISDIR(facts.st_mode)) {
        close();
        return failread("cannot read", shown, EISDIR);
    }
    if (S_ISREG(facts.st_mode)) bytes = static_cast<long long>(facts.st_size);
    return {};
}

status inputfile::read(std::uint8_t *data, std::size_t length, std::size_t &got) {
    got = 0;
    if (file < 0) return failread("cannot read", shown, EBADF);
    const int descriptor = static_cast<int>(file);
    while (got < length) {
        const ssize_t n = syscalls->read(descriptor, data + got, length - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int number = errno;
            done += static_cast<long long>(got);
            return failread("cannot read", shown, number);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    done += static_cast<long long>(got);
    return {};
}

}  // namespace kuznechik::host
