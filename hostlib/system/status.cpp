// Statuses, and bytes in memory as a source and a sink.
#include "hostlib/system/status.h"

#include <kuznechik/host/system.h>

#include <algorithm>
#include <cstring>

namespace kuznechik::host {

namespace {

// Set by a test only: every message passes through it.
messagerewriter rewriter = nullptr;

}  // namespace

void rewritemessages(messagerewriter rewrite) { rewriter = rewrite; }

status failure(fault kind, cause reason, std::string message) {
    if (rewriter != nullptr) message = rewriter(message);
    return status{kind, reason, std::move(message)};
}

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
