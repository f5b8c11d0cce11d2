// Random bytes on Linux: getrandom, which blocks only until the kernel's
// generator has been seeded once after boot, and never fails for lack of
// file descriptors as reading /dev/urandom can.
#include <kuznechik/host/system.h>
#include <sys/random.h>

#include <cerrno>

#include "hostlib/system/platform.h"

namespace kuznechik::host {

status randombytes(std::uint8_t *data, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = getrandom(data + done, length - done, 0);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        const int reason = got < 0 ? errno : EIO;
        wipe(data, length);
        return failure(fault::systemerror, cause::norandom,
                       "cannot get random bytes from the system: " + errortext(reason));
    }
    return {};
}

}  // namespace kuznechik::host
