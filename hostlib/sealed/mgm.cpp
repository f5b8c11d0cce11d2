// MGM over the module's crypt. Every E(Y_i) and every H_i depends only on
// the key, the nonce and i, so they are computed in batches into buffers on
// the stack, the key stream is XORed in 64-bit words, and the products of a
// batch are summed without reduction, which is done once per tag.
#include "hostlib/sealed/mgm.h"

#include <algorithm>
#include <cstring>

#include "hostlib/sealed/gfmultiply.h"

namespace kuznechik::host {

namespace {

// Blocks per batch: 512 bytes of H or key stream at a time.
constexpr std::size_t batchblocks = 32;

// out = a XOR b, length bytes, eight at a time where it can: XOR is the same
// on bytes in any order, so the words' byte order does not matter.
void xorbytes(std::uint8_t *out, const std::uint8_t *a, const std::uint8_t *b, std::size_t length) {
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        x ^= y;
        std::memcpy(out + i, &x, 8);
    }
    for (; i < length; ++i) out[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
}

// The tag's sum as it runs: H_1, H_2, ... in batches from Z_1 = E(1 || ICN),
// each times the next padded block, first of A, then of C, then the
// lengths block.
class tagsum {
public:
    tagsum(const blockcipher &cipher, const std::uint8_t nonce[16]) : cipher(cipher) {
        std::memcpy(z1, nonce, 16);
        z1[0] |= 0x80;
        encryptblock(cipher, z1);
    }
    tagsum(const tagsum &) = delete;
    tagsum &operator=(const tagsum &) = delete;
    ~tagsum() {
        wipe(z1, sizeof z1);
        wipe(h, sizeof h);
        wipe(&sum, sizeof sum);
    }

    // Adds the blocks of a part (A or C), which may come in pieces: every
    // piece but the part's last is whole blocks; the last one's partial
    // block is padded with zeros.
    void add(const std::uint8_t *data, std::size_t length) {
        while (length >= 16) {
            const std::size_t blocks = std::min(batchblocks, length / 16);
            encryptcounters(cipher, z1, counterhalf::left, used, h, blocks);
            addproducts(sum, h, data, blocks);
            used += blocks;
            data += 16 * blocks;
            length -= 16 * blocks;
        }
        if (length == 0) return;
        std::uint8_t last[16] = {};
        std::memcpy(last, data, length);
        addblock(last);
    }

    // Adds the lengths block len(A) || len(C) and writes E(sum).
    void finish(std::uint64_t adlength, std::uint64_t length, std::uint8_t tag[16]) {
        std::uint8_t lengths[16];
        storeelement({adlength * 8, length * 8}, lengths);
        addblock(lengths);
        storeelement(reducesum(sum), tag);
        encryptblock(cipher, tag);
    }

private:
    void addblock(const std::uint8_t block[16]) {
        encryptcounters(cipher, z1, counterhalf::left, used, h, 1);
        addproducts(sum, h, block, 1);
        ++used;
    }

    blockcipher cipher;
    std::uint8_t z1[16];
    std::uint64_t used = 0;  // H values taken so far
    fieldsum sum;
    std::uint8_t h[16 * batchblocks];
};

// The key stream from Y_1 = E(0 || ICN), batch by batch: out = in XOR
// E(Y_i), the last partial block with the leading bytes of its E(Y_q). With
// a tag sum given, each batch of out is added to it as it is made.
void applykeystream(const blockcipher &cipher, const std::uint8_t nonce[16], const std::uint8_t *in, std::size_t length,
                    std::uint8_t *out, tagsum *tag) {
    std::uint8_t y1[16];
    std::memcpy(y1, nonce, 16);
    y1[0] &= 0x7F;
    encryptblock(cipher, y1);
    std::uint8_t stream[16 * batchblocks];
    for (std::uint64_t done = 0; length > 0;) {
        const std::size_t blocks = std::min<std::size_t>(batchblocks, (length + 15) / 16);
        const std::size_t bytes = std::min(length, 16 * blocks);
        encryptcounters(cipher, y1, counterhalf::right, done, stream, blocks);
        xorbytes(out, in, stream, bytes);
        if (tag != nullptr) tag->add(out, bytes);
        done += blocks;
        in += bytes;
        out += bytes;
        length -= bytes;
    }
    wipe(stream, sizeof stream);
    wipe(y1, sizeof y1);
}

}  // namespace

void stepcounter(std::uint8_t block[16], counterhalf half, std::uint64_t steps) {
    fieldelement halves = loadelement(block);
    (half == counterhalf::left ? halves.high : halves.low) += steps;
    storeelement(halves, block);
}

// The counter stays in two words; the blocks are stored from them, then
// encrypted in place in out in one call (one request through the module's
// process, not one per block).
void encryptcounters(const blockcipher &cipher, const std::uint8_t start[16], counterhalf half, std::uint64_t first,
                     std::uint8_t *out, std::size_t count) {
    fieldelement counter = loadelement(start);
    const std::uint64_t left = half == counterhalf::left ? 1 : 0;
    counter.high += left * first;
    counter.low += (1 - left) * first;
    for (std::size_t k = 0; k < count; ++k) {
        storeelement(counter, out + 16 * k);
        counter.high += left;
        counter.low += 1 - left;
    }
    encryptblocks(cipher, out, count);
}

void encryptmgm(const blockcipher &cipher, const std::uint8_t nonce[16], const std::uint8_t *ad, std::size_t adlength,
                const std::uint8_t *plaintext, std::size_t length, std::uint8_t *ciphertext, std::uint8_t tag[16]) {
    tagsum sum(cipher, nonce);
    sum.add(ad, adlength);
    if (length > 0) applykeystream(cipher, nonce, plaintext, length, ciphertext, &sum);
    sum.finish(adlength, length, tag);
}

void computemgmtag(const blockcipher &cipher, const std::uint8_t nonce[16], const std::uint8_t *ad,
                   std::size_t adlength, const std::uint8_t *ciphertext, std::size_t length, std::uint8_t tag[16]) {
    tagsum sum(cipher, nonce);
    sum.add(ad, adlength);
    sum.add(ciphertext, length);
    sum.finish(adlength, length, tag);
}

bool decryptmgm(const blockcipher &cipher, const std::uint8_t nonce[16], const std::uint8_t *ad, std::size_t adlength,
                const std::uint8_t *ciphertext, std::size_t length, const std::uint8_t tag[16],
                std::uint8_t *plaintext) {
    std::uint8_t expected[16];
    computemgmtag(cipher, nonce, ad, adlength, ciphertext, length, expected);
    const bool passed = equalconstanttime(expected, tag, 16);
    wipe(expected, sizeof expected);
    if (!passed) return false;
    if (length > 0) applykeystream(cipher, nonce, ciphertext, length, plaintext, nullptr);
    return true;
}

}  // namespace kuznechik::host
