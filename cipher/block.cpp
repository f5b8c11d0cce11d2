// Block encryption and decryption: nine rounds of X, S and L and a final X.
//
// The block stays in locals from the copy in to the copy out: four 32-bit
// words for the round-key XOR, which also carry the copies in and out through
// memcpy so the caller's buffer needs no alignment, and sixteen row offsets
// (byte times 256) for the linear layer. The substitution reads each byte out
// of its word and puts pi of it straight into its row offset.
#include "cipher/block.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "cipher/linear.h"

namespace kuznechik {

namespace {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

// Where block byte 4g + n lies in word g, as memcpy fills the word.
constexpr int shiftof(int n) { return std::endian::native == std::endian::little ? 8 * n : 8 * (3 - n); }

inline std::uint32_t loadword(const std::uint8_t *bytes) {
    std::uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

inline void storeword(std::uint8_t *bytes, std::uint32_t word) { std::memcpy(bytes, &word, 4); }

inline unsigned bytein(std::uint32_t word, int n) { return (word >> shiftof(n)) & 0xFF; }

inline std::uint32_t wordof(std::size_t b0, std::size_t b1, std::size_t b2, std::size_t b3) {
    return static_cast<std::uint32_t>((b0 << shiftof(0)) | (b1 << shiftof(1)) | (b2 << shiftof(2)) |
                                      (b3 << shiftof(3)));
}

}  // namespace

void encryptblock(const keyschedule &schedule, std::uint8_t *buffer) {
    // X[K1].
    std::uint32_t w0 = loadword(buffer) ^ loadword(schedule.roundkeys[0]);
    std::uint32_t w1 = loadword(buffer + 4) ^ loadword(schedule.roundkeys[0] + 4);
    std::uint32_t w2 = loadword(buffer + 8) ^ loadword(schedule.roundkeys[0] + 8);
    std::uint32_t w3 = loadword(buffer + 12) ^ loadword(schedule.roundkeys[0] + 12);
    for (int r = 1; r < 10; ++r) {
        // S, then L, then X[K(r+1)].
        std::size_t o0 = std::size_t{pi[bytein(w0, 0)]} << 8;
        std::size_t o1 = std::size_t{pi[bytein(w0, 1)]} << 8;
        std::size_t o2 = std::size_t{pi[bytein(w0, 2)]} << 8;
        std::size_t o3 = std::size_t{pi[bytein(w0, 3)]} << 8;
        std::size_t o4 = std::size_t{pi[bytein(w1, 0)]} << 8;
        std::size_t o5 = std::size_t{pi[bytein(w1, 1)]} << 8;
        std::size_t o6 = std::size_t{pi[bytein(w1, 2)]} << 8;
        std::size_t o7 = std::size_t{pi[bytein(w1, 3)]} << 8;
        std::size_t o8 = std::size_t{pi[bytein(w2, 0)]} << 8;
        std::size_t o9 = std::size_t{pi[bytein(w2, 1)]} << 8;
        std::size_t o10 = std::size_t{pi[bytein(w2, 2)]} << 8;
        std::size_t o11 = std::size_t{pi[bytein(w2, 3)]} << 8;
        std::size_t o12 = std::size_t{pi[bytein(w3, 0)]} << 8;
        std::size_t o13 = std::size_t{pi[bytein(w3, 1)]} << 8;
        std::size_t o14 = std::size_t{pi[bytein(w3, 2)]} << 8;
        std::size_t o15 = std::size_t{pi[bytein(w3, 3)]} << 8;
        ltransformrows(o0, o1, o2, o3, o4, o5, o6, o7, o8, o9, o10, o11, o12, o13, o14, o15);
        const std::uint8_t *const roundkey = schedule.roundkeys[r];
        w0 = wordof(o0 >> 8, o1 >> 8, o2 >> 8, o3 >> 8) ^ loadword(roundkey + 0);
        w1 = wordof(o4 >> 8, o5 >> 8, o6 >> 8, o7 >> 8) ^ loadword(roundkey + 4);
        w2 = wordof(o8 >> 8, o9 >> 8, o10 >> 8, o11 >> 8) ^ loadword(roundkey + 8);
        w3 = wordof(o12 >> 8, o13 >> 8, o14 >> 8, o15 >> 8) ^ loadword(roundkey + 12);
    }
    storeword(buffer, w0);
    storeword(buffer + 4, w1);
    storeword(buffer + 8, w2);
    storeword(buffer + 12, w3);
}

void decryptblock(const keyschedule &schedule, std::uint8_t *buffer) {
    // X[K10].
    std::uint32_t w0 = loadword(buffer) ^ loadword(schedule.roundkeys[9]);
    std::uint32_t w1 = loadword(buffer + 4) ^ loadword(schedule.roundkeys[9] + 4);
    std::uint32_t w2 = loadword(buffer + 8) ^ loadword(schedule.roundkeys[9] + 8);
    std::uint32_t w3 = loadword(buffer + 12) ^ loadword(schedule.roundkeys[9] + 12);
    for (int r = 8; r >= 0; --r) {
        // The inverse of L, then the inverse of S, then X[K(r+1)].
        std::size_t o0 = std::size_t{bytein(w0, 0)} << 8;
        std::size_t o1 = std::size_t{bytein(w0, 1)} << 8;
        std::size_t o2 = std::size_t{bytein(w0, 2)} << 8;
        std::size_t o3 = std::size_t{bytein(w0, 3)} << 8;
        std::size_t o4 = std::size_t{bytein(w1, 0)} << 8;
        std::size_t o5 = std::size_t{bytein(w1, 1)} << 8;
        std::size_t o6 = std::size_t{bytein(w1, 2)} << 8;
        std::size_t o7 = std::size_t{bytein(w1, 3)} << 8;
        std::size_t o8 = std::size_t{bytein(w2, 0)} << 8;
        std::size_t o9 = std::size_t{bytein(w2, 1)} << 8;
        std::size_t o10 = std::size_t{bytein(w2, 2)} << 8;
        std::size_t o11 = std::size_t{bytein(w2, 3)} << 8;
        std::size_t o12 = std::size_t{bytein(w3, 0)} << 8;
        std::size_t o13 = std::size_t{bytein(w3, 1)} << 8;
        std::size_t o14 = std::size_t{bytein(w3, 2)} << 8;
        std::size_t o15 = std::size_t{bytein(w3, 3)} << 8;
        invltransformrows(o0, o1, o2, o3, o4, o5, o6, o7, o8, o9, o10, o11, o12, o13, o14, o15);
        const std::uint8_t *const roundkey = schedule.roundkeys[r];
        w0 = wordof(invpi[o0 >> 8], invpi[o1 >> 8], invpi[o2 >> 8], invpi[o3 >> 8]) ^ loadword(roundkey + 0);
        w1 = wordof(invpi[o4 >> 8], invpi[o5 >> 8], invpi[o6 >> 8], invpi[o7 >> 8]) ^ loadword(roundkey + 4);
        w2 = wordof(invpi[o8 >> 8], invpi[o9 >> 8], invpi[o10 >> 8], invpi[o11 >> 8]) ^ loadword(roundkey + 8);
        w3 = wordof(invpi[o12 >> 8], invpi[o13 >> 8], invpi[o14 >> 8], invpi[o15 >> 8]) ^ loadword(roundkey + 12);
    }
    storeword(buffer, w0);
    storeword(buffer + 4, w1);
    storeword(buffer + 8, w2);
    storeword(buffer + 12, w3);
}

}  // namespace kuznechik
