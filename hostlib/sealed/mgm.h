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

#include "hostlib/sealed/gfmultiply.h"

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

// MGM in pieces, for a text spread over threads. The tag is E of a sum of
// one product per block, so that the blocks may be summed in any order:
// each piece adds its blocks' products to a sum of its own, and the sums,
// added (XOR), give the tag. Blocks are counted from 0 in A and in the
// text; a part's last block may be partial, padded with zeros for the sum.

// The blocks of a part of length bytes, the last one partial.
constexpr std::size_t countblocks(std::size_t length) { return (length + 15) / 16; }

// The counters' starts of a nonce: Y_1 = E(0 || ICN) and Z_1 = E(1 || ICN).
struct mgmstarts {
    mgmstarts() = default;
    mgmstarts(const mgmstarts &) = delete;
    mgmstarts &operator=(const mgmstarts &) = delete;
    ~mgmstarts() {
        wipe(y1, sizeof y1);
        wipe(z1, sizeof z1);
    }
    std::uint8_t y1[16] = {};
    std::uint8_t z1[16] = {};
};
void startmgm(const blockcipher &cipher, const std::uint8_t nonce[16], mgmstarts &starts);

// Adds H_(k+1) times block k of A to sum, for the blocks k in [first, last)
// of A's adlength bytes.
void addmgmad(const blockcipher &cipher, const mgmstarts &starts, const std::uint8_t *ad, std::size_t adlength,
              std::size_t first, std::size_t last, fieldsum &sum);

// Encrypts (or decrypts) the blocks [first, last) of a text of length
// bytes from in to out (the same buffer, or one that does not overlap
// it), and, with sum given, adds H_(adblocks + k + 1) times ciphertext
// block k to it for each, where adblocks is A's count of blocks.
void cryptmgmpiece(const blockcipher &cipher, const mgmstarts &starts, bool encrypting, std::size_t adblocks,
                   const std::uint8_t *in, std::uint8_t *out, std::size_t length, std::size_t first, std::size_t last,
                   fieldsum *sum);

// The tag from the sum of every block's product of A and the text: adds
// the lengths block and writes E of the reduced sum.
void finishmgm(const blockcipher &cipher, const mgmstarts &starts, const fieldsum &sum, std::uint64_t adlength,
               std::uint64_t length, std::uint8_t tag[16]);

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
