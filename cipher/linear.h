// The linear layer of GOST R 34.12-2015: the transformation L and its
// inverse, each sixteen repetitions of the one-byte feedback step R.
#ifndef KUZNECHIK_CIPHER_LINEAR_H
#define KUZNECHIK_CIPHER_LINEAR_H

#include <cstdint>

#include "cipher/tables.h"

namespace kuznechik {

// Applies L to the 16-byte block in place: sixteen steps R, 240 reads of
// gfmultable. The reads are indexed by the block's bytes: not constant-time.
void ltransform(std::uint8_t block[16]);

// Applies the inverse of L to the 16-byte block in place: sixteen inverse
// steps, 240 reads indexed by the block's bytes: not constant-time.
void invltransform(std::uint8_t block[16]);

}  // namespace kuznechik

#endif
