// Block encryption and decryption: nine rounds of X, S and L and a final X,
// on a block kept in locals from the copy in to the copy out
// (cipher/inner.h).
#include "cipher/block.h"

#include "cipher/inner.h"

namespace kuznechik {

void encryptblock(const keyschedule &schedule, std::uint8_t buffer[16]) {
    inner::words state = inner::xorwords(inner::loadwords(buffer), schedule.roundkeys[0]);  // X[K1]
    for (int r = 1; r < 10; ++r) {
        inner::rows x = inner::substituteintorows(state);                     // S
        inner::lrows(x);                                                      // L
        state = inner::xorwords(inner::outofrows(x), schedule.roundkeys[r]);  // X[K(r+1)]
    }
    inner::storewords(buffer, state);
}

void decryptblock(const keyschedule &schedule, std::uint8_t buffer[16]) {
    inner::words state = inner::xorwords(inner::loadwords(buffer), schedule.roundkeys[9]);  // X[K10]
    for (int r = 8; r >= 0; --r) {
        inner::rows x = inner::intorows(state);
        inner::invlrows(x);                                                                // L^-1
        state = inner::xorwords(inner::invsubstituteoutofrows(x), schedule.roundkeys[r]);  // S^-1, X[K(r+1)]
    }
    inner::storewords(buffer, state);
}

}  // namespace kuznechik
