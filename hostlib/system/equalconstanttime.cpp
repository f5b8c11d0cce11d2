// Comparing tags and MACs in a time that does not depend on their bytes.
#include <kuznechik/host/system.h>

namespace kuznechik::host {

// Every byte is read and folded into one difference, whatever the first
// that differs; the result comes from it without a branch.
bool equalconstanttime(const std::uint8_t *a, const std::uint8_t *b, std::size_t length) {
    std::uint32_t difference = 0;
    for (std::size_t i = 0; i < length; ++i) difference |= static_cast<std::uint32_t>(a[i] ^ b[i]);
    return ((difference - 1) >> 8) & 1;
}

}  // namespace kuznechik::host
