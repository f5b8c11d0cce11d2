// Statuses, and bytes in memory as a source and a sink.
#include <algorithm>
#include <cstring>
#include <kuznechik/host/system.h>

namespace kuznechik::host {

status failure(fault kind, std::string message) { return status{kind, std::move(message)}; }

status memorysource::read(std::uint8_t *data, std::size_t length, std::size_t &got) {
    got = std::min(length, bytes.size() - position);
    if (got != 0) std::memcpy(data, bytes.data() + position, got);
    position += got;
    return {};
}

status memorysink::write(const std::uint8_t *data, std::size_t length) {
    bytes.insert(bytes.end(), data, data + length);
    return {};
}

}  // namespace kuznechik::host
