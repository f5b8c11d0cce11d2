// Key expansion: the Feistel structure F[C_i] over 32 iterations, in four
// groups of eight, each group yielding the next two round keys. Both halves
// stay in locals (cipher/inner.h); each iteration builds its constant C_i
// afresh with L.
#include "cipher/keyschedule.h"

#include "cipher/inner.h"

namespace kuznechik {

namespace {

// The block 0 || ... || 0 || i, from which L makes the constant C_i.
inner::rows constantinput(unsigned i) {
    inner::rows r{};
    r[15] = inner::rowof(i);
    return r;
}

}  // namespace

void expandkey(keyschedule &schedule, const std::uint8_t key[32]) {
    inner::words left = inner::loadwords(key);        // the standard's a1
    inner::words right = inner::loadwords(key + 16);  // the standard's a0
    inner::storewords(schedule.roundkeys[0], left);
    inner::storewords(schedule.roundkeys[1], right);

    inner::rows constant = constantinput(1);
    inner::lrows(constant);  // C_1
    for (unsigned i = 1; i <= 32; ++i) {
        // F[C_i](a1, a0) = (LSX[C_i](a1) xor a0, a1), and beside it C(i+1).
        inner::rows t = inner::substituteintorows(inner::xorwords(left, inner::outofrows(constant)));
        if (i < 32) {
            constant = constantinput(i + 1);
            inner::lrows(t, constant);
        } else {
            inner::lrows(t);
        }
        const inner::words next = inner::xorwords(inner::outofrows(t), right);
        right = left;
        left = next;

        if (i % 8 == 0) {
            inner::storewords(schedule.roundkeys[i / 4], left);
            inner::storewords(schedule.roundkeys[i / 4 + 1], right);
        }
    }
}

}  // namespace kuznechik
