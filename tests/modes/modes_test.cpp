// The host library's modes of GOST R 34.13-2015 on the loaded module: the
// standard's examples, the definitions written out for other register
// lengths, the same bytes however a stream is cut into chunks and whatever
// the number of threads, the padding over a stream, and the MAC's partial
// last block.
#include <gtest/gtest.h>

#include <cstring>
#include <kuznechik/host.h>
#include <string>
#include <vector>

#include "hostlib/module/example.h"
#include "hostlib/modes/modestate.h"
#include "hostlib/modes/padding.h"
#include "tests/common/moduletest.h"
#include "tests/common/testutil.h"

namespace host = kuznechik::host;

using bytes = std::vector<std::uint8_t>;

namespace {

bytes fromhex(const std::string &text) {
    bytes out(text.size() / 2);
    if (!host::parsehex(text, out.data(), out.size())) ADD_FAILURE() << "bad hex " << text;
    return out;
}

std::string tohex(const bytes &b) { return host::formathex(b.data(), b.size()); }

// A source that does not know its size and hands out its bytes as a pipe
// would, so a stream takes the largest chunks.
class unsizedsource final : public host::source {
public:
    explicit unsizedsource(const bytes &data) : inner(data) {}
    host::status read(std::uint8_t *data, std::size_t length, std::size_t &got) override {
        return inner.read(data, length, got);
    }

private:
    host::memorysource inner;
};

bytes randombytes(std::size_t length, std::uint64_t seed) {
    std::mt19937_64 engine(seed);
    bytes out(length);
    for (auto &b : out) b = static_cast<std::uint8_t>(engine());
    return out;
}

bytes ivfor(host::mode m) {
    if (m == host::mode::ecb) return {};
    return fromhex(m == host::mode::ctr ? example::modes::ctriv : example::modes::iv);
}

class Modes : public moduletest {
protected:
    void SetUp() override {
        moduletest::SetUp();
        if (HasFatalFailure()) return;
        const bytes key = fromhex(example::key);
        module.setup(key.data());
    }

    // The whole message as one stream, without padding.
    bytes run(host::mode m, bool encrypting, const bytes &iv, const bytes &in, unsigned threads = 1) {
        host::memorysource source(in);
        host::memorysink sink;
        host::workerpool pool(threads);
        const host::status s = transformstream(cipher, host::modejob{m, encrypting, iv, false}, source, sink, pool);
        EXPECT_TRUE(s.ok()) << s.message;
        return sink.bytes;
    }

    // A stream with padding where the mode has it, as a pipe gives it.
    host::status runpadded(host::mode m, bool encrypting, const bytes &in, bytes &out, unsigned threads) {
        unsizedsource source(in);
        host::memorysink sink;
        host::workerpool pool(threads);
        const host::status s = transformstream(cipher, host::modejob{m, encrypting, ivfor(m), true}, source, sink, pool);
        out = sink.bytes;
        return s;
    }

    bytes mac(const bytes &message, unsigned bits) {
        host::memorysource source(message);
        std::vector<std::uint8_t> out;
        const host::status s = host::computemac(cipher, source, bits, out);
        EXPECT_TRUE(s.ok()) << s.message;
        return out;
    }

    bytes encrypt(const bytes &block) {
        bytes b = block;
        module.crypt(b.data());
        return b;
    }
};

bytes xorof(const bytes &a, const bytes &b) {
    bytes out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] ^ b[i];
    return out;
}

bytes blockat(const bytes &message, std::size_t i) {
    return bytes(message.begin() + 16 * i, message.begin() + 16 * i + 16);
}

const host::mode allmodes[] = {host::mode::ecb, host::mode::cbc, host::mode::cfb, host::mode::ofb, host::mode::ctr};

}  // namespace

TEST_F(Modes, GiveTheStandardsExamplesBothWays) {
    const bytes message = fromhex(example::modes::message);
    for (const auto &expected : example::modes::ciphertexts) {
        host::mode m;
        ASSERT_TRUE(host::parsemode(expected.mode, m));
        const bytes encrypted = run(m, true, ivfor(m), message);
        EXPECT_EQ(tohex(encrypted), expected.text) << expected.mode;
        EXPECT_EQ(run(m, false, ivfor(m), encrypted), message) << expected.mode;
    }
    EXPECT_EQ(tohex(mac(message, 64)), example::modes::mac64);
}

TEST_F(Modes, FollowTheirDefinitionsForOtherRegisterLengths) {
    // A register of one block (the usual IV) and of three, written out from
    // the definitions for a message of four blocks.
    const bytes message = fromhex(example::modes::message);
    const bytes iv3 = randombytes(48, 1);
    for (const bytes &iv : {bytes(iv3.begin(), iv3.begin() + 16), iv3}) {
        const std::size_t z = iv.size() / 16;
        std::vector<bytes> cbc, cfb, ofb, gamma;
        const auto reg = [&](const std::vector<bytes> &produced, std::size_t i) {
            return i < z ? blockat(iv, i) : produced[i - z];
        };
        for (std::size_t i = 0; i < 4; ++i) {
            cbc.push_back(encrypt(xorof(blockat(message, i), reg(cbc, i))));
            cfb.push_back(xorof(blockat(message, i), encrypt(reg(cfb, i))));
            gamma.push_back(encrypt(reg(gamma, i)));
            ofb.push_back(xorof(blockat(message, i), gamma.back()));
        }
        const auto joined = [](const std::vector<bytes> &blocks) {
            bytes out;
            for (const auto &b : blocks) out.insert(out.end(), b.begin(), b.end());
            return out;
        };
        EXPECT_EQ(run(host::mode::cbc, true, iv, message), joined(cbc)) << z << " blocks";
        EXPECT_EQ(run(host::mode::cfb, true, iv, message), joined(cfb)) << z << " blocks";
        EXPECT_EQ(run(host::mode::ofb, true, iv, message), joined(ofb)) << z << " blocks";
        EXPECT_EQ(run(host::mode::cbc, false, iv, joined(cbc)), message) << z << " blocks";
        EXPECT_EQ(run(host::mode::cfb, false, iv, joined(cfb)), message) << z << " blocks";
    }
}

TEST_F(Modes, CounterIsIvThenTheBlockNumber) {
    // Block i's gamma is E(IV || i as 64 bits, big-endian): past block 255
    // the count carries into its next byte, also where a thread's share of
    // the message begins.
    const bytes iv = fromhex(example::modes::ctriv);
    const std::size_t blocks = 16 * 1024 * 3 + 300;
    const bytes gamma = run(host::mode::ctr, true, iv, bytes(16 * blocks, 0), 3);
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{255}, std::size_t{256}, std::size_t{16 * 1024},
                          std::size_t{16 * 1024 * 2 + 1}, blocks - 1}) {
        bytes counter = iv;
        for (int byte = 7; byte >= 0; --byte) counter.push_back(static_cast<std::uint8_t>(i >> (8 * byte)));
        EXPECT_EQ(blockat(gamma, i), encrypt(counter)) << "block " << i;
    }
}

TEST_F(Modes, AnyChunkingAndThreadCountGivesTheSameBytes) {
    // Long enough for many pieces per thread, with a partial last block
    // where the mode takes one.
    for (host::mode m : allmodes) {
        const std::size_t length = host::needswholeblocks(m) ? 16 * 5003 : 16 * 5003 + 7;
        const bytes message = randombytes(length, 2);
        for (bool encrypting : {true, false}) {
            const bytes whole = run(m, encrypting, ivfor(m), message, 1);
            for (unsigned threads : {2u, 3u, 8u})
                EXPECT_EQ(run(m, encrypting, ivfor(m), message, threads), whole)
                    << host::modename(m) << (encrypting ? " encrypt" : " decrypt") << " on " << threads << " threads";
            // Cut into chunks at block boundaries of many lengths.
            host::modestate state(cipher, host::modejob{m, encrypting, ivfor(m), false});
            bytes chunked(length), carry(state.carrysize());
            state.startcarry(carry.data());
            std::size_t at = 0;
            const auto transform = [&](std::size_t n) {
                state.transformpiece(message.data() + at, chunked.data() + at, n, 0, (n + 15) / 16, carry.data());
                state.finishchunk(message.data() + at, n, carry.data());
                at += n;
            };
            for (std::size_t cut : {0, 1, 2, 17, 1024, 1, 3000}) transform(std::min(16 * cut, length - at));
            transform(length - at);
            EXPECT_EQ(chunked, whole) << host::modename(m) << (encrypting ? " encrypt" : " decrypt") << " in chunks";
        }
    }
}

TEST_F(Modes, RoundTripAtTheLengthsThatMatter) {
    for (host::mode m : allmodes) {
        for (std::size_t length : {0, 1, 15, 16, 17, 31, 32, 33, 16 * 1024 + 1}) {
            if (host::needswholeblocks(m) && length % 16 != 0) continue;  // padded by the caller
            const bytes message = randombytes(length, length);
            const bytes encrypted = run(m, true, ivfor(m), message, 2);
            EXPECT_EQ(encrypted.size(), length);
            if (length >= 16) {
                EXPECT_NE(encrypted, message);
            }
            EXPECT_EQ(run(m, false, ivfor(m), encrypted, 2), message) << host::modename(m) << ", " << length;
        }
    }
}

TEST(Padding, ProcedureTwo) {
    const std::uint8_t tail[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    for (std::size_t length = 0; length < 16; ++length) {
        std::uint8_t block[16];
        host::pad(tail, length, block);
        EXPECT_EQ(std::memcmp(block, tail, length), 0);
        EXPECT_EQ(block[length], 0x80);
        for (std::size_t i = length + 1; i < 16; ++i) EXPECT_EQ(block[i], 0);
        std::size_t kept = 99;
        ASSERT_TRUE(host::unpad(block, kept));
        EXPECT_EQ(kept, length);
    }
    struct bad {
        const char *block;
        const char *why;
    } cases[] = {
        {"00000000000000000000000000000000", "sixteen zero bytes"},
        {"00000000000000000000000000000001", "a last byte that is neither 00 nor 80"},
        {"11223344556677880000000000008100", "81 before the zeros"},
        {"112233445566778800000000000000ff", "ff at the end"},
    };
    for (const auto &c : cases) {
        const bytes block = fromhex(c.block);
        std::size_t kept = 0;
        EXPECT_FALSE(host::unpad(block.data(), kept)) << c.why;
    }
}

TEST_F(Modes, MacPadsAPartialLastBlockWithTheSecondSubkey) {
    // K1 = 2R, K2 = 4R in GF(2^128) with R = E(0); written out for a message
    // of one block and one byte, an empty message, and one whole block.
    const auto twice = [](bytes b) {
        const bool carry = b[0] & 0x80;
        for (int i = 0; i < 15; ++i) b[i] = static_cast<std::uint8_t>((b[i] << 1) | (b[i + 1] >> 7));
        b[15] = static_cast<std::uint8_t>(b[15] << 1);
        if (carry) b[15] ^= 0x87;
        return b;
    };
    const bytes k1 = twice(encrypt(bytes(16, 0)));
    const bytes k2 = twice(k1);
    const bytes message = randombytes(17, 3);
    bytes last(16, 0);
    last[0] = message[16];
    last[1] = 0x80;
    const bytes expected17 = encrypt(xorof(encrypt(blockat(message, 0)), xorof(last, k2)));
    bytes padded(16, 0);
    padded[0] = 0x80;
    const bytes expected0 = encrypt(xorof(padded, k2));
    const bytes expected16 = encrypt(xorof(blockat(message, 0), k1));
    struct {
        std::size_t length;
        bytes expected;
    } cases[] = {{17, expected17}, {0, expected0}, {16, expected16}};
    for (const auto &c : cases) {
        EXPECT_EQ(mac(bytes(message.begin(), message.begin() + c.length), 128), c.expected) << c.length << " bytes";
    }
}

TEST_F(Modes, PaddedStreamsRoundTripAcrossChunks) {
    // Lengths around the stream's chunks (512 KiB a thread of the pool where
    // the direction spreads over threads, else 512 KiB; 4 MiB at most, a
    // multiple of each), where the held-back last block of a decryption
    // crosses from one chunk to the next.
    constexpr std::size_t chunk = 4u << 20;
    for (host::mode m : {host::mode::ecb, host::mode::cbc}) {
        for (std::size_t length : {std::size_t{0}, std::size_t{15}, std::size_t{16}, chunk - 16, chunk - 1, chunk,
                                   chunk + 16}) {
            const bytes message = randombytes(length, length + 5);
            bytes sealed, opened;
            ASSERT_TRUE(runpadded(m, true, message, sealed, 4).ok());
            EXPECT_EQ(sealed.size(), (length / 16 + 1) * 16) << host::modename(m) << ", " << length;
            const host::status s = runpadded(m, false, sealed, opened, 4);
            ASSERT_TRUE(s.ok()) << s.message;
            EXPECT_EQ(opened, message) << host::modename(m) << ", " << length;
        }
    }
}

TEST_F(Modes, StreamsRefuseWhatTheirModeCannotTake) {
    struct {
        host::mode m;
        bool encrypting;
        bool padding;
        std::size_t length;
        host::fault kind;
        const char *message;
    } cases[] = {
        {host::mode::ecb, true, false, 17, host::fault::badinput, "with --padding none the input must be whole"},
        {host::mode::ecb, false, false, 17, host::fault::badinput, "with --padding none the input must be whole"},
        {host::mode::cbc, false, false, 31, host::fault::badinput, "with --padding none the input must be whole"},
        {host::mode::cbc, false, true, 33, host::fault::failedcheck, "not a whole number of 16-byte blocks"},
        {host::mode::ecb, false, true, 0, host::fault::failedcheck, "the input is empty"},
        {host::mode::ecb, false, true, 32, host::fault::failedcheck, "does not end in 80"},
    };
    for (const auto &c : cases) {
        host::memorysource source(bytes(c.length, 0));
        host::memorysink sink;
        host::workerpool pool(2);
        const host::status s = transformstream(cipher, host::modejob{c.m, c.encrypting, ivfor(c.m), c.padding}, source,
                                               sink, pool);
        EXPECT_EQ(s.kind, c.kind) << host::modename(c.m) << ", " << c.length;
        EXPECT_NE(s.message.find(c.message), std::string::npos) << s.message;
    }
}
