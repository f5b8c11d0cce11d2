// MGM on the loaded module: RFC 9058's two examples for the 128-bit cipher
// (appendix A.1) value by value, Y_i, E(Y_i), Z_i, H_i and every running
// sum, then the whole mode both ways; a flipped bit anywhere fails the
// check and releases nothing; and lengths around every batch boundary
// against a plainly written MGM, block by block.
#include "hostlib/sealed/mgm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostlib/sealed/gfmultiply.h"
#include "tests/common/moduletest.h"
#include "tests/common/testutil.h"

using kuznechik::host::blockcipher;
using kuznechik::host::counterhalf;
using testutil::bytes16;
using testutil::hexblock;
using testutil::tohex;

namespace {

using bytes = std::vector<std::uint8_t>;

// A string that parsehex refuses throws, so a slip in the example table cannot turn into a shorter
// or different input for the mode.
bytes parsebytes(const std::string &hex) {
    bytes out(hex.size() / 2);
    if (!kuznechik::host::parsehex(hex, out.data(), out.size())) throw std::invalid_argument("bad hex: " + hex);
    return out;
}

// Taking a pointer and a length lets one block of a longer buffer be shown, as the 16 bytes at
// stream.data() + 16 * i.
std::string formatbytes(const std::uint8_t *data, std::size_t length) {
    return kuznechik::host::formathex(data, length);
}
std::string formatbytes(const bytes &b) { return formatbytes(b.data(), b.size()); }

// One keystream block: the counter Y_i before encryption and E(Y_i), both in hex.
struct streamrow {
    const char *y;
    const char *ey;
};

// One step of the tag: the counter Z_i, H_i = E(Z_i), and the sum so far. There is a row for each
// block that padtagged returns, the lengths block included.
struct tagrow {
    const char *z;
    const char *h;
    const char *sum;  // after adding H_i ⊗ block i
};

// All values are hex. In the first example A has 41 bytes and the text 67, so stream has 5 rows
// (the last block is partial) and tag has 3 + 5 + 1 = 9. The lengths block holds bit counts: 41 *
// 8 = 0x148 and 67 * 8 = 0x218.
struct mgmexample {
    const char *name;
    const char *key;
    const char *nonce;  // 0 || ICN
    const char *ad;
    const char *plaintext;
    const char *ciphertext;
    std::vector<streamrow> stream;
    std::vector<tagrow> tag;
    const char *lengths;
    const char *t;
};

// clang-format off
const mgmexample examples[] = {
    {"RFC 9058 A.1.1",
     "8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef",
     "1122334455667700ffeeddccbbaa9988",
     "0202020202020202010101010101010104040404040404040303030303030303ea0505050505050505",
     "1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a112233445566778899aabbcceeff0a00"
     "2233445566778899aabbcceeff0a0011aabbcc",
     "a9757b8147956e9055b8a33de89f42fc8075d2212bf9fd5bd3f7069aadc16b39497ab15915a6ba85936b5d0ea9f6851c"
     "c60c14d4d3f883d0ab94420695c76deb2c7552",
     {{"7f679d90bebc24305a468d42b9d4edcd", "b85748c512f31990aa567ef15335db74"},
      {"7f679d90bebc24305a468d42b9d4edce", "8064f0126fac9b2c5b6eac21612f9433"},
      {"7f679d90bebc24305a468d42b9d4edcf", "5858821d40c0cd0d0ac1e6c247098f1c"},
      {"7f679d90bebc24305a468d42b9d4edd0", "e43f5081b58f0b49012f8ee86acd6dfa"},
      {"7f679d90bebc24305a468d42b9d4edd1", "86ce9e2a0a1225e3335691b20d5a3348"}},
     {{"7fc245a8586e6602a7bbdb2786bdc66f", "8db187d653830ea4bc446476952c300b", "4cf427f4adb75cf4c0da39d5ab48cf38"},
      {"7fc245a8586e6603a7bbdb2786bdc66f", "7a24f72630e3763721c8f3cdb1da0e31", "9495440ef624a1ddc6f5d9772850c573"},
      {"7fc245a8586e6604a7bbdb2786bdc66f", "4411962117d20635c525e0a24db4b90a", "a49a8cd8a6f27423db79e44ab306d942"},
      {"7fc245a8586e6605a7bbdb2786bdc66f", "d8c9623c4dbfe814ce7c1c0ceaa959db", "09fe3f6a833c21b39027d0206a84e15a"},
      {"7fc245a8586e6606a7bbdb2786bdc66f", "a5e1f195333e1482969931bfbe6dfd43", "b5da26bb00eba80435d7976bc6b5464d"},
      {"7fc245a8586e6607a7bbdb2786bdc66f", "b4ca808caccfb3f91724e48a2c7ee9d2", "dd1c0eeef783c8eb2a33f358d7230ee5"},
      {"7fc245a8586e6608a7bbdb2786bdc66f", "72908fc074e469e8901bd188ea91c331", "896ce10832ebeaf9069f3f7376594d40"},
      {"7fc245a8586e6609a7bbdb2786bdc66f", "23ca2715b02c68313bfdacb39e4d0fb8", "991af5c9d080f76387fe649e7c93c642"},
      {"7fc245a8586e660aa7bbdb2786bdc66f", "bcbce6c41aa355a4148862bf64bd830d", "c0c722db5e0bd6db257673833d567128"}},
     "00000000000001480000000000000218",
     "cf5d656f40c34f5c46e8bb0e29fcdb4c"},
    {"RFC 9058 A.1.2",
     "99aabbccddeeff0011223344556677fedcba98765432100123456789abcdef88",
     "1122334455667700ffeeddccbbaa9988",
     "01010101010101010101010101010101",
     "",
     "",
     {},
     {{"7932726896c43e3fbfd65089ebf1e5b6", "993a8066ccc0a40fac4a14f7a2f66d9b", "0ac11e2c1cd607d82fe35554b4010281"},
      {"7932726896c43e40bfd65089ebf1e5b6", "0c38a71ee793bf768981bfcd7cda78c8", "ca1ef89271ea60c4539e40eb26c2805d"}},
     "00000000000000800000000000000000",
     "7901e9ea2085cd247ed249695f9f8a85"},
};
// clang-format on

// The blocks the tag is summed over: A and C padded with zeros to whole
// blocks, then the lengths block.
std::vector<bytes16> padtagged(const bytes &ad, const bytes &ciphertext, const bytes16 &lengths) {
    std::vector<bytes16> blocks;
    // A comes before C, and each is padded by itself, so C starts on a new block even when A ends
    // inside one. An empty part adds no block.
    for (const bytes *part : {&ad, &ciphertext}) {
        for (std::size_t i = 0; i < part->size(); i += 16) {
            bytes16 block{};
            // The last block takes only what is left: with 41 bytes, the block at i = 32 copies 9
            // and keeps 7 zeros from its initialisation.
            std::memcpy(block.data(), part->data() + i, std::min<std::size_t>(16, part->size() - i));
            blocks.push_back(block);
        }
    }
    blocks.push_back(lengths);
    return blocks;
}

// Adds 1 to the eight bytes of block from first as a big-endian number; a
// carry out of them is dropped.
void countup(bytes16 &block, int first) {
    // Goes from the last byte of the half towards the first and stops at the first byte that does
    // not wrap to 0. With first = 8 it counts Y's right half, with first = 0 Z's left half; the
    // other half is never touched.
    for (int j = first + 7; j >= first; --j)
        if (++block[j] != 0) return;
}

// Each test gives the key through cipher.setup before anything else; sealplainly takes no key,
// because encrypt works under the one set last.
class Mgm : public moduletest {
protected:

    // MGM as RFC 9058 writes it, one block at a time, from the library's
    // field product alone.
    void sealplainly(const bytes &nonce, const bytes &ad, const bytes &plaintext, bytes &ciphertext,
                     bytes16 &tag) const;
};

// The nonce must hold at least 16 bytes. The ciphertext is resized here, so callers may pass an
// empty vector. Counters, padding and the lengths block are all written out in this document
// rather than taken from the library, so that a slip in the library's batching shows as a
// difference.
void Mgm::sealplainly(const bytes &nonce, const bytes &ad, const bytes &plaintext, bytes &ciphertext,
                      bytes16 &tag) const {
    bytes16 y, z;
    std::memcpy(y.data(), nonce.data(), 16);
    // One nonce gives two starting blocks that differ in the top bit alone: a first byte of 0x11
    // stays 0x11 for Y and becomes 0x91 for Z. The copy to z has to come before y is encrypted.
    y[0] &= 0x7F;
    z = y;
    z[0] |= 0x80;
    // The counters start from the encrypted blocks, Y_1 = E(0 || ICN) and Z_1 = E(1 || ICN), not
    // from the nonce itself.
    y = encrypt(y);
    z = encrypt(z);
    ciphertext = plaintext;
    for (std::size_t i = 0; i < plaintext.size(); i += 16) {
        // The counter is encrypted first and stepped afterwards, so block 0 uses Y_1 itself. A
        // partial last block uses only the leading bytes of gamma and is not padded, which keeps
        // the ciphertext as long as the plaintext.
        const bytes16 gamma = encrypt(y);
        for (std::size_t j = i; j < std::min(plaintext.size(), i + 16); ++j) ciphertext[j] ^= gamma[j - i];
        countup(y, 8);
    }
    bytes16 lengths{};
    for (int j = 0; j < 8; ++j) {
        // Two big-endian 64-bit counts of bits, A's in the left half and the text's in the right.
        // For 41 bytes of A, 328 = 0x148 puts 0x48 in lengths[7] and 0x01 in lengths[6].
        lengths[7 - j] = static_cast<std::uint8_t>((ad.size() * 8) >> (8 * j));
        lengths[15 - j] = static_cast<std::uint8_t>((plaintext.size() * 8) >> (8 * j));
    }
    kuznechik::host::fieldelement sum;
    // The tag covers the ciphertext, so this loop can run only after the encryption above is
    // complete. sum is never assigned first: it relies on a fieldelement starting as zero.
    for (const bytes16 &block : padtagged(ad, ciphertext, lengths)) {
        const bytes16 h = encrypt(z);
        const auto product = kuznechik::host::multiplyfield(kuznechik::host::loadelement(h.data()),
                                                            kuznechik::host::loadelement(block.data()));
        // Addition in the field is XOR, so the two halves are added without a carry between them.
        sum.high ^= product.high;
        sum.low ^= product.low;
        // Z steps once for every block, through A, C and the lengths block without restarting, so
        // each block has an H of its own.
        countup(z, 0);
    }
    kuznechik::host::storeelement(sum, tag.data());
    // The sum itself is not the tag; it goes through the cipher once more, T = E(sum).
    tag = encrypt(tag);
}

}  // namespace

TEST(MgmCounter, StepsOneHalfAndDropsItsCarry) {
    struct step {
        const char *before;
        counterhalf half;
        std::uint64_t steps;
        const char *after;
    };
    // The first three rows are ordinary steps of the RFC's counters, such as ...edcd + 3 =
    // ...edd0. The last two overflow: the right half goes from all ones to 0 while the left half
    // keeps its final ff, and the left half, all ones plus 2, becomes 1 while the right half keeps
    // its 1.
    const step steps[] = {
        {"7f679d90bebc24305a468d42b9d4edcd", counterhalf::right, 1, "7f679d90bebc24305a468d42b9d4edce"},
        {"7f679d90bebc24305a468d42b9d4edcd", counterhalf::right, 3, "7f679d90bebc24305a468d42b9d4edd0"},
        {"7fc245a8586e6602a7bbdb2786bdc66f", counterhalf::left, 8, "7fc245a8586e660aa7bbdb2786bdc66f"},
        {"00000000000000ffffffffffffffffff", counterhalf::right, 1, "00000000000000ff0000000000000000"},
        {"ffffffffffffffff0000000000000001", counterhalf::left, 2, "00000000000000010000000000000001"},
    };
    for (const step &s : steps) {
        bytes16 block = hexblock(s.before);
        kuznechik::host::stepcounter(block.data(), s.half, s.steps);
        EXPECT_EQ(tohex(block), s.after) << s.before << " + " << s.steps;
    }
}

TEST_F(Mgm, GivesTheExamplesIntermediateValues) {
    for (const mgmexample &e : examples) {
        SCOPED_TRACE(e.name);
        // Both examples run on the same cipher object, so the key has to be set anew for each.
        cipher.setup(parsebytes(e.key).data());
        const bytes nonce = parsebytes(e.nonce), ad = parsebytes(e.ad), ciphertext = parsebytes(e.ciphertext);
        // An example without text has no keystream rows and goes straight to the tag.
        if (!e.stream.empty()) {
            bytes16 y1;
            std::memcpy(y1.data(), nonce.data(), 16);
            y1[0] &= 0x7F;
            y1 = encrypt(y1);
            bytes stream(16 * e.stream.size());
            // Starting at index 0 must give E(Y_1) first, then one block for each further step,
            // all in one call.
            kuznechik::host::encryptcounters(cipher, y1.data(), counterhalf::right, 0, stream.data(), e.stream.size());
            for (std::size_t i = 0; i < e.stream.size(); ++i) {
                bytes16 y = y1;
                // Every row steps i from Y_1 afresh instead of stepping the previous row by one,
                // so steps of 0 and of more than 1 are checked too.
                kuznechik::host::stepcounter(y.data(), counterhalf::right, i);
                EXPECT_EQ(tohex(y), e.stream[i].y) << "Y_" << i + 1;
                EXPECT_EQ(formatbytes(stream.data() + 16 * i, 16), e.stream[i].ey) << "E(Y_" << i + 1 << ")";
            }
        }
        bytes16 z1;
        std::memcpy(z1.data(), nonce.data(), 16);
        z1[0] |= 0x80;
        z1 = encrypt(z1);
        bytes h(16 * e.tag.size());
        // The same call as for the stream, but the H blocks come from counting the left half.
        kuznechik::host::encryptcounters(cipher, z1.data(), counterhalf::left, 0, h.data(), e.tag.size());
        const std::vector<bytes16> blocks = padtagged(ad, ciphertext, hexblock(e.lengths));
        // This stops the test, where an EXPECT would go on: the loop below indexes blocks by the
        // rows of the table and would read past the end if there were fewer.
        ASSERT_EQ(blocks.size(), e.tag.size());
        kuznechik::host::fieldelement sum;
        for (std::size_t i = 0; i < e.tag.size(); ++i) {
            bytes16 z = z1;
            kuznechik::host::stepcounter(z.data(), counterhalf::left, i);
            EXPECT_EQ(tohex(z), e.tag[i].z) << "Z_" << i + 1;
            EXPECT_EQ(formatbytes(h.data() + 16 * i, 16), e.tag[i].h) << "H_" << i + 1;
            const auto product = kuznechik::host::multiplyfield(kuznechik::host::loadelement(h.data() + 16 * i),
                                                                kuznechik::host::loadelement(blocks[i].data()));
            sum.high ^= product.high;
            sum.low ^= product.low;
            bytes16 shown;
            kuznechik::host::storeelement(sum, shown.data());
            // Comparing after each block shows the first one that differs, which the tag alone
            // could not tell.
            EXPECT_EQ(tohex(shown), e.tag[i].sum) << "the sum after block " << i + 1;
        }
        bytes16 tag;
        kuznechik::host::storeelement(sum, tag.data());
        EXPECT_EQ(tohex(encrypt(tag)), e.t) << "T = E(sum)";
    }
}

TEST_F(Mgm, SealsAndOpensTheExamples) {
    for (const mgmexample &e : examples) {
        SCOPED_TRACE(e.name);
        cipher.setup(parsebytes(e.key).data());
        const bytes nonce = parsebytes(e.nonce), ad = parsebytes(e.ad), plaintext = parsebytes(e.plaintext);
        bytes ciphertext(plaintext.size());
        bytes16 tag;
        kuznechik::host::encryptmgm(cipher, nonce.data(), ad.data(), ad.size(), plaintext.data(), plaintext.size(),
                                    ciphertext.data(), tag.data());
        EXPECT_EQ(formatbytes(ciphertext), e.ciphertext);
        EXPECT_EQ(tohex(tag), e.t);

        // computemgmtag is given the ciphertext, not the plaintext, and must reach the same tag
        // without producing any text.
        bytes16 alone;
        kuznechik::host::computemgmtag(cipher, nonce.data(), ad.data(), ad.size(), ciphertext.data(), ciphertext.size(),
                                       alone.data());
        EXPECT_EQ(tohex(alone), e.t) << "the tag alone";

        bytes opened(ciphertext.size());
        EXPECT_TRUE(kuznechik::host::decryptmgm(cipher, nonce.data(), ad.data(), ad.size(), ciphertext.data(),
                                                ciphertext.size(), tag.data(), opened.data()));
        EXPECT_EQ(opened, plaintext);

        // Input and output are the same memory here. Encryption must then sum what it has written
        // and decryption what it has not yet overwritten; mixing the two up would change the tag.
        bytes inplace = plaintext;  // both ways in one buffer
        kuznechik::host::encryptmgm(cipher, nonce.data(), ad.data(), ad.size(), inplace.data(), inplace.size(),
                                    inplace.data(), tag.data());
        EXPECT_EQ(formatbytes(inplace), e.ciphertext) << "in place";
        EXPECT_TRUE(kuznechik::host::decryptmgm(cipher, nonce.data(), ad.data(), ad.size(), inplace.data(),
                                                inplace.size(), tag.data(), inplace.data()));
        EXPECT_EQ(inplace, plaintext) << "in place";
    }
}

// One flipped bit in C, A, T or the ICN (bits 126..0 of the nonce block;
// bit 127 is not part of it) fails the check, and the plaintext buffer
// keeps what it held.
TEST_F(Mgm, RefusesEveryFlippedBitAndReleasesNothing) {
    // The first example is used because it has both A and text, so each of the four parts has bits
    // to flip.
    const mgmexample &e = examples[0];
    cipher.setup(parsebytes(e.key).data());
    // The enumerators index parts, names and changed alike, so all of them must keep the order C,
    // A, T, ICN.
    enum { c, a, t, n };
    const bytes parts[] = {parsebytes(e.ciphertext), parsebytes(e.ad), parsebytes(e.t), parsebytes(e.nonce)};
    const char *const names[] = {"C", "A", "T", "ICN"};
    for (int part = c; part <= n; ++part) {
        // Bits are counted from the most significant one of byte 0, so the nonce's bit 0 here is
        // its bit 127. The mode overwrites that bit with 0 or 1 itself; flipping it would change
        // nothing and the check would pass, so the nonce starts at 1.
        for (std::size_t bit = part == n ? 1 : 0; bit < 8 * parts[part].size(); ++bit) {
            // A fresh copy for every bit keeps exactly one flipped at a time. Bit 10, for example,
            // is byte 1 with the mask 0x20. In all 536 + 328 + 128 + 127 = 1119 decryptions must
            // fail.
            std::vector<bytes> changed(std::begin(parts), std::end(parts));
            changed[part][bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
            // The 0x5A filler makes any write visible: after a refusal the buffer must still hold
            // it in every byte.
            bytes out(parts[c].size(), 0x5A);
            EXPECT_FALSE(kuznechik::host::decryptmgm(cipher, changed[n].data(), changed[a].data(), changed[a].size(),
                                                     changed[c].data(), changed[c].size(), changed[t].data(),
                                                     out.data()))
                << names[part] << " bit " << bit;
            EXPECT_EQ(out, bytes(parts[c].size(), 0x5A)) << names[part] << " bit " << bit;
        }
    }
    // The unchanged parts must open; otherwise the refusals above could come from a bad call and
    // not from the flipped bits.
    bytes out(parts[c].size());
    EXPECT_TRUE(kuznechik::host::decryptmgm(cipher, parts[n].data(), parts[a].data(), parts[a].size(), parts[c].data(),
                                            parts[c].size(), parts[t].data(), out.data()));
}

// A and the text of every length around the batches of 32 blocks, one of
// them empty or both not, against MGM block by block.
TEST_F(Mgm, AgreesWithThePlainModeAtEveryBoundary) {
    cipher.setup(parsebytes(examples[0].key).data());
    testutil::randombytes random(9058);
    // 512 bytes are one batch of 32 blocks, with 511 and 513 on either side of it; 1040 bytes are
    // 65 blocks, two batches and one block over. 15, 16 and 17 do the same around a single block.
    const std::size_t lengths[] = {0, 1, 15, 16, 17, 511, 512, 513, 1040};
    for (const std::size_t adlength : lengths) {
        for (const std::size_t length : lengths) {
            if (adlength + length == 0) continue;
            // The nonce's top bit is random as well. sealplainly clears and sets it by itself, so
            // agreement also shows that the library does not depend on what the caller left there.
            const auto noncebytes = random.next<16>();
            bytes nonce(noncebytes.begin(), noncebytes.end()), ad(adlength), plaintext(length);
            for (auto &b : ad) b = random.next<1>()[0];
            for (auto &b : plaintext) b = random.next<1>()[0];
            bytes expected;
            bytes16 expectedtag;
            // sealplainly sizes expected itself, whereas encryptmgm writes through a pointer and
            // needs ciphertext to have its full length beforehand.
            sealplainly(nonce, ad, plaintext, expected, expectedtag);
            bytes ciphertext(length);
            bytes16 tag;
            kuznechik::host::encryptmgm(cipher, nonce.data(), ad.data(), ad.size(), plaintext.data(), length,
                                        ciphertext.data(), tag.data());
            EXPECT_EQ(ciphertext, expected) << adlength << " + " << length;
            EXPECT_EQ(tag, expectedtag) << adlength << " + " << length;
            bytes opened(length);
            EXPECT_TRUE(kuznechik::host::decryptmgm(cipher, nonce.data(), ad.data(), ad.size(), ciphertext.data(),
                                                    length, tag.data(), opened.data()))
                << adlength << " + " << length;
            EXPECT_EQ(opened, plaintext) << adlength << " + " << length;
        }
    }
}

// MGM in pieces, as a text spread over threads takes it: A and the text cut
// into pieces of several sizes (one block, a few, around a batch, the last
// one past the end), taken in reverse order, each with a sum of its own,
// give encryptmgm's ciphertext and tag; decrypting in pieces sums the
// ciphertext it is given and gives back the plaintext.
TEST_F(Mgm, GivesTheSameTextAndTagInPiecesInAnyOrder) {
    namespace host = kuznechik::host;
    cipher.setup(parsebytes(examples[0].key).data());
    testutil::randombytes random(3517);
    // Pieces of 32 blocks match a batch, 33 run one block over it, and 1 and 3 stay below it.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{32}, std::size_t{33}}) {
        // The first pair has no A and the second no text, so one of the two loops below then works
        // on nothing and must add nothing to the sum.
        for (const auto &lengths : {std::pair<std::size_t, std::size_t>{0, 1}, {5, 0}, {40, 1040}, {1000, 17},
                                    {513, 2049}}) {
            // Plain names, not a structured binding: clang 14's lambdas cannot capture those.
            const std::size_t adlength = lengths.first, length = lengths.second;
            SCOPED_TRACE(std::to_string(piece) + " blocks a piece, " + std::to_string(adlength) + " + " +
                         std::to_string(length));
            const auto noncebytes = random.next<16>();
            bytes ad(adlength), plaintext(length);
            for (auto &b : ad) b = random.next<1>()[0];
            for (auto &b : plaintext) b = random.next<1>()[0];
            bytes expected(length);
            bytes16 expectedtag;
            // The mode in one call gives the expected values; the test before this one compares
            // that call with sealplainly.
            host::encryptmgm(cipher, noncebytes.data(), ad.data(), adlength, plaintext.data(), length,
                             expected.data(), expectedtag.data());

            host::mgmstarts starts;
            // The starts are computed once for the nonce and serve every piece in both directions,
            // which is what lets the pieces be taken in any order.
            host::startmgm(cipher, noncebytes.data(), starts);
            const std::size_t adblocks = host::countblocks(adlength), blocks = host::countblocks(length);
            // Sums the pieces, the last first, into one sum; crypts the text in place.
            auto inpieces = [&](bool encrypting, bytes &text) {
                host::fieldsum total;
                // k-- > 0 counts an unsigned k down to and including 0. The + 1 covers a partial
                // last piece and may give one wholly past the end: 40 bytes of A are 3 blocks, so
                // with pieces of 3 the first call asks for blocks 3 to 6, which must add nothing.
                for (std::size_t k = adblocks / piece + 1; k-- > 0;) {
                    host::fieldsum sum;
                    host::addmgmad(cipher, starts, ad.data(), adlength, k * piece, (k + 1) * piece, sum);
                    // The four words are still unreduced. They add by XOR, so the order of the
                    // pieces does not matter and the total can be reduced once at the end.
                    for (int w = 0; w < 4; ++w) total.words[w] ^= sum.words[w];
                }
                for (std::size_t k = blocks / piece + 1; k-- > 0;) {
                    host::fieldsum sum;
                    // adblocks tells a text piece how many H blocks A has used up: with 40 bytes
                    // of A, text block 0 belongs to H_4. Without it the pieces would reuse A's H
                    // values.
                    host::cryptmgmpiece(cipher, starts, encrypting, adblocks, text.data(), text.data(), length,
                                        k * piece, (k + 1) * piece, &sum);
                    for (int w = 0; w < 4; ++w) total.words[w] ^= sum.words[w];
                }
                bytes16 tag;
                // This runs once, after both loops, since it needs the whole total; the byte
                // lengths are given again because the tag also covers the lengths block.
                host::finishmgm(cipher, starts, total, adlength, length, tag.data());
                return tag;
            };
            bytes text = plaintext;
            EXPECT_EQ(inpieces(true, text), expectedtag);
            EXPECT_EQ(text, expected);
            // text now holds the ciphertext left by the first call. Decrypting sums its input and
            // encrypting its output, so both directions must give the same tag.
            EXPECT_EQ(inpieces(false, text), expectedtag);
            EXPECT_EQ(text, plaintext);
        }
    }
}
