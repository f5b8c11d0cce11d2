// The MAC of GOST R 34.13-2015: the running state, and computemac over a
// source.
#include "hostlib/modes/mac.h"

#include "hostlib/modes/portable.h"
#include "hostlib/module/process.h"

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
            encryptblock(cipher, chain);
            heldlength = 0;
        }
        if (heldlength == 0 && length > 16) {
            // Every whole block but the last, in one call.
            const std::size_t count = (length - 1) / 16;
            chainblocks(cipher, chain, data, count);
            data += 16 * count;
            length -= 16 * count;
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
    encryptblock(cipher, subkey);
    doubleblock(subkey);
    if (heldlength < 16) {
        held[heldlength] = 0x80;
        std::memset(held + heldlength + 1, 0, 15 - heldlength);
        doubleblock(subkey);
    }
    xorblock(held, subkey);
    wipe(subkey, sizeof subkey);
    xorblock(chain, held);
    encryptblock(cipher, chain);
    std::memcpy(mac, chain, 16);
    wipe(chain, sizeof chain);
    wipe(held, sizeof held);
    heldlength = 0;
}

void macstate::save(std::uint8_t *carry) const {
    std::memcpy(carry, chain, 16);
    std::memcpy(carry + 16, held, 16);
    carry[32] = static_cast<std::uint8_t>(heldlength);
}

void macstate::restore(const std::uint8_t *carry) {
    std::memcpy(chain, carry, 16);
    std::memcpy(held, carry + 16, 16);
    heldlength = std::min<std::size_t>(carry[32], 16);
}

namespace {

// A sink for a job that writes nothing.
class nosink final : public sink {
public:
    status write(const std::uint8_t *, std::size_t) override { return {}; }
};

// The MAC over the pipeline, one task a batch in order, with the running
// state in the batch's carry; after the final chunk the carry starts with
// the MAC of 128 bits.
class macjob final : public portablejob {
public:
    explicit macjob(const blockcipher &cipher) : cipher(cipher), carry(macstate::carrybytes, 0) {}
    ~macjob() override { wipe(carry.data(), carry.size()); }

    std::uint32_t kind() const override { return static_cast<std::uint32_t>(jobkind::mac); }
    std::vector<std::uint8_t> parameters() const override { return {}; }

    status admit(pipelinebatch &b) override {
        if (b.count == 0) {
            b.count = 1;
            b.inlengths[0] = 0;
            b.last = true;
        }
        for (std::size_t i = 0; i < b.count; ++i) b.outlengths[i] = 0;
        b.carry = carry;
        return {};
    }

    std::size_t counttasks(const pipelinebatch &) const override { return 1; }

    void work(pipelinebatch &b, std::size_t) const override {
        macstate state(cipher);
        state.restore(b.carry.data());
        for (std::size_t i = 0; i < b.count; ++i) state.update(b.slot(i), b.inlengths[i]);
        if (!b.last) return state.save(b.carry.data());
        std::uint8_t full[16];
        state.finish(full);
        std::memcpy(b.carry.data(), full, sizeof full);
        wipe(full, sizeof full);
    }

    status judge(pipelinebatch &b, std::size_t &released) override {
        carry = b.carry;
        released = b.count;
        return {};
    }

    std::vector<std::uint8_t> result() const { return carry; }

private:
    blockcipher cipher;
    std::vector<std::uint8_t> carry;
};

}  // namespace

std::unique_ptr<pipelinejob> makemacjob(const blockcipher &cipher) { return std::make_unique<macjob>(cipher); }

status computemac(const blockcipher &cipher, source &in, unsigned bits, std::vector<std::uint8_t> &mac,
                  const progressfunction &progress) {
    if (bits < 8 || bits > 128 || bits % 8 != 0)
        return failure(fault::badinput, cause::usage,
                       "the MAC length must be a multiple of 8 from 8 to 128 bits, got " + std::to_string(bits));
    macjob job(cipher);
    workerpool pool(1);
    nosink none;
    const pipelineshape shape{readsize, readsize, 16, 0, 0};
    if (status s = runportable(cipher, job, shape, in, none, pool, progress); !s) return s;
    std::vector<std::uint8_t> full = job.result();
    mac.assign(full.begin(), full.begin() + bits / 8);
    wipe(full.data(), full.size());
    return {};
}

}  // namespace kuznechik::host
