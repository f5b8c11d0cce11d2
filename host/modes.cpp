#include "host/modes.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "host/platform.h"
#include "host/threads.h"

namespace host {

namespace {

constexpr std::size_t blocksize = 16;

// Parallel chunks are cut into pieces of this many blocks (16 KiB, some
// 0.8 ms of the cipher): small enough to even out the threads' shares, large
// enough that taking one costs nothing.
constexpr std::size_t minimumshare = 1024;

void xorblock(std::uint8_t *out, const std::uint8_t *a, const std::uint8_t *b, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) out[i] = a[i] ^ b[i];
}

// The counter block plus n, as one big-endian number modulo 2^128.
void addtocounter(std::uint8_t counter[16], std::uint64_t n) {
    for (int i = 15; i >= 0 && n != 0; --i) {
        const std::uint64_t sum = counter[i] + (n & 0xFF);
        counter[i] = static_cast<std::uint8_t>(sum);
        n = (n >> 8) + (sum >> 8);
    }
}

// Doubling in GF(2^128) for the MAC's subkeys: a shift left by one bit,
// and XOR 87 into the last byte when the top bit was set.
void doubleblock(std::uint8_t block[16]) {
    const bool carry = (block[0] & 0x80) != 0;
    for (int i = 0; i < 15; ++i) block[i] = static_cast<std::uint8_t>((block[i] << 1) | (block[i + 1] >> 7));
    block[15] = static_cast<std::uint8_t>(block[15] << 1);
    if (carry) block[15] ^= 0x87;
}

}  // namespace

const char *modename(mode m) {
    switch (m) {
        case mode::ecb:
            return "ecb";
        case mode::cbc:
            return "cbc";
        case mode::cfb:
            return "cfb";
        case mode::ofb:
            return "ofb";
        case mode::ctr:
            return "ctr";
    }
    return "?";
}

bool parsemode(const std::string &text, mode &m) {
    for (mode candidate : {mode::ecb, mode::cbc, mode::cfb, mode::ofb, mode::ctr}) {
        if (text == modename(candidate)) {
            m = candidate;
            return true;
        }
    }
    return false;
}

bool isparallel(mode m, bool encrypting) {
    return m == mode::ecb || m == mode::ctr || (!encrypting && (m == mode::cbc || m == mode::cfb));
}

bool needswholeblocks(mode m) { return m == mode::ecb || m == mode::cbc; }

bool checkiv(mode m, std::size_t length, std::string &error) {
    switch (m) {
        case mode::ecb:
            if (length == 0) return true;
            error = "ecb takes no IV";
            return false;
        case mode::ctr:
            if (length == 8) return true;
            error = "ctr needs an IV of 8 bytes (16 hex digits), got " + std::to_string(length);
            return false;
        default:
            if (length > 0 && length % blocksize == 0) return true;
            error = std::string(modename(m)) +
                    " needs an IV of a whole number of 16-byte blocks (32, 64, ... hex digits), got " +
                    std::to_string(length) + " bytes";
            return false;
    }
}

modestream::modestream(const blockcipher &cipher, mode m, bool encrypting, const std::vector<std::uint8_t> &iv,
                       unsigned threads)
    : cipher(cipher), m(m), encrypting(encrypting), threads(threads == 0 ? 1 : threads) {
    if (m == mode::ctr) {
        std::memcpy(counter, iv.data(), 8);  // IV || 0^64
    } else if (m != mode::ecb) {
        reg = iv;
        regblocks = iv.size() / blocksize;
    }
}

const std::uint8_t *modestream::feedback(const std::uint8_t *in, std::size_t i) const {
    if (i < regblocks) return reg.data() + blocksize * ((regstart + i) % regblocks);
    return in + blocksize * (i - regblocks);
}

void modestream::shiftin(const std::uint8_t block[16]) {
    std::memcpy(reg.data() + blocksize * regstart, block, blocksize);
    regstart = (regstart + 1) % regblocks;
}

void modestream::transformshare(const std::uint8_t *in, std::uint8_t *out, std::size_t length, std::size_t first,
                                std::size_t last) {
    std::uint8_t work[16];
    if (m == mode::ctr) {
        std::uint8_t next[16];
        std::memcpy(next, counter, blocksize);
        addtocounter(next, first);
        for (std::size_t i = first; i < last; ++i) {
            const std::size_t bytes = std::min(blocksize, length - blocksize * i);
            std::memcpy(work, next, blocksize);
            cipher.encrypt(work);
            xorblock(out + blocksize * i, in + blocksize * i, work, bytes);
            addtocounter(next, 1);
        }
        return;
    }
    for (std::size_t i = first; i < last; ++i) {
        const std::uint8_t *p = in + blocksize * i;
        std::uint8_t *c = out + blocksize * i;
        const std::size_t bytes = std::min(blocksize, length - blocksize * i);
        switch (m) {
            case mode::ecb:
                std::memcpy(c, p, blocksize);
                (encrypting ? cipher.encrypt : cipher.decrypt)(c);
                break;
            case mode::cbc:
                if (encrypting) {  // C_i = E(P_i xor leading block of R); R shifts in C_i
                    xorblock(c, p, reg.data() + blocksize * regstart, blocksize);
                    cipher.encrypt(c);
                    shiftin(c);
                } else {  // P_i = D(C_i) xor the i-th block of the feedback
                    std::memcpy(work, p, blocksize);
                    cipher.decrypt(work);
                    xorblock(c, work, feedback(in, i), blocksize);
                }
                break;
            case mode::cfb:
                if (encrypting) {  // C_i = P_i xor E(leading block of R); R shifts in C_i
                    std::memcpy(work, reg.data() + blocksize * regstart, blocksize);
                    cipher.encrypt(work);
                    xorblock(c, p, work, bytes);
                    if (bytes == blocksize) shiftin(c);
                } else {  // P_i = C_i xor E(the i-th block of the feedback)
                    std::memcpy(work, feedback(in, i), blocksize);
                    cipher.encrypt(work);
                    xorblock(c, p, work, bytes);
                }
                break;
            case mode::ofb:  // Y = E(leading block of R); C_i = P_i xor Y; R shifts in Y
                std::memcpy(work, reg.data() + blocksize * regstart, blocksize);
                cipher.encrypt(work);
                xorblock(c, p, work, bytes);
                shiftin(work);
                break;
            case mode::ctr:
                break;
        }
    }
}

void modestream::transform(const std::uint8_t *in, std::uint8_t *out, std::size_t length) {
    const std::size_t blocks = (length + blocksize - 1) / blocksize;
    if (blocks == 0) return;
    // The chunk in pieces of minimumshare blocks, which the threads take in
    // turn as each finishes one, so a thread that the system slows down
    // holds up no other.
    const std::size_t pieces = (blocks + minimumshare - 1) / minimumshare;
    const std::size_t shares = isparallel(m, encrypting) ? std::min<std::size_t>(threads, pieces) : 1;
    if (shares == 1) {
        transformshare(in, out, length, 0, blocks);
    } else {
        std::atomic<std::size_t> next{0};
        runparallel(static_cast<unsigned>(shares), [&](unsigned) {
            for (std::size_t piece; (piece = next++) < pieces;)
                transformshare(in, out, length, piece * minimumshare, std::min(blocks, (piece + 1) * minimumshare));
        });
    }
    // After a parallel chunk, the state moves on by the whole chunk.
    if (m == mode::ctr) addtocounter(counter, blocks);
    if ((m == mode::cbc || m == mode::cfb) && !encrypting) {
        const std::size_t whole = length / blocksize;
        for (std::size_t i = whole - std::min(whole, regblocks); i < whole; ++i) shiftin(in + blocksize * i);
    }
}

void pad(const std::uint8_t *tail, std::size_t length, std::uint8_t out[16]) {
    std::memset(out, 0, blocksize);
    std::memcpy(out, tail, length);
    out[length] = 0x80;
}

bool unpad(const std::uint8_t block[16], std::size_t &length) {
    std::size_t i = blocksize;
    while (i > 0 && block[i - 1] == 0) --i;
    if (i == 0 || block[i - 1] != 0x80) return false;
    length = i - 1;
    return true;
}

macstream::macstream(const blockcipher &cipher) : cipher(cipher) {}

void macstream::update(const std::uint8_t *data, std::size_t length) {
    while (length > 0) {
        if (taillength == blocksize) {  // a block that more data follows: chain it
            xorblock(chain, chain, tail, blocksize);
            cipher.encrypt(chain);
            taillength = 0;
        }
        const std::size_t take = std::min(blocksize - taillength, length);
        std::memcpy(tail + taillength, data, take);
        taillength += take;
        data += take;
        length -= take;
    }
}

std::vector<std::uint8_t> macstream::finish(unsigned bits) {
    std::uint8_t key[16] = {};  // R = E(0), then K1, then K2
    cipher.encrypt(key);
    doubleblock(key);
    std::uint8_t last[16];
    if (taillength == blocksize) {
        std::memcpy(last, tail, blocksize);
    } else {
        pad(tail, taillength, last);
        doubleblock(key);
    }
    xorblock(last, last, key, blocksize);
    wipe(key, sizeof key);
    xorblock(chain, chain, last, blocksize);
    cipher.encrypt(chain);
    return std::vector<std::uint8_t>(chain, chain + bits / 8);
}

}  // namespace host
