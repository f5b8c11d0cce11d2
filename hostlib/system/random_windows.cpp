// Random bytes on Windows: the system's preferred generator through
// BCryptGenRandom, asked for at most 2 GiB a call.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#include <kuznechik/host/system.h>

#include <algorithm>

namespace kuznechik::host {

status randombytes(std::uint8_t *data, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ULONG part = static_cast<ULONG>(std::min<std::size_t>(length - done, 0x7fffffff));
        const NTSTATUS result = BCryptGenRandom(nullptr, data + done, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (result != 0) {
            wipe(data, length);
            return failure(fault::systemerror, cause::norandom,
                           "cannot get random bytes from the system: BCryptGenRandom failed (status " +
                               std::to_string(static_cast<unsigned long>(result)) + ")");
        }
        done += part;
    }
    return {};
}

}  // namespace kuznechik::host
