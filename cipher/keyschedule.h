// Key expansion of GOST R 34.12-2015: a 256-bit key into ten round keys.
#ifndef KUZNECHIK_CIPHER_KEYSCHEDULE_H
#define KUZNECHIK_CIPHER_KEYSCHEDULE_H

#include <cstdint>

#include "cipher/tables.h"

namespace kuznechik {

// Round keys K1 to K10, one block each, K1 first: 160 bytes, nothing else.
struct keyschedule {
    block roundkeys[10];
};
static_assert(sizeof(keyschedule) == 160);

// Fills schedule with the round keys of the 32-byte key (byte 0 the most
// significant; bytes 0-15 become K1, 16-31 K2), reading the key once before
// writing, then K3..K10 in pairs after every eighth of 32 Feistel iterations.
// 64 runs of L and 512 pi reads indexed by key bytes: not constant-time.
void expandkey(keyschedule &schedule, const std::uint8_t key[32]);

}  // namespace kuznechik

#endif
