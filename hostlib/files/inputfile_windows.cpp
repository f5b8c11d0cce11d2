// Reading an input file on Windows: ReadFile straight into the caller's
// buffer (the pipeline's slots, which are wiped), past the C runtime's
// buffer, so that no plaintext is left in memory that nobody wipes. A pipe
// whose writer has gone reads as ERROR_BROKEN_PIPE: its end.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <kuznechik/host/files.h>

#include "hostlib/system/platform.h"

namespace kuznechik::host {

status inputfile::read(std::uint8_t *data, std::size_t length, std::size_t &got) {
    got = 0;
    std::FILE *in = static_cast<std::FILE *>(file);
    if (in == nullptr) return failure(fault::systemerror, cause::systemfailed, "cannot read " + shown + ": " + errortext(EBADF));
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(in)));
    while (got < length) {
        const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(length - got, std::size_t{1} << 30));
        DWORD n = 0;
        if (!ReadFile(handle, data + got, asked, &n, nullptr)) {
            const DWORD code = GetLastError();
            if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) break;
            done += static_cast<long long>(got);
            SetLastError(code);
            return failure(fault::systemerror, causeofcode(code), "cannot read " + shown + ": " + lasterror());
        }
        if (n == 0) break;
        got += n;
    }
    done += static_cast<long long>(got);
    return {};
}

}  // namespace kuznechik::host
