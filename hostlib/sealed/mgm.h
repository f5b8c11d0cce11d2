// MGM, the Multilinear Galois Mode of RFC 9058, for the 128-bit cipher with
// a 128-bit tag: counter-mode encryption with Y_1 = E(0 || ICN) and incr_r,
// and the tag E(sum of H_i ⊗ block_i) over the associated data A, the
// ciphertext C and the lengths block, with H_i = E(Z_i), Z_1 = E(1 || ICN)
// and incr_l. The cipher must be keyed with the MGM key; the nonce is the
// block 0 || ICN (its top bit is taken as 0). A and the text must not both
// be empty, and a nonce must never repeat under one key.
#ifndef KUZNECHIK_HOSTLIB_MGM_H
#define KUZNECHIK_HOSTLIB_MGM_H

#include <kuznechik/host/modes.h>

#include <cstddef>
#include <cstdint>

namespace kuznechik::host {

// Which half of a counter block counts: the left (bytes 0-7, MGM's incr_l,
// for Z) or the right (bytes 8-15, incr_r, for Y).
enum class counterhalf { left, right };

// Adds steps modulo 2^64 to one half of block, the other half unchanged:
// incr_l or incr_r applied steps times.
void stepcounter(std::uint8_t block[16], counterhalf half, std::uint64_t steps = 1);

// Writes E(start stepped first + k times) to out[16 k .. 16 k + 15] for k
// from 0 to count - 1: the key stream E(Y_i) from Y_1, or the H_i from Z_1.
void encryptcounters(const blockcipher &cipher, const std::uint8_t start[16], counterhalf half, std::uint64_t first,
                     std::uint8_t *out, std::size_t count);

// Encrypts length bytes of plaintext into ciphertext (the same buffer, or
// one that does not overlap it) and writes the tag over ad[0 .. adlength - 1]
// and the ciphertext.
void encryptmgm(const blockcipher &cipher, const std::uint8_t nonce[16], const std::uint8_t *ad, std::size_t adlength,
                const std::uint8_t *plaintext, std::size_t length, std::uint8_t *ciphertext, std::uint8_t tag[16]);

// The tag over ad and ciphertext alone, as encryptmgm computes it.
void computemgmtag(const blockcipher &cipher, const std::uint8_t nonce[16], const std::uint8_t *ad,
                   std::size_t adlength, const std::uint8_t *ciphertext, std::size_t length, std::uint8_t tag[16]);

// Checks tag over ad and ciphertext first, all 16 bytes in constant time;
// only when it matches decrypts into plaintext (the same buffer, or one that
// does not overlap). False, and plaintext untouched, when the tag fails.
bool decryptmgm(const blockcipher &cipher, const std::uint8_t nonce[16], const std::uint8_t *ad, std::size_t adlength,
                const std::uint8_t *ciphertext, std::size_t length, const std::uint8_t tag[16],
                std::uint8_t *plaintext);

}  // namespace kuznechik::host

#endif
