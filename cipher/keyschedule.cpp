// Key expansion: the Feistel structure F[C_i] over 32 iterations, in four
// groups of eight, each group yielding the next two round keys.
//
// Both halves stay in locals. Each iteration builds its constant C_i afresh
// with the linear layer, then runs LSX[C_i] on the left half in the linear
// layer's row form (byte times 256), with the substitution read straight
// into the rows.
#include "cipher/keyschedule.h"

#include <cstddef>
#include <cstring>

#include "cipher/linear.h"

namespace kuznechik {

void expandkey(keyschedule &schedule, const std::uint8_t *key) {
    block left;   // the standard's a1
    block right;  // the standard's a0
    std::memcpy(left, key, 16);
    std::memcpy(right, key + 16, 16);
    std::memcpy(schedule.roundkeys[0], left, 16);
    std::memcpy(schedule.roundkeys[1], right, 16);

    for (int i = 1; i <= 32; ++i) {
        // C_i = L(0 || ... || 0 || i).
        std::size_t c0 = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0, c5 = 0, c6 = 0, c7 = 0;
        std::size_t c8 = 0, c9 = 0, c10 = 0, c11 = 0, c12 = 0, c13 = 0, c14 = 0;
        std::size_t c15 = std::size_t(i) << 8;
        ltransformrows(c0, c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, c11, c12, c13, c14, c15);

        // F[C_i](a1, a0) = (LSX[C_i](a1) xor a0, a1).
        std::size_t t0 = std::size_t{pi[left[0] ^ (c0 >> 8)]} << 8;
        std::size_t t1 = std::size_t{pi[left[1] ^ (c1 >> 8)]} << 8;
        std::size_t t2 = std::size_t{pi[left[2] ^ (c2 >> 8)]} << 8;
        std::size_t t3 = std::size_t{pi[left[3] ^ (c3 >> 8)]} << 8;
        std::size_t t4 = std::size_t{pi[left[4] ^ (c4 >> 8)]} << 8;
        std::size_t t5 = std::size_t{pi[left[5] ^ (c5 >> 8)]} << 8;
        std::size_t t6 = std::size_t{pi[left[6] ^ (c6 >> 8)]} << 8;
        std::size_t t7 = std::size_t{pi[left[7] ^ (c7 >> 8)]} << 8;
        std::size_t t8 = std::size_t{pi[left[8] ^ (c8 >> 8)]} << 8;
        std::size_t t9 = std::size_t{pi[left[9] ^ (c9 >> 8)]} << 8;
        std::size_t t10 = std::size_t{pi[left[10] ^ (c10 >> 8)]} << 8;
        std::size_t t11 = std::size_t{pi[left[11] ^ (c11 >> 8)]} << 8;
        std::size_t t12 = std::size_t{pi[left[12] ^ (c12 >> 8)]} << 8;
        std::size_t t13 = std::size_t{pi[left[13] ^ (c13 >> 8)]} << 8;
        std::size_t t14 = std::size_t{pi[left[14] ^ (c14 >> 8)]} << 8;
        std::size_t t15 = std::size_t{pi[left[15] ^ (c15 >> 8)]} << 8;
        ltransformrows(t0, t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15);
        block temp;
        temp[0] = static_cast<std::uint8_t>((t0 >> 8) ^ right[0]);
        temp[1] = static_cast<std::uint8_t>((t1 >> 8) ^ right[1]);
        temp[2] = static_cast<std::uint8_t>((t2 >> 8) ^ right[2]);
        temp[3] = static_cast<std::uint8_t>((t3 >> 8) ^ right[3]);
        temp[4] = static_cast<std::uint8_t>((t4 >> 8) ^ right[4]);
        temp[5] = static_cast<std::uint8_t>((t5 >> 8) ^ right[5]);
        temp[6] = static_cast<std::uint8_t>((t6 >> 8) ^ right[6]);
        temp[7] = static_cast<std::uint8_t>((t7 >> 8) ^ right[7]);
        temp[8] = static_cast<std::uint8_t>((t8 >> 8) ^ right[8]);
        temp[9] = static_cast<std::uint8_t>((t9 >> 8) ^ right[9]);
        temp[10] = static_cast<std::uint8_t>((t10 >> 8) ^ right[10]);
        temp[11] = static_cast<std::uint8_t>((t11 >> 8) ^ right[11]);
        temp[12] = static_cast<std::uint8_t>((t12 >> 8) ^ right[12]);
        temp[13] = static_cast<std::uint8_t>((t13 >> 8) ^ right[13]);
        temp[14] = static_cast<std::uint8_t>((t14 >> 8) ^ right[14]);
        temp[15] = static_cast<std::uint8_t>((t15 >> 8) ^ right[15]);
        std::memcpy(right, left, 16);
        std::memcpy(left, temp, 16);

        if (i % 8 == 0) {
            std::memcpy(schedule.roundkeys[i / 4], left, 16);
            std::memcpy(schedule.roundkeys[i / 4 + 1], right, 16);
        }
    }
}

}  // namespace kuznechik
