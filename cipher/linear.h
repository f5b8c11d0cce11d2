// The linear layer of GOST R 34.12-2015: the transformation L and its
// inverse, each sixteen repetitions of the one-byte feedback step R.
#ifndef KUZNECHIK_CIPHER_LINEAR_H
#define KUZNECHIK_CIPHER_LINEAR_H

#include <cstddef>

#include "cipher/tables.h"

namespace kuznechik {

// Applies L to the block, in place. Sixteen steps R, each the sum
// l(a15, ..., a0) of fifteen gfmultable reads and byte 15: 240 reads in all,
// indexed by the data, so not constant-time against cache timing.
void ltransform(block state);

// Applies the inverse of L, in place: sixteen inverse steps, 240 reads, the
// same cost as ltransform.
void invltransform(block state);

// The same two transforms on a block held in sixteen locals of the caller,
// for the block transforms and the key expansion, which keep their state in
// locals from round to round. Local n holds byte n times 256: the start of
// that byte's row of gfmultable, so a product is one read at row + weight.
[[gnu::always_inline]] inline void ltransformrows(std::size_t &o0, std::size_t &o1, std::size_t &o2, std::size_t &o3,
                                                  std::size_t &o4, std::size_t &o5, std::size_t &o6, std::size_t &o7,
                                                  std::size_t &o8, std::size_t &o9, std::size_t &o10, std::size_t &o11,
                                                  std::size_t &o12, std::size_t &o13, std::size_t &o14,
                                                  std::size_t &o15);
[[gnu::always_inline]] inline void invltransformrows(std::size_t &o0, std::size_t &o1, std::size_t &o2, std::size_t &o3,
                                                     std::size_t &o4, std::size_t &o5, std::size_t &o6, std::size_t &o7,
                                                     std::size_t &o8, std::size_t &o9, std::size_t &o10,
                                                     std::size_t &o11, std::size_t &o12, std::size_t &o13,
                                                     std::size_t &o14, std::size_t &o15);

// How the steps are laid out. Every byte, once a step has computed it, is a
// value of its own: v0 to v15 are the bytes on entry, v16 to v31 the bytes
// the sixteen steps compute. A step R moves every byte one place towards the
// end of the block; with the steps unrolled that move is only a matter of
// which values a step reads at which position, and nothing is copied. The
// eight newest bytes are read from registers. The eight older ones, which
// sixteen values and the table address would crowd out of the registers
// anyway, are read from a history in memory that every byte is written to
// once; it is volatile so the compiler keeps it there instead of spilling
// and reloading values of its own choosing. Within a step the fourteen
// products of older bytes are summed first, in four independent parts, and
// the product of the newest byte, which the step before has just computed,
// is XORed in last: only that read lies on the chain from one step to the
// next.

// One step R over the bytes at positions p0..p15 (each a byte times 256):
// byte 15 enters the sum unchanged; the sum l becomes the new byte at
// position 0, stored in out and in history[slot].
#define KUZNECHIK_RSTEP(out, slot, p0, p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13, p14, p15)             \
    do {                                                                                                             \
        const std::size_t a = (p15 >> 8) ^ m[p11 + lcoeffs[11]] ^ m[p7 + lcoeffs[7]] ^ m[p3 + lcoeffs[3]];           \
        const std::size_t b = m[p14 + lcoeffs[14]] ^ m[p10 + lcoeffs[10]] ^ m[p6 + lcoeffs[6]] ^ m[p2 + lcoeffs[2]]; \
        const std::size_t c = m[p13 + lcoeffs[13]] ^ m[p9 + lcoeffs[9]] ^ m[p5 + lcoeffs[5]] ^ m[p1 + lcoeffs[1]];   \
        const std::size_t d = m[p12 + lcoeffs[12]] ^ m[p8 + lcoeffs[8]] ^ m[p4 + lcoeffs[4]];                        \
        out = (((a ^ b) ^ (c ^ d)) ^ m[p0 + lcoeffs[0]]) << 8;                                                       \
        history[slot] = out;                                                                                         \
    } while (0)

// One inverse step over p0..p15: byte 0 enters the sum unchanged; the sum
// becomes the new byte at position 15.
#define KUZNECHIK_INVRSTEP(out, slot, p0, p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13, p14, p15)         \
    do {                                                                                                            \
        const std::size_t a = (p0 >> 8) ^ m[p4 + lcoeffs[3]] ^ m[p8 + lcoeffs[7]] ^ m[p12 + lcoeffs[11]];           \
        const std::size_t b = m[p1 + lcoeffs[0]] ^ m[p5 + lcoeffs[4]] ^ m[p9 + lcoeffs[8]] ^ m[p13 + lcoeffs[12]];  \
        const std::size_t c = m[p2 + lcoeffs[1]] ^ m[p6 + lcoeffs[5]] ^ m[p10 + lcoeffs[9]] ^ m[p14 + lcoeffs[13]]; \
        const std::size_t d = m[p3 + lcoeffs[2]] ^ m[p7 + lcoeffs[6]] ^ m[p11 + lcoeffs[10]];                       \
        out = (((a ^ b) ^ (c ^ d)) ^ m[p15 + lcoeffs[14]]) << 8;                                                    \
        history[slot] = out;                                                                                        \
    } while (0)

inline void ltransformrows(std::size_t &o0, std::size_t &o1, std::size_t &o2, std::size_t &o3, std::size_t &o4,
                           std::size_t &o5, std::size_t &o6, std::size_t &o7, std::size_t &o8, std::size_t &o9,
                           std::size_t &o10, std::size_t &o11, std::size_t &o12, std::size_t &o13, std::size_t &o14,
                           std::size_t &o15) {
    const std::uint8_t *const m = gfmultable.data();
    volatile std::size_t history[32];
    // Byte n on entry is v(15 - n): at step s, position n holds v(s + 15 - n).
    const std::size_t v15 = o0;
    const std::size_t v14 = o1;
    const std::size_t v13 = o2;
    const std::size_t v12 = o3;
    const std::size_t v11 = o4;
    const std::size_t v10 = o5;
    const std::size_t v9 = o6;
    const std::size_t v8 = o7;
    const std::size_t v7 = o8;
    const std::size_t v6 = o9;
    const std::size_t v5 = o10;
    const std::size_t v4 = o11;
    const std::size_t v3 = o12;
    const std::size_t v2 = o13;
    const std::size_t v1 = o14;
    const std::size_t v0 = o15;
    history[0] = v0;
    history[1] = v1;
    history[2] = v2;
    history[3] = v3;
    history[4] = v4;
    history[5] = v5;
    history[6] = v6;
    history[7] = v7;
    history[8] = v8;
    history[9] = v9;
    history[10] = v10;
    history[11] = v11;
    history[12] = v12;
    history[13] = v13;
    history[14] = v14;
    history[15] = v15;
    std::size_t v16, v17, v18, v19, v20, v21, v22, v23, v24, v25, v26, v27, v28, v29, v30, v31;
    KUZNECHIK_RSTEP(v16, 16, v15, v14, v13, v12, v11, v10, v9, v8, history[7], history[6], history[5], history[4],
                    history[3], history[2], history[1], history[0]);
    KUZNECHIK_RSTEP(v17, 17, v16, v15, v14, v13, v12, v11, v10, v9, history[8], history[7], history[6], history[5],
                    history[4], history[3], history[2], history[1]);
    KUZNECHIK_RSTEP(v18, 18, v17, v16, v15, v14, v13, v12, v11, v10, history[9], history[8], history[7], history[6],
                    history[5], history[4], history[3], history[2]);
    KUZNECHIK_RSTEP(v19, 19, v18, v17, v16, v15, v14, v13, v12, v11, history[10], history[9], history[8], history[7],
                    history[6], history[5], history[4], history[3]);
    KUZNECHIK_RSTEP(v20, 20, v19, v18, v17, v16, v15, v14, v13, v12, history[11], history[10], history[9], history[8],
                    history[7], history[6], history[5], history[4]);
    KUZNECHIK_RSTEP(v21, 21, v20, v19, v18, v17, v16, v15, v14, v13, history[12], history[11], history[10], history[9],
                    history[8], history[7], history[6], history[5]);
    KUZNECHIK_RSTEP(v22, 22, v21, v20, v19, v18, v17, v16, v15, v14, history[13], history[12], history[11], history[10],
                    history[9], history[8], history[7], history[6]);
    KUZNECHIK_RSTEP(v23, 23, v22, v21, v20, v19, v18, v17, v16, v15, history[14], history[13], history[12], history[11],
                    history[10], history[9], history[8], history[7]);
    KUZNECHIK_RSTEP(v24, 24, v23, v22, v21, v20, v19, v18, v17, v16, history[15], history[14], history[13], history[12],
                    history[11], history[10], history[9], history[8]);
    KUZNECHIK_RSTEP(v25, 25, v24, v23, v22, v21, v20, v19, v18, v17, history[16], history[15], history[14], history[13],
                    history[12], history[11], history[10], history[9]);
    KUZNECHIK_RSTEP(v26, 26, v25, v24, v23, v22, v21, v20, v19, v18, history[17], history[16], history[15], history[14],
                    history[13], history[12], history[11], history[10]);
    KUZNECHIK_RSTEP(v27, 27, v26, v25, v24, v23, v22, v21, v20, v19, history[18], history[17], history[16], history[15],
                    history[14], history[13], history[12], history[11]);
    KUZNECHIK_RSTEP(v28, 28, v27, v26, v25, v24, v23, v22, v21, v20, history[19], history[18], history[17], history[16],
                    history[15], history[14], history[13], history[12]);
    KUZNECHIK_RSTEP(v29, 29, v28, v27, v26, v25, v24, v23, v22, v21, history[20], history[19], history[18], history[17],
                    history[16], history[15], history[14], history[13]);
    KUZNECHIK_RSTEP(v30, 30, v29, v28, v27, v26, v25, v24, v23, v22, history[21], history[20], history[19], history[18],
                    history[17], history[16], history[15], history[14]);
    KUZNECHIK_RSTEP(v31, 31, v30, v29, v28, v27, v26, v25, v24, v23, history[22], history[21], history[20], history[19],
                    history[18], history[17], history[16], history[15]);
    o0 = v31;
    o1 = v30;
    o2 = v29;
    o3 = v28;
    o4 = v27;
    o5 = v26;
    o6 = v25;
    o7 = v24;
    o8 = v23;
    o9 = v22;
    o10 = v21;
    o11 = v20;
    o12 = v19;
    o13 = v18;
    o14 = v17;
    o15 = v16;
}

inline void invltransformrows(std::size_t &o0, std::size_t &o1, std::size_t &o2, std::size_t &o3, std::size_t &o4,
                              std::size_t &o5, std::size_t &o6, std::size_t &o7, std::size_t &o8, std::size_t &o9,
                              std::size_t &o10, std::size_t &o11, std::size_t &o12, std::size_t &o13, std::size_t &o14,
                              std::size_t &o15) {
    const std::uint8_t *const m = gfmultable.data();
    volatile std::size_t history[32];
    // Byte n on entry is v(n): at step s, position n holds v(s + n).
    const std::size_t v0 = o0;
    const std::size_t v1 = o1;
    const std::size_t v2 = o2;
    const std::size_t v3 = o3;
    const std::size_t v4 = o4;
    const std::size_t v5 = o5;
    const std::size_t v6 = o6;
    const std::size_t v7 = o7;
    const std::size_t v8 = o8;
    const std::size_t v9 = o9;
    const std::size_t v10 = o10;
    const std::size_t v11 = o11;
    const std::size_t v12 = o12;
    const std::size_t v13 = o13;
    const std::size_t v14 = o14;
    const std::size_t v15 = o15;
    history[0] = v0;
    history[1] = v1;
    history[2] = v2;
    history[3] = v3;
    history[4] = v4;
    history[5] = v5;
    history[6] = v6;
    history[7] = v7;
    history[8] = v8;
    history[9] = v9;
    history[10] = v10;
    history[11] = v11;
    history[12] = v12;
    history[13] = v13;
    history[14] = v14;
    history[15] = v15;
    std::size_t v16, v17, v18, v19, v20, v21, v22, v23, v24, v25, v26, v27, v28, v29, v30, v31;
    KUZNECHIK_INVRSTEP(v16, 16, history[0], history[1], history[2], history[3], history[4], history[5], history[6],
                       history[7], v8, v9, v10, v11, v12, v13, v14, v15);
    KUZNECHIK_INVRSTEP(v17, 17, history[1], history[2], history[3], history[4], history[5], history[6], history[7],
                       history[8], v9, v10, v11, v12, v13, v14, v15, v16);
    KUZNECHIK_INVRSTEP(v18, 18, history[2], history[3], history[4], history[5], history[6], history[7], history[8],
                       history[9], v10, v11, v12, v13, v14, v15, v16, v17);
    KUZNECHIK_INVRSTEP(v19, 19, history[3], history[4], history[5], history[6], history[7], history[8], history[9],
                       history[10], v11, v12, v13, v14, v15, v16, v17, v18);
    KUZNECHIK_INVRSTEP(v20, 20, history[4], history[5], history[6], history[7], history[8], history[9], history[10],
                       history[11], v12, v13, v14, v15, v16, v17, v18, v19);
    KUZNECHIK_INVRSTEP(v21, 21, history[5], history[6], history[7], history[8], history[9], history[10], history[11],
                       history[12], v13, v14, v15, v16, v17, v18, v19, v20);
    KUZNECHIK_INVRSTEP(v22, 22, history[6], history[7], history[8], history[9], history[10], history[11], history[12],
                       history[13], v14, v15, v16, v17, v18, v19, v20, v21);
    KUZNECHIK_INVRSTEP(v23, 23, history[7], history[8], history[9], history[10], history[11], history[12], history[13],
                       history[14], v15, v16, v17, v18, v19, v20, v21, v22);
    KUZNECHIK_INVRSTEP(v24, 24, history[8], history[9], history[10], history[11], history[12], history[13], history[14],
                       history[15], v16, v17, v18, v19, v20, v21, v22, v23);
    KUZNECHIK_INVRSTEP(v25, 25, history[9], history[10], history[11], history[12], history[13], history[14],
                       history[15], history[16], v17, v18, v19, v20, v21, v22, v23, v24);
    KUZNECHIK_INVRSTEP(v26, 26, history[10], history[11], history[12], history[13], history[14], history[15],
                       history[16], history[17], v18, v19, v20, v21, v22, v23, v24, v25);
    KUZNECHIK_INVRSTEP(v27, 27, history[11], history[12], history[13], history[14], history[15], history[16],
                       history[17], history[18], v19, v20, v21, v22, v23, v24, v25, v26);
    KUZNECHIK_INVRSTEP(v28, 28, history[12], history[13], history[14], history[15], history[16], history[17],
                       history[18], history[19], v20, v21, v22, v23, v24, v25, v26, v27);
    KUZNECHIK_INVRSTEP(v29, 29, history[13], history[14], history[15], history[16], history[17], history[18],
                       history[19], history[20], v21, v22, v23, v24, v25, v26, v27, v28);
    KUZNECHIK_INVRSTEP(v30, 30, history[14], history[15], history[16], history[17], history[18], history[19],
                       history[20], history[21], v22, v23, v24, v25, v26, v27, v28, v29);
    KUZNECHIK_INVRSTEP(v31, 31, history[15], history[16], history[17], history[18], history[19], history[20],
                       history[21], history[22], v23, v24, v25, v26, v27, v28, v29, v30);
    o0 = v16;
    o1 = v17;
    o2 = v18;
    o3 = v19;
    o4 = v20;
    o5 = v21;
    o6 = v22;
    o7 = v23;
    o8 = v24;
    o9 = v25;
    o10 = v26;
    o11 = v27;
    o12 = v28;
    o13 = v29;
    o14 = v30;
    o15 = v31;
}

#undef KUZNECHIK_RSTEP
#undef KUZNECHIK_INVRSTEP

}  // namespace kuznechik

#endif
