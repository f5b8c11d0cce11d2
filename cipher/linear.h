// The linear layer of GOST R 34.12-2015: the transformation L and its
// inverse, each sixteen repetitions of the one-byte feedback step R.
#ifndef KUZNECHIK_CIPHER_LINEAR_H
#define KUZNECHIK_CIPHER_LINEAR_H

#include "cipher/tables.h"

namespace kuznechik {

// Applies L to the block, in place. Sixteen steps R, each the sum
// l(a15, ..., a0) of fifteen gfmultable reads and byte 15: 240 reads in all,
// indexed by the data, so not constant-time against cache timing.
void ltransform(block state);

// Applies the inverse of L, in place: sixteen inverse steps, 240 reads.
void invltransform(block state);

}  // namespace kuznechik

#endif
