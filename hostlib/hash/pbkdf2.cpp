// PBKDF2-HMAC-Streebog-512. The HMAC state keyed with P is made once; each
// U is a copy of it that takes one block and finishes.
#include "hostlib/hash/pbkdf2.h"

#include <kuznechik/host/system.h>

#include <cstring>

#include "hostlib/hash/hmac.h"
#include "hostlib/system/bytes.h"

namespace kuznechik::host {

namespace {

// T_i into t: U_1 from S || u32(i), then c - 1 more, each the MAC of the one
// before.
void computeblock(const hmacstate &keyed, const std::uint8_t *salt, std::size_t saltlength, std::uint32_t iterations,
                  std::uint32_t index, std::uint8_t t[64]) {
    std::uint8_t counter[4];
    storeu32(index, counter);
    std::uint8_t u[64];
    hmacstate work = keyed;
    work.update(salt, saltlength);
    work.update(counter, sizeof counter);
    work.finish(u);
    std::memcpy(t, u, sizeof u);
    for (std::uint32_t j = 1; j < iterations; ++j) {
        work = keyed;
        work.update(u, sizeof u);
        work.finish(u);
        for (int b = 0; b < 64; ++b) t[b] ^= u[b];
    }
    wipe(u, sizeof u);
}

}  // namespace

void derivepbkdf2streebog512(const std::uint8_t *password, std::size_t passwordlength, const std::uint8_t *salt,
                             std::size_t saltlength, std::uint32_t iterations, std::uint8_t *out, std::size_t length) {
    hmacstate keyed;
    keyed.init(password, passwordlength, 64);
    std::uint8_t t[64];
    for (std::uint32_t index = 1; length > 0; ++index) {
        computeblock(keyed, salt, saltlength, iterations, index, t);
        const std::size_t take = length < sizeof t ? length : sizeof t;
        std::memcpy(out, t, take);
        out += take;
        length -= take;
    }
    wipe(t, sizeof t);
}

}  // namespace kuznechik::host
