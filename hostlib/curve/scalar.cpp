// Scalars mod q by shifting in one bit at a time: r = 2r + bit, less the
// modulus when that does not borrow, chosen by a mask. A few microseconds
// for 512 bits, and the same steps for every value.
#include "hostlib/curve/scalar.h"

#include <kuznechik/host/system.h>

#include <cstddef>

#include "hostlib/curve/words.h"

namespace kuznechik::host {

namespace {

constexpr std::uint64_t qwords[4] = {0xc115af556c360c67, 0x0fd8cddfc87b6635, 0x0000000000000000,
                                     0x4000000000000000};
constexpr std::uint64_t qminusone[4] = {0xc115af556c360c66, 0x0fd8cddfc87b6635, 0x0000000000000000,
                                        0x4000000000000000};

void loadwords(const std::uint8_t *bytes, std::size_t count, std::uint64_t *words) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t word = 0;
        for (int j = 7; j >= 0; --j) word = word << 8 | bytes[8 * i + static_cast<std::size_t>(j)];
        words[i] = word;
    }
}

void storewords(const std::uint64_t words[4], std::uint8_t bytes[32]) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j) bytes[8 * i + j] = static_cast<std::uint8_t>(words[i] >> (8 * j));
}

// r = x mod n for the count words of x, n below 2^255 (so 2r + 1 fits in
// four words).
void reducewords(const std::uint64_t *x, std::size_t count, const std::uint64_t n[4], std::uint64_t r[4]) {
    for (int i = 0; i < 4; ++i) r[i] = 0;
    for (std::size_t word = count; word-- > 0;) {
        for (int bit = 63; bit >= 0; --bit) {
            r[3] = r[3] << 1 | r[2] >> 63;
            r[2] = r[2] << 1 | r[1] >> 63;
            r[1] = r[1] << 1 | r[0] >> 63;
            r[0] = r[0] << 1 | ((x[word] >> bit) & 1);
            std::uint64_t less[4];
            std::uint64_t borrow = 0;
            for (int i = 0; i < 4; ++i) less[i] = subtractborrow(r[i], n[i], borrow);
            const std::uint64_t keep = maskof(borrow);  // r < n: r stays
            for (int i = 0; i < 4; ++i) r[i] = less[i] ^ ((less[i] ^ r[i]) & keep);
        }
    }
}

}  // namespace

const std::uint8_t curveorder[32] = {
    0x67, 0x0c, 0x36, 0x6c, 0x55, 0xaf, 0x15, 0xc1, 0x35, 0x66, 0x7b, 0xc8, 0xdf, 0xcd, 0xd8, 0x0f,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40,
};

bool isvalidscalar(const std::uint8_t k[32]) {
    std::uint64_t words[4];
    loadwords(k, 4, words);
    std::uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) subtractborrow(words[i], qwords[i], borrow);
    const std::uint64_t nonzero = ~zeromask(words[0] | words[1] | words[2] | words[3]);
    const std::uint64_t valid = maskof(borrow) & nonzero;
    wipe(words, sizeof words);
    return (valid & 1) != 0;
}

void reducerandomscalar(const std::uint8_t random[64], std::uint8_t d[32]) {
    std::uint64_t x[8], r[4];
    loadwords(random, 8, x);
    reducewords(x, 8, qminusone, r);
    // r < q - 1, so r + 1 carries nowhere past the top word.
    std::uint64_t carry = 1;
    for (int i = 0; i < 4; ++i) r[i] = addcarry(r[i], 0, carry);
    storewords(r, d);
    wipe(x, sizeof x);
    wipe(r, sizeof r);
}

void computevkoscalar(const std::uint8_t k[32], const std::uint8_t ukm[8], std::uint8_t scalar[32]) {
    std::uint64_t words[4], u = 0;
    loadwords(k, 4, words);
    loadwords(ukm, 1, &u);
    // 4 UKM k: at most 256 + 64 + 2 bits, in six words.
    std::uint64_t product[6] = {};
    std::uint64_t carry = 0;
    for (int i = 0; i < 4; ++i) product[i] = multiplyadd(words[i], u, 0, carry, carry);
    product[4] = carry;
    for (int i = 5; i > 0; --i) product[i] = product[i] << 2 | product[i - 1] >> 62;
    product[0] <<= 2;
    std::uint64_t r[4];
    reducewords(product, 6, qwords, r);
    storewords(r, scalar);
    wipe(words, sizeof words);
    wipe(product, sizeof product);
    wipe(r, sizeof r);
}

}  // namespace kuznechik::host
