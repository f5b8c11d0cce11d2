// The block transforms E and D of GOST R 34.12-2015, one 16-byte block each.
#ifndef KUZNECHIK_CIPHER_BLOCK_H
#define KUZNECHIK_CIPHER_BLOCK_H

#include <cstdint>

#include "cipher/keyschedule.h"

namespace kuznechik {

// Encrypts the 16 bytes at buffer in place: X[K10] LSX[K9] ... LSX[K1].
// buffer may have any alignment; it is read once into a local state and
// written once at the end, and nothing past byte 15 is touched. The schedule
// is only read, so calls on different buffers may run at once. Nine linear
// transforms (2,160 gfmultable reads) and 144 pi reads, all indexed by secret
// data: not constant-time against an observer of cache timing.
void encryptblock(const keyschedule &schedule, std::uint8_t *buffer);

// Decrypts the 16 bytes at buffer in place: X[K1] S'L'X[K2] ... S'L'X[K10],
// with the same contract and cost as encryptblock.
void decryptblock(const keyschedule &schedule, std::uint8_t *buffer);

}  // namespace kuznechik

#endif
