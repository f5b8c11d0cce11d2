// PBKDF2 (RFC 8018, section 5.2) with HMAC-Streebog-512 as its
// pseudorandom function, as RFC 9337 specifies: what turns a passphrase
// into a key.
#ifndef KUZNECHIK_HOSTLIB_HASH_PBKDF2_H
#define KUZNECHIK_HOSTLIB_HASH_PBKDF2_H

#include <cstddef>
#include <cstdint>

namespace kuznechik::host {

// Fills out[0 .. length - 1] with T_1 || T_2 || ... cut to length bytes,
// T_i = U_1 ^ ... ^ U_c, U_1 = HMAC(P, S || i as 4 bytes, most significant
// first), U_j = HMAC(P, U_(j-1)), with P = password[0 .. passwordlength - 1],
// S = salt[0 .. saltlength - 1] and c = iterations, at least 1 (0 counts
// as 1). length is at most 64 (2^32 - 1). Each iteration costs two hashes
// of one block after the padded keys; the time grows with c alone, not
// with what P or S hold. Everything derived from P is wiped.
void derivepbkdf2streebog512(const std::uint8_t *password, std::size_t passwordlength, const std::uint8_t *salt,
                             std::size_t saltlength, std::uint32_t iterations, std::uint8_t *out, std::size_t length);

}  // namespace kuznechik::host

#endif
