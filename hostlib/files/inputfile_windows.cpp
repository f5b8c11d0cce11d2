// Input files on Windows: a HANDLE, read with ReadFile straight into the
// caller's buffer (the pipeline's slots, which are wiped), so that no
// plaintext is left in a buffer that nobody wipes. A pipe whose writer has
// gone reads as ERROR_BROKEN_PIPE: its end.
#include <kuznechik/host/files.h>
#include <windows.h>

#include <algorithm>

#include "hostlib/files/systemcalls.h"
#include "hostlib/system/platform.h"

namespace kuznechik::host {

namespace {

HANDLE handleof(std::intptr_t file) { return reinterpret_cast<HANDLE>(file); }

// The failure of the last call on shown.
status failread(const std::string &what, const std::string &shown) {
    const cause reason = lastcause();
    return failure(fault::systemerror, reason, what + " " + shown + ": " + lasterror());
}

}  // namespace

void inputfile::close() {
    if (owned && file != -1) syscalls->closehandle(handleof(file));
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
        file = reinterpret_cast<std::intptr_t>(GetStdHandle(STD_INPUT_HANDLE));
    } else {
        shown = path;
        const std::wstring wide = widen(path);
        HANDLE opened = syscalls->createfile(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (opened == INVALID_HANDLE_VALUE) {
            // A folder does not open for reading: said as what it is.
            const DWORD code = GetLastError();
            const DWORD attributes = syscalls->getfileattributes(wide.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                return failure(fault::systemerror, cause::isfolder, "cannot read " + shown + ": " + errortext(EISDIR));
            SetLastError(code);
            return failread("cannot open", path);
        }
        file = reinterpret_cast<std::intptr_t>(opened);
        owned = true;
    }
    LARGE_INTEGER length;
    if (syscalls->getfiletype(handleof(file)) == FILE_TYPE_DISK && syscalls->getfilesizeex(handleof(file), &length))
        bytes = length.QuadPart;
    return {};
}

status inputfile::read(std::uint8_t *data, std::size_t length, std::size_t &got) {
    got = 0;
    if (file == -1)
        return failure(fault::systemerror, cause::systemfailed, "cannot read " + shown + ": " + errortext(EBADF));
    while (got < length) {
        const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(length - got, std::size_t{1} << 30));
        DWORD n = 0;
        if (!syscalls->readfile(handleof(file), data + got, asked, &n, nullptr)) {
            const DWORD code = GetLastError();
            if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) break;
            done += static_cast<long long>(got);
            SetLastError(code);
            return failread("cannot read", shown);
        }
        if (n == 0) break;
        got += n;
    }
    done += static_cast<long long>(got);
    return {};
}

}  // namespace kuznechik::host
