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

// The tag's sum as it runs: H_first+1, H_first+2, ... in batches from
// Z_1 = E(1 || ICN), each times the next padded block (of A, then of C,
// then the lengths block), added to the sum it is given.
class tagsum {
public:
    tagsum(const blockcipher &cipher, const std::uint8_t z1[16], std::uint64_t first, fieldsum &sum)
        : cipher(cipher), z1(z1), used(first), sum(sum) {}
    tagsum(const tagsum &) = delete;
    tagsum &operator=(const tagsum &) = delete;
    ~tagsum() { wipe(h, sizeof h); }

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
        wipe(last, sizeof last);
    }

    // Adds the lengths block len(A) || len(C).
    void addlengths(std::uint64_t adlength, std::uint64_t length) {
        std::uint8_t lengths[16];
        storeelement({adlength * 8, length * 8}, lengths);
        addblock(lengths);
    }

private:
    void addblock(const std::uint8_t block[16]) {
        encryptcounters(cipher, z1, counterhalf::left, used, h, 1);
        addproducts(sum, h, block, 1);
        ++used;
    }

    blockcipher cipher;
    const std::uint8_t *z1;
    std::uint64_t used;  // the index of the next H, less one
    fieldsum &sum;
    std::uint8_t h[16 * batchblocks];
};

// The key stream from block first of Y_1 on, batch by batch: out = in XOR
// E(Y_i), the last partial block with the leading bytes of its E(Y_q).
// With a tag sum given, each batch of the ciphertext is added to it as it
// is made (taginput: the ciphertext is in, summed before out is written
// over it).
void applykeystream(const blockcipher &cipher, const std::uint8_t y1[16], std::uint64_t first,
                    const std::uint8_t *in, std::size_t length, std::uint8_t *out, tagsum *tag, bool taginput) {
    std::uint8_t stream[16 * batchblocks];
    for (std::uint64_t done = first; length > 0;) {
        const std::size_t blocks = std::min<std::size_t>(batchblocks, (length + 15) / 16);
        const std::size_t bytes = std::min(length, 16 * blocks);
        encryptcounters(cipher, y1, counterhalf::right, done, stream, blocks);
        if (tag != nullptr && taginput) tag->add(in, bytes);
        xorbytes(out, in, stream, bytes);
        if (tag != nullptr && !taginput) tag->add(out, bytes);
        done += blocks;
        in += bytes;
        out += bytes;
        length -= bytes;
    }
    wipe(stream, sizeof stream);
}

// The tag of a sum to which A and C have been added.
void finishtag(const blockcipher &cipher, const mgmstarts &starts, fieldsum &sum, std::uint64_t adlength,
               std::uint64_t length, std::uint8_t tag[16]) {
    {
        tagsum lengths(cipher, starts.z1, countblocks(adlength) + countblocks(length), sum);
        lengths.addlengths(adlength, length);
    }
    storeelement(reducesum(sum), tag);
    encryptblock(cipher, tag);
}

// The tag over A and C, summed on this thread.
void sumtag(const blockcipher &cipher, const mgmstarts &starts, const std::uint8_t *ad, std::size_t adlength,
            const std::uint8_t *ciphertext, std::size_t length, std::uint8_t tag[16]) {
    fieldsum sum;
    {
        tagsum all(cipher, starts.z1, 0, sum);
        all.add(ad, adlength);
    }
    {
        tagsum text(cipher, starts.z1, countblocks(adlength), sum);
        text.add(ciphertext, length);
    }
    finishtag(cipher, starts, sum, adlength, length, tag);
    wipe(&sum, sizeof sum);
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

// Y_1 and Z_1 in one call: one request through the module's process.
void startmgm(const blockcipher &cipher, const std::uint8_t nonce[16], mgmstarts &starts) {
    std::uint8_t both[32];
    std::memcpy(both, nonce, 16);
    both[0] &= 0x7F;
    std::memcpy(both + 16, nonce, 16);
    both[16] |= 0x80;
    encryptblocks(cipher, both, 2);
    std::memcpy(starts.y1, both, 16);
    std::memcpy(starts.z1, both + 16, 16);
    wipe(both, sizeof both);
}

void addmgmad(const blockcipher &cipher, const mgmstarts &starts, const std::uint8_t *ad, std::size_t adlength,
              std::size_t first, std::size_t last, fieldsum &sum) {
    last = std::min(last, countblocks(adlength));
    if (first >= last) return;
    tagsum tag(cipher, starts.z1, first, sum);
    tag.add(ad + 16 * first, std::min(adlength, 16 * last) - 16 * first);
}

void cryptmgmpiece(const blockcipher &cipher, const mgmstarts &starts, bool encrypting, std::size_t adblocks,
                   const std::uint8_t *in, std::uint8_t *out, std::size_t length, std::size_t first, std::size_t last,
                   fieldsum *sum) {
    last = std::min(last, countblocks(length));
    if (first >= last) return;
    const std::size_t bytes = std::min(length, 16 * last) - 16 * first;
    if (sum == nullptr) return applykeystream(cipher, starts.y1, first, in + 16 * first, bytes, out + 16 * first, nullptr, false);
    tagsum tag(cipher, starts.z1, adblocks + first, *sum);
    applykeystream(cipher, starts.y1, first, in + 16 * first, bytes, out + 16 * first, &tag, !encrypting);
}

void finishmgm(const blockcipher &cipher, const mgmstarts &starts, const fieldsum &sum, std::uint64_t adlength,
               std::uint64_t length, std::uint8_t tag[16]) {
    fieldsum total = sum;
    finishtag(cipher, starts, total, adlength, length, tag);
    wipe(&total, sizeof total);
}

void encryptmgm(const blockcipher &cipher, const std::uint8_t nonce[16], const std::uint8_t *ad, std::size_t adlength,
                const std::uint8_t *plaintext, std::size_t length, std::uint8_t *ciphertext, std::uint8_t tag[16]) {
    mgmstarts starts;
    startmgm(cipher, nonce, starts);
    fieldsum sum;
    addmgmad(cipher, starts, ad, adlength, 0, countblocks(adlength), sum);
    cryptmgmpiece(cipher, starts, true, countblocks(adlength), plaintext, ciphertext, length, 0, countblocks(length),
                  &sum);
    finishtag(cipher, starts, sum, adlength, length, tag);
    wipe(&sum, sizeof sum);
}

void computemgmtag(const blockcipher &cipher, const std::uint8_t nonce[16], const std::uint8_t *ad,
                   std::size_t adlength, const std::uint8_t *ciphertext, std::size_t length, std::uint8_t tag[16]) {
    mgmstarts starts;
    startmgm(cipher, nonce, starts);
    sumtag(cipher, starts, ad, adlength, ciphertext, length, tag);
}

bool decryptmgm(const blockcipher &cipher, const std::uint8_t nonce[16], const std::uint8_t *ad, std::size_t adlength,
                const std::uint8_t *ciphertext, std::size_t length, const std::uint8_t tag[16],
                std::uint8_t *plaintext) {
    mgmstarts starts;
    startmgm(cipher, nonce, starts);
    std::uint8_t expected[16];
    sumtag(cipher, starts, ad, adlength, ciphertext, length, expected);
    const bool passed = equalconstanttime(expected, tag, 16);
    wipe(expected, sizeof expected);
    if (!passed) return false;
    cryptmgmpiece(cipher, starts, false, 0, ciphertext, plaintext, length, 0, countblocks(length), nullptr);
    return true;
}

}  // namespace kuznechik::host
