// The plain block transforms, as first written: nine rounds of X, S and L.
// The round-key XOR and the copies in and out move four 32-bit words through
// memcpy, so the caller's buffer needs no alignment.
#include <cstring>

#include "baseline/baseline.h"

namespace kuznechik::baseline {

namespace {

// X[k]: state ^= k, as four 32-bit words.
inline void addroundkey(block state, const block roundkey) {
    for (int w = 0; w < 16; w += 4) {
        std::uint32_t s;
        std::uint32_t k;
        std::memcpy(&s, state + w, 4);
        std::memcpy(&k, roundkey + w, 4);
        s ^= k;
        std::memcpy(state + w, &s, 4);
    }
}

// Copies 16 bytes between the caller's buffer and the local state, as four words.
inline void copyblock(std::uint8_t *to, const std::uint8_t *from) {
    for (int w = 0; w < 16; w += 4) {
        std::uint32_t v;
        std::memcpy(&v, from + w, 4);
        std::memcpy(to + w, &v, 4);
    }
}

}  // namespace

void encryptblock(const keyschedule &schedule, std::uint8_t *buffer) {
    block state;
    copyblock(state, buffer);
    for (int r = 0; r < 9; ++r) {
        addroundkey(state, schedule.roundkeys[r]);
        substitute(state);
        ltransform(state);
    }
    addroundkey(state, schedule.roundkeys[9]);
    copyblock(buffer, state);
}

void decryptblock(const keyschedule &schedule, std::uint8_t *buffer) {
    block state;
    copyblock(state, buffer);
    addroundkey(state, schedule.roundkeys[9]);
    for (int r = 8; r >= 0; --r) {
        invltransform(state);
        invsubstitute(state);
        addroundkey(state, schedule.roundkeys[r]);
    }
    copyblock(buffer, state);
}

}  // namespace kuznechik::baseline
