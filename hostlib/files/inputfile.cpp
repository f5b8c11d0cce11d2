// Files to read, or standard input: opened through C stdio, the same code
// on every system, but read straight from the system into the caller's
// buffer (the pipeline's slots, which are wiped), so that no plaintext is
// left in a buffer of stdio's that nobody wipes.
#include <kuznechik/host/files.h>

#include <cerrno>
#include <cstdio>

#include "hostlib/system/platform.h"

namespace kuznechik::host {

inputfile::~inputfile() {
    if (owned && file != nullptr) std::fclose(static_cast<std::FILE *>(file));
}

status inputfile::open(const std::string &path) {
    if (owned && file != nullptr) std::fclose(static_cast<std::FILE *>(file));
    file = nullptr;
    owned = false;
    bytes = -1;
    done = 0;
    std::FILE *opened = nullptr;
    if (path == "-") {
        shown = "standard input";
        if (wasclosed(0)) return failure(fault::systemerror, "standard input is closed");
        opened = stdin;
    } else {
        shown = path;
        opened = openfile(path, "rb");
        if (opened == nullptr) return failure(fault::systemerror, "cannot open " + path + ": " + lasterror());
        owned = true;
    }
    file = opened;
    // A folder opens as a file on some systems and fails at the first read
    // with a reason that does not say why; it is refused here instead.
    if (isfolder(opened)) return failure(fault::systemerror, "cannot read " + shown + ": " + errortext(EISDIR));
    bytes = regularfilesize(opened);
    return {};
}

status inputfile::read(std::uint8_t *data, std::size_t length, std::size_t &got) {
    got = 0;
    std::FILE *in = static_cast<std::FILE *>(file);
    if (in == nullptr) return failure(fault::systemerror, "cannot read " + shown + ": " + errortext(EBADF));
    const bool read = readdirect(in, data, length, got);
    done += static_cast<long long>(got);
    if (!read) return failure(fault::systemerror, "cannot read " + shown + ": " + lasterror());
    return {};
}

long long inputfile::size() const {
    if (bytes < 0) return -1;
    return bytes > done ? bytes - done : 0;
}

}  // namespace kuznechik::host
