// Reading an input file on Linux: read(2) straight into the caller's buffer
// (the pipeline's slots, which are wiped), past stdio's buffer, so that no
// plaintext is left in memory that nobody wipes.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <kuznechik/host/files.h>

#include "hostlib/system/platform.h"

namespace kuznechik::host {

status inputfile::read(std::uint8_t *data, std::size_t length, std::size_t &got) {
    got = 0;
    std::FILE *in = static_cast<std::FILE *>(file);
    if (in == nullptr) return failure(fault::systemerror, cause::systemfailed, "cannot read " + shown + ": " + errortext(EBADF));
    const int descriptor = fileno(in);
    while (got < length) {
        const ssize_t n = ::read(descriptor, data + got, length - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            done += static_cast<long long>(got);
            return failure(fault::systemerror, lastcause(), "cannot read " + shown + ": " + errortext(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    done += static_cast<long long>(got);
    return {};
}

}  // namespace kuznechik::host
