// The plain key expansion, as first written: the Feistel structure F[C_i]
// over 32 iterations in four groups of eight, each yielding two round keys.
#include <cstring>

#include "baseline/baseline.h"

namespace kuznechik::baseline {

void expandkey(keyschedule &schedule, const std::uint8_t *key) {
    block left;   // the standard's a1
    block right;  // the standard's a0
    std::memcpy(left, key, 16);
    std::memcpy(right, key + 16, 16);
    std::memcpy(schedule.roundkeys[0], left, 16);
    std::memcpy(schedule.roundkeys[1], right, 16);

    for (int i = 1; i <= 32; ++i) {
        // C_i = L(0 || ... || 0 || i).
        block constant = {};
        constant[15] = static_cast<std::uint8_t>(i);
        ltransform(constant);

        // F[C_i](a1, a0) = (LSX[C_i](a1) xor a0, a1).
        block temp;
        for (int n = 0; n < 16; ++n) temp[n] = left[n] ^ constant[n];
        substitute(temp);
        ltransform(temp);
        for (int n = 0; n < 16; ++n) temp[n] ^= right[n];
        std::memcpy(right, left, 16);
        std::memcpy(left, temp, 16);

        if (i % 8 == 0) {
            std::memcpy(schedule.roundkeys[i / 4], left, 16);
            std::memcpy(schedule.roundkeys[i / 4 + 1], right, 16);
        }
    }
}

}  // namespace kuznechik::baseline
