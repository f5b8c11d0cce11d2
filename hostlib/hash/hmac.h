// HMAC (RFC 2104) over Streebog-512 and Streebog-256, as RFC 7836 defines
// them: a 64-byte block, ipad 36, opad 5c, a key longer than 64 bytes
// hashed first with the same function.
#ifndef KUZNECHIK_HOSTLIB_HASH_HMAC_H
#define KUZNECHIK_HOSTLIB_HASH_HMAC_H

#include <cstddef>
#include <cstdint>

#include "hostlib/hash/streebog.h"

namespace kuznechik::host {

// A message being authenticated: the inner hash, which has taken K' ^ ipad
// and then the message, and the outer one, which has taken K' ^ opad. A
// copy made after init is the key's precomputed state, reused for many
// messages (PBKDF2 does so); every copy wipes itself when it ends.
struct hmacstate {
    streebogstate inner;
    streebogstate outer;

    // Starts a MAC under key[0 .. keylength - 1] with maclength bytes: 64
    // or 32 (HMAC-Streebog-512 or -256; any other value is taken as 64).
    // Nothing of the key is kept but the two hash states.
    void init(const std::uint8_t *key, std::size_t keylength, std::size_t maclength);

    // Takes the next length bytes of the message, in pieces of any length.
    void update(const std::uint8_t *data, std::size_t length);

    // Writes the MAC, maclength bytes, and wipes the state.
    void finish(std::uint8_t *mac);
};

// HMAC-Streebog-512 of data[0 .. length - 1] under key[0 .. keylength - 1].
void computehmacstreebog512(const std::uint8_t *key, std::size_t keylength, const std::uint8_t *data,
                            std::size_t length, std::uint8_t mac[64]);

// HMAC-Streebog-256 of data[0 .. length - 1] under key[0 .. keylength - 1].
void computehmacstreebog256(const std::uint8_t *key, std::size_t keylength, const std::uint8_t *data,
                            std::size_t length, std::uint8_t mac[32]);

}  // namespace kuznechik::host

#endif
