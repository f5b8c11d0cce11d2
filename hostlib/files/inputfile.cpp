// Files to read, or standard input: opened through C stdio, the same code
// on every system, the facts of the open file from the platform layer.
// Reading is inputfile_linux.cpp and inputfile_windows.cpp.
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
        if (wasclosed(0)) return failure(fault::systemerror, cause::streamclosed, "standard input is closed");
        opened = stdin;
    } else {
        shown = path;
        opened = openfile(path, "rb");
        if (opened == nullptr) {
            const cause reason = lastcause();
            return failure(fault::systemerror, reason, "cannot open " + path + ": " + lasterror());
        }
        owned = true;
    }
    file = opened;
    // A folder opens as a file on some systems and fails at the first read
    // with a reason that does not say why; it is refused here instead.
    if (isfolder(opened)) return failure(fault::systemerror, cause::isfolder, "cannot read " + shown + ": " + errortext(EISDIR));
    bytes = regularfilesize(opened);
    return {};
}

long long inputfile::size() const {
    if (bytes < 0) return -1;
    return bytes > done ? bytes - done : 0;
}

}  // namespace kuznechik::host
