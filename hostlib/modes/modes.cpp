// The modes of operation of GOST R 34.13-2015 for a 128-bit cipher: their
// names and IVs, and the state that runs one of them over a stream.
#include <algorithm>
#include <cstring>

#include "hostlib/modes/modestate.h"

namespace kuznechik::host {

namespace {

constexpr std::size_t blocksize = 16;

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

status checkiv(mode m, std::size_t length) {
    switch (m) {
        case mode::ecb:
            if (length == 0) return {};
            return failure(fault::badinput, cause::usage, "ecb takes no IV");
        case mode::ctr:
            if (length == 8) return {};
            return failure(fault::badinput, cause::usage,
                           "ctr needs an IV of 8 bytes (16 hex digits), got " + std::to_string(length));
        default:
            if (length > 0 && length % blocksize == 0) return {};
            return failure(fault::badinput, cause::usage,
                           std::string(modename(m)) +
                               " needs an IV of a whole number of 16-byte blocks (32, 64, ... hex digits), got " +
                               std::to_string(length) + " bytes");
    }
}

modestate::modestate(const blockcipher &cipher, const modejob &job)
    : cipher(cipher), m(job.m), encrypting(job.encrypting), iv(job.iv) {}

void modestate::startcarry(std::uint8_t *carry) const {
    if (m == mode::ctr) {  // IV || 0^64
        std::memcpy(carry, iv.data(), 8);
        std::memset(carry + 8, 0, 8);
    } else if (m != mode::ecb) {
        std::memcpy(carry, iv.data(), iv.size());
    }
}

void modestate::transformcounter(const std::uint8_t *in, std::uint8_t *out, std::size_t length, std::size_t first,
                                 std::size_t last, const std::uint8_t *counter) const {
    std::uint8_t next[16], work[16];
    std::memcpy(next, counter, blocksize);
    addtocounter(next, first);
    for (std::size_t i = first; i < last; ++i) {
        std::memcpy(work, next, blocksize);
        cipher.encrypt(work);
        xorblock(out + blocksize * i, in + blocksize * i, work, std::min(blocksize, length - blocksize * i));
        addtocounter(next, 1);
    }
}

void modestate::transformpiece(const std::uint8_t *in, std::uint8_t *out, std::size_t length, std::size_t first,
                               std::size_t last, std::uint8_t *carry) const {
    if (m == mode::ctr) return transformcounter(in, out, length, first, last, carry);
    if (m == mode::ecb) {
        const blockfunction f = encrypting ? cipher.encrypt : cipher.decrypt;
        for (std::size_t i = first; i < last; ++i) {
            if (out != in) std::memcpy(out + blocksize * i, in + blocksize * i, blocksize);
            f(out + blocksize * i);
        }
        return;
    }
    transformsequential(in, out, length, first, last, carry);
}

// The register R of z blocks, reg[0 .. 16 z), leading block first. The
// encrypting modes and OFB shift blocks in as they go and turn it back to
// its leading block first at the end; the parallel decryptions read it and
// the chunk's input as one feedback sequence.
void modestate::transformsequential(const std::uint8_t *in, std::uint8_t *out, std::size_t length,
                                    std::size_t first, std::size_t last, std::uint8_t *reg) const {
    const std::size_t z = iv.size() / blocksize;
    std::size_t start = 0;  // the leading block, while blocks shift in
    const auto leading = [&] { return reg + blocksize * start; };
    const auto shiftin = [&](const std::uint8_t *block) {
        std::memcpy(reg + blocksize * start, block, blocksize);
        start = (start + 1) % z;
    };
    // The i-th block of the feedback of a parallel chunk: R's blocks, then the input.
    const auto feedback = [&](std::size_t i) { return i < z ? reg + blocksize * i : in + blocksize * (i - z); };
    std::uint8_t work[16];
    for (std::size_t i = first; i < last; ++i) {
        const std::uint8_t *p = in + blocksize * i;
        std::uint8_t *c = out + blocksize * i;
        const std::size_t bytes = std::min(blocksize, length - blocksize * i);
        if (m == mode::cbc && encrypting) {  // C_i = E(P_i xor leading block of R); R shifts in C_i
            xorblock(c, p, leading(), blocksize);
            cipher.encrypt(c);
            shiftin(c);
        } else if (m == mode::cbc) {  // P_i = D(C_i) xor the i-th block of the feedback
            std::memcpy(work, p, blocksize);
            cipher.decrypt(work);
            xorblock(c, work, feedback(i), blocksize);
        } else if (m == mode::cfb && encrypting) {  // C_i = P_i xor E(leading block of R); R shifts in C_i
            std::memcpy(work, leading(), blocksize);
            cipher.encrypt(work);
            xorblock(c, p, work, bytes);
            if (bytes == blocksize) shiftin(c);
        } else if (m == mode::cfb) {  // P_i = C_i xor E(the i-th block of the feedback)
            std::memcpy(work, feedback(i), blocksize);
            cipher.encrypt(work);
            xorblock(c, p, work, bytes);
        } else {  // OFB: Y = E(leading block of R); C_i = P_i xor Y; R shifts in Y
            std::memcpy(work, leading(), blocksize);
            cipher.encrypt(work);
            xorblock(c, p, work, bytes);
            shiftin(work);
        }
    }
    wipe(work, sizeof work);
    if (start != 0) std::rotate(reg, reg + blocksize * start, reg + blocksize * z);
}

// CTR: the counter moves past the chunk's blocks. CBC and CFB decryption:
// R becomes the last z blocks of R followed by the chunk's whole blocks.
void modestate::finishchunk(const std::uint8_t *in, std::size_t length, std::uint8_t *carry) const {
    if (m == mode::ctr) addtocounter(carry, (length + blocksize - 1) / blocksize);
    if ((m == mode::cbc || m == mode::cfb) && !encrypting) {
        const std::size_t z = iv.size(), whole = length / blocksize * blocksize;
        const std::size_t kept = z - std::min(z, whole);
        std::memmove(carry, carry + z - kept, kept);
        std::memcpy(carry + kept, in + whole - (z - kept), z - kept);
    }
}

}  // namespace kuznechik::host
