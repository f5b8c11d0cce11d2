// Streebog, HMAC over it and PBKDF2: the published example values as
// tables (the two messages of RFC 6986 at both sizes and more, the
// intermediate values of its first example, the HMACs of RFC 7836 and the
// PBKDF2 values of RFC 9337 up to 4096 iterations); every length from 0 to
// 200 fed in many differently cut pieces against the one call; the keyed
// HMAC state reused; a key longer than the block taken as its hash. Run
// natively, under Wine and on big-endian s390x, so byte order is tested.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostlib/hash/hmac.h"
#include "hostlib/hash/pbkdf2.h"
#include "hostlib/hash/streebog.h"
#include <kuznechik/host.h>

using namespace kuznechik::host;

namespace {

using bytes = std::vector<std::uint8_t>;

bytes parsebytes(const std::string &hex) {
    bytes out(hex.size() / 2);
    if (!parsehex(hex, out.data(), out.size())) throw std::invalid_argument("bad hex: " + hex);
    return out;
}

bytes ascii(const std::string &text) { return bytes(text.begin(), text.end()); }

std::string hexof(const bytes &b) { return formathex(b.data(), b.size()); }

// The standard writes 64-byte values as numbers, most significant first:
// the byte string is the reverse.
std::string reversedhex(const std::string &hex) {
    std::string out;
    for (std::size_t i = hex.size(); i >= 2; i -= 2) out += hex.substr(i - 2, 2);
    return out;
}

std::string repeated(const std::string &text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

bytes hash(const bytes &message, std::size_t length) {
    bytes digest(length);
    if (length == 64) {
        hashstreebog512(message.data(), message.size(), digest.data());
    } else {
        hashstreebog256(message.data(), message.size(), digest.data());
    }
    return digest;
}

// The message in pieces of the given lengths, the last piece taking what
// remains; a state used and finished once before, so init must reset it.
bytes hashinpieces(const bytes &message, std::size_t length, const std::vector<std::size_t> &cuts) {
    streebogstate state;
    state.init(length == 64 ? 32 : 64);
    state.update(message.data(), message.size());
    bytes spent(64);
    state.finish(spent.data());
    state.init(length);
    std::size_t at = 0;
    for (std::size_t i = 0; at < message.size(); i = (i + 1) % cuts.size()) {
        const std::size_t take = std::min(cuts[i], message.size() - at);
        state.update(message.data() + at, take);
        state.update(message.data() + at + take, 0);
        at += take;
    }
    bytes digest(length);
    state.finish(digest.data());
    return digest;
}

struct hashcase {
    const char *name;
    bytes message;
    const char *digest512;
    const char *digest256;  // empty when not given
};

bytes countingbytes() {
    bytes b(1000);
    for (std::size_t j = 0; j < b.size(); ++j) b[j] = static_cast<std::uint8_t>(j % 251);
    return b;
}

const std::string m1hex =
    "303132333435363738393031323334353637383930313233343536373839303132333435363738393031323334353637383930313233343536"
    "373839303132";

const std::vector<hashcase> &hashcases() {
    static const std::vector<hashcase> cases = {
        {"M1, 63 bytes", parsebytes(m1hex),
         "1b54d01a4af5b9d5cc3d86d68d285462b19abc2475222f35c085122be4ba1ffa00ad30f8767b3a82384c6574f024c311e2a481332b08ef"
         "7f41797891c1646f48",
         "9d151eefd8590b89daa6ba6cb74af9275dd051026bb149a452fd84e5e57b5500"},
        {"M2, 72 bytes",
         parsebytes("d1e520e2e5f2f0e82c20d1f2f0e8e1eee6e820e2edf3f6e82c20e2e5fef2fa20f120eceef0ff20f1f2f0e5ebe0ece820ede0"
                    "20f5f0e0e1f0fbff20efebfaeafb20c8e3eef0e5e2fb"),
         "1e88e62226bfca6f9994f1f2d51569e0daf8475a3b0fe61a5300eee46d961376035fe83549ada2b8620fcd7c496ce5b33f0cb9dddc2b64"
         "60143b03dabac9fb28",
         "9dd2fe4e90409e5da87f53976d7405b0c0cac628fc669a741d50063c557e8f50"},
        {"empty", bytes{},
         "8e945da209aa869f0455928529bcae4679e9873ab707b55315f56ceb98bef0a7362f715528356ee83cda5f2aac4c6ad2ba3a715c1bcd81"
         "cb8e9f90bf4c1c1a8a",
         "3f539a213e97c802cc229d474c6aa32a825a360b2a933a949fd925208d9ce1bb"},
        {"1000 bytes j mod 251", countingbytes(),
         "872c9f5c69c7c9785ba68b8bb8f8c20c75dc0267436bdd96990dfda9a00bd232e6c87ec47edd1d275864880434368e0f15fce145fdd126"
         "cfe1ac78455e5f7686",
         ""},
        {"128 bytes ff", bytes(128, 0xff),
         "90a161d12ad309498d3fe5d48202d8a4e9c406d6a264aeab258ac5ecc37a7962aaf9587a5abb09b6bb81ec4b3752a3ff5a838ef175be57"
         "72056bc5fe54fcfc7e",
         ""},
    };
    return cases;
}

TEST(Streebog, PublishedDigestsInOneCallAndInPieces) {
    for (const hashcase &c : hashcases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hexof(hash(c.message, 64)), c.digest512);
        EXPECT_EQ(hexof(hashinpieces(c.message, 64, {1})), c.digest512);
        EXPECT_EQ(hexof(hashinpieces(c.message, 64, {7, 64, 50})), c.digest512);
        if (*c.digest256 == '\0') continue;
        EXPECT_EQ(hexof(hash(c.message, 32)), c.digest256);
        EXPECT_EQ(hexof(hashinpieces(c.message, 32, {1})), c.digest256);
    }
}

// RFC 6986's steps of its first example: LPS of two inputs and g_N of the
// first (and only) block, h = 0 and N = 0.
TEST(Streebog, IntermediateValuesOfTheFirstExample) {
    struct lpscase {
        std::uint8_t input;
        const char *output;  // as a number, most significant first
    };
    for (const lpscase c : {lpscase{0x00, "b383fc2eced4a574"}, lpscase{0x01, "23c5ee40b07b5f15"}}) {
        SCOPED_TRACE(static_cast<int>(c.input));
        bytes in(64, c.input), out(64);
        transformlps(in.data(), out.data());
        EXPECT_EQ(hexof(out), reversedhex(repeated(c.output, 8)));
        transformlps(in.data(), in.data());
        EXPECT_EQ(in, out) << "in place";
    }
    bytes h(64), n(64), m = parsebytes(m1hex);
    m.push_back(0x01);
    compressblock(h.data(), n.data(), m.data());
    EXPECT_EQ(hexof(h), reversedhex("fd102cf8812ccb1191ea34af21394f3817a86641445aa9a626488adb33738ebd2754f6908cbbbac5d3"
                                    "ed0f522c50815c954135793fb1f5d905fee4736b3bdae2"));
}

// Every length around one, two and three blocks, with cuts that land on,
// before and after the block boundary, and random cuts of 0 to 70 bytes.
TEST(Streebog, EveryLengthTo200InPiecesAsInOneCall) {
    std::mt19937_64 random(6986);
    const std::vector<std::vector<std::size_t>> cutsets = {{1}, {63}, {64}, {65}, {1, 64}, {63, 2}, {127}, {128}, {3, 5, 200}};
    for (std::size_t length = 0; length <= 200; ++length) {
        bytes message(length);
        for (auto &b : message) b = static_cast<std::uint8_t>(random());
        std::vector<std::size_t> randomcuts(8);
        for (auto &cut : randomcuts) cut = random() % 71;
        randomcuts.push_back(1);  // so the message always ends
        for (std::size_t size : {64, 32}) {
            SCOPED_TRACE("length " + std::to_string(length) + ", digest " + std::to_string(size));
            const bytes whole = hash(message, size);
            for (const auto &cuts : cutsets) EXPECT_EQ(hashinpieces(message, size, cuts), whole);
            EXPECT_EQ(hashinpieces(message, size, randomcuts), whole);
        }
    }
}

// RFC 7836's HMACs, in one call and one byte at a time.
TEST(Hmac, PublishedValues) {
    const bytes key = parsebytes("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const bytes text = parsebytes("0126bdb87800af214341456563780100");
    struct hmaccase {
        std::size_t length;
        const char *mac;
    };
    for (const hmaccase c :
         {hmaccase{32, "a1aa5f7de402d7b3d323f2991c8d4534013137010a83754fd0af6d7cd4922ed9"},
          hmaccase{64, "a59bab22ecae19c65fbde6e5f4e9f5d8549d31f037f9df9b905500e171923a773d5f1530f2ed7e964cb2eedc29e9ad2f3af"
                       "e93b2814f79f5000ffc0366c251e6"}}) {
        SCOPED_TRACE(c.length);
        bytes mac(c.length);
        if (c.length == 64) {
            computehmacstreebog512(key.data(), key.size(), text.data(), text.size(), mac.data());
        } else {
            computehmacstreebog256(key.data(), key.size(), text.data(), text.size(), mac.data());
        }
        EXPECT_EQ(hexof(mac), c.mac);
        hmacstate state;
        state.init(key.data(), key.size(), c.length);
        for (std::uint8_t b : text) state.update(&b, 1);
        bytes again(c.length);
        state.finish(again.data());
        EXPECT_EQ(hexof(again), c.mac);
    }
}

bytes hmac(const bytes &key, const bytes &text, std::size_t length) {
    bytes mac(length);
    if (length == 64) {
        computehmacstreebog512(key.data(), key.size(), text.data(), text.size(), mac.data());
    } else {
        computehmacstreebog256(key.data(), key.size(), text.data(), text.size(), mac.data());
    }
    return mac;
}

// A key longer than the block is replaced by its hash of the HMAC's own
// size; a key of 64 bytes or fewer is used as it is, zero-padded.
TEST(Hmac, KeyLongerThanTheBlockActsAsItsHash) {
    const bytes text = ascii("message");
    for (std::size_t keylength : {65, 100, 200}) {
        bytes key(keylength);
        for (std::size_t i = 0; i < keylength; ++i) key[i] = static_cast<std::uint8_t>(3 * i + 1);
        for (std::size_t size : {64, 32}) {
            SCOPED_TRACE(std::to_string(keylength) + " key bytes, " + std::to_string(size) + " MAC bytes");
            EXPECT_EQ(hmac(key, text, size), hmac(hash(key, size), text, size));
        }
    }
    bytes shortkey = ascii("key");
    bytes padded = shortkey;
    padded.resize(64, 0);
    EXPECT_EQ(hmac(shortkey, text, 64), hmac(padded, text, 64));
}

// A copy of a keyed state serves any number of messages, as PBKDF2 uses it.
TEST(Hmac, KeyedStateCopiedForSeveralMessages) {
    const bytes key = ascii("a key"), first = ascii("first message"), second(130, 0x5a);
    hmacstate keyed;
    keyed.init(key.data(), key.size(), 64);
    for (const bytes *message : {&first, &second, &first}) {
        hmacstate work = keyed;
        work.update(message->data(), message->size());
        bytes mac(64);
        work.finish(mac.data());
        EXPECT_EQ(mac, hmac(key, *message, 64));
    }
}

struct pbkdf2case {
    bytes password;
    bytes salt;
    std::uint32_t iterations;
    const char *key;  // its length is the length asked for
};

// RFC 9337's values up to 4096 iterations (its 16,777,216 is checked in
// the benchmarks, behind a filter), a password long enough to be hashed
// first, and one of UTF-8.
TEST(Pbkdf2, PublishedValues) {
    const std::vector<pbkdf2case> cases = {
        {ascii("password"), ascii("salt"), 1,
         "64770af7f748c3b1c9ac831dbcfd85c26111b30a8a657ddc3056b80ca73e040d2854fd36811f6d825cc4ab66ec0a68a490a9e5cf5156b3"
         "a2b7eecddbf9a16b47"},
        {ascii("password"), ascii("salt"), 2,
         "5a585bafdfbb6e8830d6d68aa3b43ac00d2e4aebce01c9b31c2caed56f0236d4d34b2b8fbd2c4e89d54d46f50e47d45bbac30157174311"
         "9e8d3c42ba66d348de"},
        {ascii("password"), ascii("salt"), 4096,
         "e52deb9a2d2aaff4e2ac9d47a41f34c20376591c67807f0477e32549dc341bc7867c09841b6d58e29d0347c996301d55df0d34e47cf68f"
         "4e3c2cdaf1d9ab86c3"},
        {ascii("passwordPASSWORDpassword"), ascii("saltSALTsaltSALTsaltSALTsaltSALTsalt"), 4096,
         "b2d8f1245fc4d29274802057e4b54e0a0753aa22fc53760b301cf008679e58fe4bee9addcae99ba2b0b20f431a9c5e50f395c89387d094"
         "5aedeca6eb4015dfc2bd2421ee9bb71183ba882ceebfef259f33f9e27dc6178cb89dc37428cf9cc52a2baa2d3a"},
        {bytes{'p', 'a', 's', 's', 0, 'w', 'o', 'r', 'd'}, bytes{'s', 'a', 0, 'l', 't'}, 4096,
         "50df062885b69801a3c10248eb0a27ab6e522ffeb20c991c660f001475d73a4e167f782c18e97e92976d9c1d970831ea78ccb879f67068"
         "cdac1910740844e830"},
        {ascii("correct horse battery staple correct horse battery staple correct horse battery staple"),
         ascii("saltSALTsalt"), 1000, "0de157b6a45ddf1d012c6b9a03d483dcb4533237cc3eb26b44d130d1d5e1fc7c"},
        {parsebytes("d0bfd0b0d180d0bed0bbd18c2dd0bad0bbd18ed18720d09ad183d0b7d0bdd0b5d187d0b8d0ba"), ascii("saltSALTsalt"),
         1000, "f21c693fc8491d74dcb21a59c071f358050da7f4812d7e8fc05ad13c85081fd5"},
    };
    ASSERT_EQ(cases[5].password.size(), 86u);
    for (const pbkdf2case &c : cases) {
        SCOPED_TRACE(std::to_string(c.password.size()) + "-byte password, c = " + std::to_string(c.iterations));
        bytes key(std::strlen(c.key) / 2);
        derivepbkdf2streebog512(c.password.data(), c.password.size(), c.salt.data(), c.salt.size(), c.iterations,
                                key.data(), key.size());
        EXPECT_EQ(hexof(key), c.key);
    }
}

// A shorter output is the longer one's prefix, at every length across the
// first two blocks: nothing of the cut leaks into what is kept.
TEST(Pbkdf2, EveryLengthIsAPrefixOfTheLongest) {
    const bytes password = ascii("password"), salt = ascii("salt");
    bytes longest(130);
    derivepbkdf2streebog512(password.data(), password.size(), salt.data(), salt.size(), 3, longest.data(),
                            longest.size());
    for (std::size_t length = 1; length < longest.size(); ++length) {
        bytes key(length + 1, 0xee);
        derivepbkdf2streebog512(password.data(), password.size(), salt.data(), salt.size(), 3, key.data(), length);
        EXPECT_EQ(bytes(key.begin(), key.end() - 1), bytes(longest.begin(), longest.begin() + length)) << length;
        EXPECT_EQ(key.back(), 0xee) << "written past " << length;
    }
}

}  // namespace
