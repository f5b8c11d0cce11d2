// The MAC of GOST R 34.13-2015 on the loaded module: the standard's example,
// and under random keys of each kind (R = E(0) and K1 with their top bit 0
// or 1, so both subkeys are met with and without the reduction) every
// message length from 0 to 80 against the MAC written out plainly here; in
// pieces, over a source, and every MAC length.
#include "hostlib/modes/mac.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostlib/module/example.h"
#include "tests/common/moduletest.h"
#include "tests/common/testutil.h"

using kuznechik::host::blockcipher;
using testutil::bytes16;

namespace {

using bytes = std::vector<std::uint8_t>;

bytes parsebytes(const std::string &hex) {
    bytes out(hex.size() / 2);
    if (!kuznechik::host::parsehex(hex, out.data(), out.size())) throw std::invalid_argument("bad hex: " + hex);
    return out;
}

bytes16 doubleblock(bytes16 x) {
    const bool top = (x[0] & 0x80) != 0;
    for (int i = 0; i < 15; ++i) x[i] = static_cast<std::uint8_t>((x[i] << 1) | (x[i + 1] >> 7));
    x[15] = static_cast<std::uint8_t>(x[15] << 1);
    if (top) x[15] ^= 0x87;
    return x;
}

class Mac : public moduletest {
protected:

    // The MAC with s = 128 as the standard defines it: the message in
    // blocks, the last one whole XOR K1 or padded XOR K2, chained through E.
    bytes16 macplainly(const bytes &message) const {
        const bytes16 k1 = doubleblock(encrypt(bytes16{})), k2 = doubleblock(k1);
        const std::size_t blocks = message.empty() ? 1 : (message.size() + 15) / 16;
        bytes16 c{};
        for (std::size_t i = 0; i < blocks; ++i) {
            bytes16 block{};
            const std::size_t have = std::min<std::size_t>(16, message.size() - 16 * i);
            if (have > 0) std::memcpy(block.data(), message.data() + 16 * i, have);
            if (i + 1 == blocks) {
                if (have < 16) block[have] = 0x80;
                const bytes16 &subkey = have == 16 ? k1 : k2;
                for (int j = 0; j < 16; ++j) block[j] ^= subkey[j];
            }
            for (int j = 0; j < 16; ++j) c[j] ^= block[j];
            c = encrypt(c);
        }
        return c;
    }

    bytes16 macinpieces(const bytes &message, std::size_t cut1, std::size_t cut2) const {
        kuznechik::host::macstate state(cipher);
        state.update(message.data(), cut1);
        state.update(message.data() + cut1, cut2 - cut1);
        state.update(message.data() + cut2, message.size() - cut2);
        bytes16 mac;
        state.finish(mac.data());
        return mac;
    }
};

}  // namespace

TEST_F(Mac, GivesTheStandardsExample) {
    cipher.setup(parsebytes(example::key).data());
    const bytes message = parsebytes(example::modes::message);
    EXPECT_EQ(kuznechik::host::formathex(macinpieces(message, 0, 0).data(), 8), example::modes::mac64);
    kuznechik::host::memorysource in(message);
    std::vector<std::uint8_t> mac;
    ASSERT_TRUE(kuznechik::host::computemac(cipher, in, 64, mac).ok());
    EXPECT_EQ(kuznechik::host::formathex(mac.data(), mac.size()), example::modes::mac64);
}

TEST_F(Mac, AgreesWithThePlainMacForEveryKindOfSubkey) {
    testutil::randombytes random(3413);
    bool seen[2][2] = {};  // [top bit of R][top bit of K1]
    int kinds = 0;
    for (int tries = 0; kinds < 4 && tries < 200; ++tries) {
        const testutil::bytes32 key = random.next<32>();
        cipher.setup(key.data());
        const bytes16 r = encrypt(bytes16{});
        const int rtop = r[0] >> 7, k1top = doubleblock(r)[0] >> 7;
        if (seen[rtop][k1top]) continue;
        seen[rtop][k1top] = true;
        ++kinds;
        SCOPED_TRACE("R top bit " + std::to_string(rtop) + ", K1 top bit " + std::to_string(k1top));
        for (std::size_t length = 0; length <= 80; ++length) {
            bytes message(length);
            for (auto &b : message) b = random.next<1>()[0];
            const bytes16 expected = macplainly(message);
            EXPECT_EQ(macinpieces(message, 0, 0), expected) << length << " bytes at once";
            EXPECT_EQ(macinpieces(message, length / 3, length - length / 4), expected) << length << " bytes in three";
            EXPECT_EQ(macinpieces(message, length / 16 * 16, length), expected) << length << " bytes cut at a block";
            kuznechik::host::memorysource in(message);
            std::vector<std::uint8_t> mac;
            ASSERT_TRUE(kuznechik::host::computemac(cipher, in, 128, mac).ok());
            EXPECT_EQ(mac, bytes(expected.begin(), expected.end())) << length << " bytes from a source";
        }
    }
    EXPECT_EQ(kinds, 4) << "keys of all four kinds were found";
}

// s is any multiple of 8 up to 128, the leading bytes of the whole MAC;
// anything else is refused. Progress follows the source's reads.
TEST_F(Mac, TakesEveryMacLengthAndReportsProgress) {
    cipher.setup(parsebytes(example::key).data());
    const bytes message(150000, 0xA5);
    kuznechik::host::memorysource whole(message);
    std::vector<std::uint8_t> full;
    std::vector<std::uint64_t> done;
    ASSERT_TRUE(kuznechik::host::computemac(cipher, whole, 128, full, [&](std::uint64_t n) { done.push_back(n); }));
    EXPECT_EQ(done, (std::vector<std::uint64_t>{65536, 131072, 150000}));
    for (unsigned bits = 8; bits <= 128; bits += 8) {
        kuznechik::host::memorysource in(message);
        std::vector<std::uint8_t> mac;
        ASSERT_TRUE(kuznechik::host::computemac(cipher, in, bits, mac).ok()) << bits;
        EXPECT_EQ(mac, bytes(full.begin(), full.begin() + bits / 8)) << bits;
    }
    for (unsigned bits : {0u, 4u, 12u, 136u, 256u}) {
        kuznechik::host::memorysource in(message);
        std::vector<std::uint8_t> mac;
        const kuznechik::host::status s = kuznechik::host::computemac(cipher, in, bits, mac);
        EXPECT_EQ(s.kind, kuznechik::host::fault::badinput) << bits;
        EXPECT_NE(s.message.find(std::to_string(bits)), std::string::npos) << s.message;
    }
}
