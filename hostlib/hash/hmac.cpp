// HMAC over Streebog: both padded keys are absorbed at init, so a message
// costs only its own blocks and the outer hash of the inner digest.
#include "hostlib/hash/hmac.h"

#include <kuznechik/host/system.h>

#include <cstring>

namespace kuznechik::host {

void hmacstate::init(const std::uint8_t *key, std::size_t keylength, std::size_t maclength) {
    const std::size_t length = maclength == 32 ? 32 : 64;
    std::uint8_t padded[64] = {};  // K', then K' ^ ipad, then K' ^ opad
    if (keylength > 64) {
        inner.init(length);
        inner.update(key, keylength);
        inner.finish(padded);
    } else if (keylength > 0) {
        std::memcpy(padded, key, keylength);
    }
    for (std::uint8_t &b : padded) b ^= 0x36;
    inner.init(length);
    inner.update(padded, sizeof padded);
    for (std::uint8_t &b : padded) b ^= 0x36 ^ 0x5c;
    outer.init(length);
    outer.update(padded, sizeof padded);
    wipe(padded, sizeof padded);
}

void hmacstate::update(const std::uint8_t *data, std::size_t length) { inner.update(data, length); }

void hmacstate::finish(std::uint8_t *mac) {
    std::uint8_t digest[64];
    const std::size_t length = inner.digestlength;
    inner.finish(digest);
    outer.update(digest, length);
    outer.finish(mac);
    wipe(digest, sizeof digest);
}

void computehmacstreebog512(const std::uint8_t *key, std::size_t keylength, const std::uint8_t *data,
                            std::size_t length, std::uint8_t mac[64]) {
    hmacstate state;
    state.init(key, keylength, 64);
    state.update(data, length);
    state.finish(mac);
}

void computehmacstreebog256(const std::uint8_t *key, std::size_t keylength, const std::uint8_t *data,
                            std::size_t length, std::uint8_t mac[32]) {
    hmacstate state;
    state.init(key, keylength, 32);
    state.update(data, length);
    state.finish(mac);
}

}  // namespace kuznechik::host
