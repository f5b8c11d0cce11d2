// The MAC of GOST R 34.13-2015: the running state, and computemac over a
// source.
#include "hostlib/modes/mac.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace kuznechik::host {

namespace {

// Bytes read from the source at a time, one progress call each.
constexpr std::size_t readsize = 65536;

void xorblock(std::uint8_t out[16], const std::uint8_t in[16]) {
    for (int i = 0; i < 16; ++i) out[i] ^= in[i];
}

// Doubling for the subkeys, shift left by one bit, XOR 87 into the last
// byte when the top bit fell out. R is secret: the 87 is masked in, not
// branched on.
void doubleblock(std::uint8_t block[16]) {
    const std::uint8_t carry = static_cast<std::uint8_t>(block[0] >> 7);
    for (int i = 0; i < 15; ++i) block[i] = static_cast<std::uint8_t>((block[i] << 1) | (block[i + 1] >> 7));
    block[15] = static_cast<std::uint8_t>((block[15] << 1) ^ (0x87 & (0 - carry)));
}

}  // namespace

macstate::~macstate() {
    wipe(chain, sizeof chain);
    wipe(held, sizeof held);
}

// A whole block is held back until a byte after it arrives, since the last
// block of the message is treated apart. Between, blocks are chained
// straight from data.
void macstate::update(const std::uint8_t *data, std::size_t length) {
    while (length > 0) {
        if (heldlength == 16) {
            xorblock(chain, held);
            cipher.encrypt(chain);
            heldlength = 0;
        }
        for (; heldlength == 0 && length > 16; data += 16, length -= 16) {
            xorblock(chain, data);
            cipher.encrypt(chain);
        }
        const std::size_t take = std::min(16 - heldlength, length);
        std::memcpy(held + heldlength, data, take);
        heldlength += take;
        data += take;
        length -= take;
    }
}

void macstate::finish(std::uint8_t mac[16]) {
    std::uint8_t subkey[16] = {};  // R = E(0), then K1, then K2
    cipher.encrypt(subkey);
    doubleblock(subkey);
    if (heldlength < 16) {
        held[heldlength] = 0x80;
        std::memset(held + heldlength + 1, 0, 15 - heldlength);
        doubleblock(subkey);
    }
    xorblock(held, subkey);
    wipe(subkey, sizeof subkey);
    xorblock(chain, held);
    cipher.encrypt(chain);
    std::memcpy(mac, chain, 16);
    wipe(chain, sizeof chain);
    wipe(held, sizeof held);
    heldlength = 0;
}

status computemac(const blockcipher &cipher, source &in, unsigned bits, std::vector<std::uint8_t> &mac,
                  const progressfunction &progress) {
    if (bits < 8 || bits > 128 || bits % 8 != 0)
        return failure(fault::badinput,
                       "the MAC length must be a multiple of 8 from 8 to 128 bits, got " + std::to_string(bits));
    macstate state(cipher);
    std::vector<std::uint8_t> buffer(readsize);
    std::uint64_t done = 0;
    for (;;) {
        std::size_t got = 0;
        if (status s = in.read(buffer.data(), buffer.size(), got); !s) return s;
        state.update(buffer.data(), got);
        done += got;
        if (got > 0 && progress) progress(done);
        if (got < buffer.size()) break;
    }
    std::uint8_t full[16];
    state.finish(full);
    mac.assign(full, full + bits / 8);
    wipe(full, sizeof full);
    return {};
}

}  // namespace kuznechik::host
