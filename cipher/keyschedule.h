// Key expansion of GOST R 34.12-2015: a 256-bit key into ten round keys.
#ifndef KUZNECHIK_CIPHER_KEYSCHEDULE_H
#define KUZNECHIK_CIPHER_KEYSCHEDULE_H

#include "cipher/tables.h"

namespace kuznechik {

// Round keys K1 to K10, one block each, K1 first: 160 bytes, nothing else.
struct keyschedule {
    block roundkeys[10];
};

// Fills schedule with the round keys of the 32-byte key (byte 0 the most
// significant; bytes 0-15 are K1, bytes 16-31 K2). The key is read once,
// before any round key is written; then K3..K10 are stored in pairs, after
// every eighth of the 32 Feistel iterations, so a reader of the same schedule
// during the call sees old and new round keys mixed. Computes the iteration
// constants C1..C32 afresh: 64 runs of ltransform, 512 pi reads, no
// allocation. Table reads are indexed by key bytes: not constant-time.
void expandkey(keyschedule &schedule, const std::uint8_t *key);

}  // namespace kuznechik

#endif
