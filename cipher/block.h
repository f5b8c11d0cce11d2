// The block transforms E and D of GOST R 34.12-2015, one 16-byte block each.
#ifndef KUZNECHIK_CIPHER_BLOCK_H
#define KUZNECHIK_CIPHER_BLOCK_H

#include <cstdint>

#include "cipher/keyschedule.h"

namespace kuznechik {

// Encrypts the 16 bytes at buffer in place, X[K10] LSX[K9] ... LSX[K1]; the
// buffer may have any alignment and is read once and written once, nothing
// past byte 15. The schedule is only read, so calls on different buffers
// may overlap. 2,160 gfmultable and 144 pi reads indexed by secret data:
// not constant-time.
void encryptblock(const keyschedule &schedule, std::uint8_t buffer[16]);

// Decrypts the 16 bytes at buffer in place, X[K1] S'L'X[K2] ... S'L'X[K10],
// with the same contract and cost as encryptblock (invpi for pi).
void decryptblock(const keyschedule &schedule, std::uint8_t buffer[16]);

}  // namespace kuznechik

#endif
