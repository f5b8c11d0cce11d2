// The plain linear layer, as first written: sixteen steps R, each shifting
// the block one byte towards its end and putting l of the old block in byte 0.
#include "baseline/baseline.h"

namespace kuznechik::baseline {

void ltransform(block state) {
    for (int step = 0; step < 16; ++step) {
        // R(a15 || ... || a0) = l(a15, ..., a0) || a15 || ... || a1.
        // Walking from the end towards the start reads each byte before the
        // shift overwrites it.
        std::uint8_t sum = state[15];
        for (int n = 14; n >= 0; --n) {
            sum ^= gfmultable[state[n] * 256 + lcoeffs[n]];
            state[n + 1] = state[n];
        }
        state[0] = sum;
    }
}

void invltransform(block state) {
    for (int step = 0; step < 16; ++step) {
        // The inverse of R: a14 || ... || a0 || l(a14, ..., a0, a15).
        std::uint8_t sum = state[0];
        for (int j = 0; j < 15; ++j) {
            sum ^= gfmultable[state[j + 1] * 256 + lcoeffs[j]];
            state[j] = state[j + 1];
        }
        state[15] = sum;
    }
}

}  // namespace kuznechik::baseline
