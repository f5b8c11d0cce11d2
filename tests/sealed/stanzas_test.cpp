// The version 2 header on the loaded module: the two worked examples (a
// passphrase, and two key files) built byte for byte from their fixed salt
// and file key with every intermediate value, their records, and the file
// key found again (with each key, in either order); a table of damaged or
// hostile headers, each with the reader's exact message; the refusals of
// ways in that a writer must not take; and the passphrase rules as tables.
#include "hostlib/sealed/stanzas.h"

#include <gtest/gtest.h>
#include <kuznechik/host/files.h>
#include <kuznechik/sealed.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostlib/sealed/derivekey.h"
#include "hostlib/sealed/mgm.h"
#include "hostlib/sealed/sealformat.h"
#include "tests/common/sealedexamples.h"

namespace host = kuznechik::host;

namespace {

using bytes = std::vector<std::uint8_t>;

// Half as many bytes as hex digits. Bad hex throws instead of giving partial bytes, so a mistyped
// key or expected value stops the run rather than being compared.
bytes parsebytes(const std::string &hex) {
    bytes out(hex.size() / 2);
    if (!host::parsehex(hex, out.data(), out.size())) throw std::invalid_argument("bad hex: " + hex);
    return out;
}

// The comparisons go through hex so that a failed one prints readable text next to the expected
// constant.
std::string formatbytes(const bytes &b) { return host::formathex(b.data(), b.size()); }

// first, first + 1, ..., 32 bytes.
bytes countfrom(std::uint8_t first) {
    // The sum is cut to a byte, so a high start wraps: countfrom(240) is 240 to 255, then 0 to 15.
    bytes out(32);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

// Takes the text by its length, so a zero byte inside it is kept and no terminator is added.
bytes asbytes(const std::string &text) { return bytes(text.begin(), text.end()); }

// 31 bytes. Sealed as one chunk with a 16-byte tag it makes a 47-byte record, which accounts for
// the file sizes checked below: 144 + 47 = 191 with one stanza, 208 + 47 = 255 with two.
const std::string plaintext = "4b757a6e656368696b207365616c65642d66696c65206578616d706c652e0a";
// These live for the whole program, which matters because keyways stores bare pointers into them.
const bytes keya = parsebytes("8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef");
const bytes keyb = countfrom(0x80);
const bytes phrase = asbytes("correct horse battery staple");

// The keys are not copied: ways points into the vectors passed in, so they must outlive it and
// must not be resized. The order of the list is the order in which the keys stand in ways.
host::waysin keyways(std::initializer_list<const bytes *> keys) {
    host::waysin ways;
    for (const bytes *key : keys) ways.keys.push_back(key->data());
    return ways;
}

// The passphrase p as one, held for the whole program; bytes that the
// rules refuse are held as none (an empty one is never held).
const host::passphrase &holdphrase(const bytes &p) {
    // Held on the heap behind a map, so the address given out stays valid while later phrases are
    // added; phraseways puts that address into a waysin.
    static std::map<std::string, std::unique_ptr<host::passphrase>> held;
    std::unique_ptr<host::passphrase> &phrase = held[std::string(p.begin(), p.end())];
    if (!phrase) {
        phrase = std::make_unique<host::passphrase>();
        // The result is dropped on purpose: a refused phrase must still give an object, so that a
        // test can hand it to buildheader2 and see the refusal there.
        static_cast<void>(phrase->assign(p.data(), p.size()));
    }
    return *phrase;
}

// The default of 1000 is the lowest count accepted (999 is refused below), which keeps the key
// derivation quick. The count matters to a writer; a reader takes it from the header.
host::waysin phraseways(const bytes &p, std::uint32_t iterations = 1000) {
    host::waysin ways;
    ways.phrase = &holdphrase(p);
    ways.iterations = iterations;
    return ways;
}

// Each test loads the built module and has it as the library's cipher.
class Stanzas : public ::testing::Test {
protected:
    host::module loaded;
    // One cipher shared by the helpers and the test bodies, and it holds a key as state: whatever
    // was set up last is in force. Code that relies on a key must set it up just before use, since
    // sealexample, openheader and derivefilekey2 are given this same object.
    host::blockcipher cipher{};

    void SetUp() override {
        const host::status s = host::loadmodule(KUZNECHIK_MODULE_PATH, loaded);
        // A failed load ends SetUp here, before cipherof sees the module. GoogleTest then skips
        // the test body but still runs TearDown.
        ASSERT_TRUE(s.ok()) << s.message;
        cipher = host::cipherof(loaded);
    }
    void TearDown() override { host::unloadmodule(loaded); }

    // The header for ways over salt and filekey, then the record of the
    // example's plaintext as the one final chunk under K_F: the whole file.
    bytes sealexample(const host::waysin &ways, const bytes &salt, const bytes &filekey) {
        bytes file;
        const host::status s = host::buildheader2(cipher, ways, salt.data(), filekey.data(), file);
        EXPECT_TRUE(s.ok()) << s.message;
        if (!s) return file;
        // This needs the finished header, because the record key is derived from its bytes as well
        // as from the file key. It leaves cipher keyed for encryptmgm, which is given no key of
        // its own.
        host::setuprecordkey(cipher, file.data(), filekey.data());
        std::uint8_t nonce[16];
        host::makechunknonce(0, true, nonce);
        bytes record = parsebytes(plaintext);
        // Room for the tag: the text is encrypted in place and the tag goes into the last 16
        // bytes, so the length passed on is the size less 16, here 31.
        record.resize(record.size() + 16);
        host::encryptmgm(cipher, nonce, file.data(), file.size(), record.data(), record.size() - 16, record.data(),
                         record.data() + record.size() - 16);
        // Appended after the encryption, not before: until here file holds the header alone, and
        // its whole length is what encryptmgm authenticates beside the text.
        file.insert(file.end(), record.begin(), record.end());
        return file;
    }

    // What a reader makes of file: checkheader2, then unwrapfilekey; the
    // file key found, or the message.
    std::string openheader(const bytes &file, const host::waysin &ways, bytes *filekey = nullptr) {
        // The length is checked here first because unwrapfilekey gets a bare pointer and cannot
        // tell where the file ends.
        if (host::status s = host::checkheader2(file.data(), file.size()); !s) return s.message;
        bytes found(32);
        host::wayskeyring ring(ways);
        if (host::status s = host::unwrapfilekey(cipher, ring, file.data(), found.data()); !s) return s.message;
        if (filekey != nullptr) *filekey = found;
        return "";
    }

    // The library function of the same name finds its key in the cipher, so the file key is set up
    // first; this replaces whatever key the fixture's cipher held. The host:: prefix is needed, as
    // the plain name would mean this method.
    bytes derivefilekey2(const bytes &filekey, const bytes &header) {
        bytes recordkey(32);
        cipher.setup(filekey.data());
        host::derivefilekey2(cipher, header.data(), recordkey.data());
        return recordkey;
    }
};

// The intermediate values are pinned beside the whole file, so that when the bytes differ the
// failing value shows which step went wrong: the passphrase key, the record key or the header tag.
TEST_F(Stanzas, BuildsExampleFourByteForByteAndFindsItsFileKey) {
    const bytes salt = countfrom(0x20), filekey = countfrom(0x40);
    bytes w0(32);
    // The count of 1000 must match the default of phraseways, which the file below is built with.
    host::derivepassphrasekey(phrase.data(), phrase.size(), salt.data(), 1000, w0.data());
    EXPECT_EQ(formatbytes(w0), "cc5a1a6e562c47f2a54cdd5c7a1d041a02330fe34a73d2b8ef62415f160d3eb2");
    const bytes file = sealexample(phraseways(phrase), salt, filekey);
    EXPECT_EQ(formatbytes(file), examplefour);
    EXPECT_EQ(file.size(), 191u);
    EXPECT_EQ(formatbytes(derivefilekey2(filekey, file)),
              "e57afdd93ad60cb09879c14bca95fdead9691ddeea525fd06b4435b971d98d30");
    bytes tag(32);
    // The length given is that of the whole header, the tag's own 32 bytes included: 48 + 64 + 32
    // = 144.
    host::computeheadertag2(filekey.data(), file.data(), host::measureheader2(1), tag.data());
    EXPECT_EQ(formatbytes(tag), "27b3741867e4584b3ab5e3968d637ff36961d975c13c8ceb3014ae45a98c40e1");

    bytes found;
    // Reads the pinned example and not the file just built, so the reader is tested even if the
    // writer is wrong.
    EXPECT_EQ(openheader(parsebytes(examplefour), phraseways(phrase), &found), "");
    EXPECT_EQ(found, filekey);
}

TEST_F(Stanzas, BuildsExampleFiveByteForByteAndFindsItsFileKeyWithEachKey) {
    const bytes salt = countfrom(0xc0), filekey = countfrom(0xa0);
    const bytes file = sealexample(keyways({&keya, &keyb}), salt, filekey);
    EXPECT_EQ(formatbytes(file), examplefive);
    EXPECT_EQ(file.size(), 255u);
    const char *const wrappingkeys[2] = {"ef559ed7a0915cf3a0c1e8117312fb7478131ff3bae6cb18bb1489029f29db03",
                                         "6d63a441766f6425604423dd0f24c9f339739ebff67b77e5f28c618f1e81b597"};
    // Rebuilds by hand what each wrapping key is derived from: the 48 fixed bytes, the stanza's
    // index as four big-endian bytes, and the first 16 bytes of the stanza, 68 in all. For j = 1
    // the last part is bytes 112 to 127. The index ties a stanza to its place, which is why
    // swapped stanzas no longer open.
    for (std::uint8_t j = 0; j < 2; ++j) {
        bytes context(file.begin(), file.begin() + 48);
        context.insert(context.end(), {0, 0, 0, j});
        context.insert(context.end(), file.begin() + 48 + 64 * j, file.begin() + 64 + 64 * j);
        bytes w(32);
        // Set up anew in each round: derivewrappingkey uses the key in the cipher, and sealexample
        // has left a different one there.
        cipher.setup((j == 0 ? keya : keyb).data());
        host::derivewrappingkey(cipher, context.data(), w.data());
        EXPECT_EQ(formatbytes(w), wrappingkeys[j]) << "W_" << int{j};
    }
    EXPECT_EQ(formatbytes(derivefilekey2(filekey, file)),
              "3d70599bc4d0c9fcdd2bb2d491a03fb1c97f881d49586fc6e3e29aeedc08371f");
    bytes tag(32);
    host::computeheadertag2(filekey.data(), file.data(), host::measureheader2(2), tag.data());
    EXPECT_EQ(formatbytes(tag), "af2b6c125f9a541816612fa3b1dbe4c2d825c35c3bf14efb8cb07c3e8f2a165c");

    const bytes other = countfrom(0x01);
    // Besides each key alone and both in reverse order, this tries a key that opens nothing ahead
    // of one that does, and the same key twice, which a reader accepts although a writer refuses
    // it.
    for (const host::waysin &ways : {keyways({&keya}), keyways({&keyb}), keyways({&keyb, &keya}),
                                     keyways({&other, &keyb}), keyways({&keya, &keya})}) {
        bytes found;
        EXPECT_EQ(openheader(parsebytes(examplefive), ways, &found), "");
        EXPECT_EQ(found, filekey);
    }
}

// A holder of K_a (who knows FK) rewraps another file key in K_a's stanza
// and makes the header tag anew under FK: K_a's wrap passes, but only K_b's
// file key has the header's tag, and that one is taken whatever the order
// of the keys.
TEST_F(Stanzas, TakesTheFirstCandidateWhoseHeaderTagPasses) {
    const bytes salt = countfrom(0xc0), filekey = countfrom(0xa0), forged = countfrom(0x11);
    bytes header = parsebytes(examplefive);
    bytes other;
    // Built with the same salt, number of stanzas and keys as the example, so that K_a's wrapping
    // key comes out the same and the stanza taken from here opens in the other header.
    ASSERT_TRUE(host::buildheader2(cipher, keyways({&keya, &keyb}), salt.data(), forged.data(), other));
    std::copy(other.begin() + 48, other.begin() + 112, header.begin() + 48);
    // Must follow the copy, since the tag covers stanza 0. 208 is the header's length with two
    // stanzas, 48 + 2 * 64 + 32, and the tag is its last 32 bytes, from 176.
    host::computeheadertag2(filekey.data(), header.data(), 208, header.data() + 176);
    for (const host::waysin &ways : {keyways({&keya, &keyb}), keyways({&keyb, &keya})}) {
        bytes found;
        EXPECT_EQ(openheader(header, ways, &found), "");
        EXPECT_EQ(found, filekey);
    }
    // With K_a alone the one candidate is the replaced file key. Its wrap opens but the header tag
    // fails under it, hence this message and not the one for a wrong key.
    EXPECT_EQ(openheader(header, keyways({&keya})), "the header is damaged");
}

// A change to a header: the bytes, and the name of the case.
struct damage {
    std::string name;
    std::function<void(bytes &)> apply;
};

// The position is not checked, so it must lie inside the example. The values are captured by copy,
// because the change is applied long after this call has returned.
damage setbyte(std::size_t at, std::uint8_t value) {
    return {"byte " + std::to_string(at) + " = " + std::to_string(value), [=](bytes &h) { h[at] = value; }};
}
// Bit 0 is the lowest. On the version byte, which is 2, bit 0 gives 3 and bit 1 gives 0, and the
// reader answers these differently.
damage flipbit(std::size_t at, int bit = 0) {
    return {"bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " flipped",
            [=](bytes &h) { h[at] ^= static_cast<std::uint8_t>(1 << bit); }};
}
// The count stands big-endian at offset 4 of a stanza: 1000 in stanza 1 sets bytes 116 to 119 to
// 00 00 03 e8.
damage setcount(std::size_t stanza, std::uint32_t count) {
    return {"c = " + std::to_string(count) + " in stanza " + std::to_string(stanza), [=](bytes &h) {
                for (int i = 0; i < 4; ++i) h[48 + 64 * stanza + 4 + i] = static_cast<std::uint8_t>(count >> (24 - 8 * i));
            }};
}
// Applied in the order given, the second on the result of the first.
damage both(const damage &first, const damage &second) {
    return {first.name + " and " + second.name, [=](bytes &h) {
                first.apply(h);
                second.apply(h);
            }};
}
// Meant for lengths below the example's size; a greater one would pad the file with zeros.
damage cutto(std::size_t length) {
    return {"cut to " + std::to_string(length) + " bytes", [=](bytes &h) { h.resize(length); }};
}

// One row of the table: the change is made to a fresh copy of the example, which is then opened
// with the ways named. An empty message means that the header must still open.
struct hostilecase {
    damage change;
    int example;  // 4 or 5
    // "ba" is understood too: both keys, K_b first.
    std::string ways;  // "a", "b", "ab", "phrase", "wrong"
    std::string message;
};

const char *const unsupported = "unsupported sealed-file parameters";
// This means that no wrap opened with the ways given. The next message means that a wrap did open,
// but the header tag does not pass under the file key it gave.
const char *const wrongkey = "wrong key, or the header is damaged";
const char *const damaged = "the header is damaged";
const char *const cutshort = "the sealed file is cut short inside its header";
const std::string newerkind = "sealed by a newer version: stanza kind ";

// Offsets in example five: version at 6, number of stanzas at 8, salt 16 to 47, stanza 0 from 48,
// stanza 1 from 112, header tag 176 to 207. Example four has one stanza, so its tag is 112 to 143.
// An unknown stanza kind is reported ahead of a set reserved byte or a cut, as long as its kind
// byte can be reached. The two files are captured by reference and must outlive the cases
// returned.
std::vector<hostilecase> hostilecases(const bytes &anotherfile, const bytes &sameseedfile) {
    std::vector<hostilecase> cases = {
        {setbyte(8, 0), 5, "a", unsupported},
        {setbyte(8, 17), 5, "a", unsupported},
        {setbyte(48, 4), 5, "a", newerkind + "4"},
        // A public key's stanza is 128 bytes: stanza 1's kind is then the tag's first byte, af.
        {setbyte(48, 3), 5, "a", newerkind + "175"},
        {setbyte(112, 3), 5, "b", cutshort},
        {setbyte(48, 0xff), 4, "phrase", newerkind + "255"},
        {setbyte(112, 4), 5, "b", newerkind + "4"},
        {{"stanza 0 of kind 4, the file ending right after it", [](bytes &h) { h[48] = 4; h.resize(49); }},
         5, "a", newerkind + "4"},
        {{"a reserved byte of stanza 0 set, stanza 1 of kind 4", [](bytes &h) { h[49] = 1; h[112] = 4; }},
         5, "a", newerkind + "4"},
        {{"stanza 1 of kind 3, the file cut inside stanza 0", [](bytes &h) { h[112] = 3; h.resize(100); }},
         5, "a", cutshort},
        {{"stanza 1 of kind 4, after a cut", [](bytes &h) { h[112] = 4; h.resize(113); }}, 5, "a", newerkind + "4"},
        {{"three stanzas announced, the third of kind 4",
          [](bytes &h) { h[8] = 3; h.insert(h.begin() + 176, 4); h.resize(177); }},
         5, "a", newerkind + "4"},
        {setbyte(48, 0), 5, "a", unsupported},
        {setbyte(112, 2), 5, "a", unsupported},  // a passphrase stanza beside a key file's
        {both(setbyte(112, 2), setcount(1, 1000)), 5, "a", unsupported},  // one with a count it may have
        {both(setbyte(48, 2), setcount(0, 1000)), 5, "phrase", unsupported},  // before a key file's
        {setbyte(48, 1), 4, "phrase", unsupported},  // turned into a key-file stanza with c = 1000
        {setcount(0, 999), 4, "phrase", unsupported},
        {setcount(0, (1u << 26) + 1), 4, "phrase", unsupported},
        {setcount(0, 0xffffffff), 4, "phrase", unsupported},
        {setcount(1, 1), 5, "a", unsupported},
        {setcount(0, 1000), 5, "a", unsupported},
        {setcount(0, 1u << 26), 4, "phrase",
         "the file asks for 67108864 passphrase iterations, above the limit of 4194304"},
        {{"stanzas swapped", [](bytes &h) { std::swap_ranges(h.begin() + 48, h.begin() + 112, h.begin() + 112); }},
         5, "ab", wrongkey},
        {{"stanza 0 from another file", [&](bytes &h) { std::copy(anotherfile.begin() + 48, anotherfile.begin() + 112, h.begin() + 48); }},
         5, "a", wrongkey},
        {{"stanza 0 from another file", [&](bytes &h) { std::copy(anotherfile.begin() + 48, anotherfile.begin() + 112, h.begin() + 48); }},
         5, "b", damaged},
        {{"stanza 0 from another file with the same salt", [&](bytes &h) { std::copy(sameseedfile.begin() + 48, sameseedfile.begin() + 112, h.begin() + 48); }},
         5, "a", damaged},
        {flipbit(0), 5, "a", "not a sealed file"},
        {flipbit(6, 1), 5, "a", "not a sealed file"},
        {flipbit(6, 0), 5, "a", "sealed by a newer version: v3"},
        {setbyte(6, 0xff), 4, "phrase", "sealed by a newer version: v255"},
        {setbyte(6, 1), 5, "a", "not a version 2 sealed file"},
        {flipbit(7), 5, "a", unsupported},
        // Three stanzas announced: the header tag's first byte, af, is read as the third one's kind.
        {flipbit(8), 5, "a", newerkind + "175"},
        {{"three stanzas announced, the file ending after two", [](bytes &h) { h[8] = 3; h.resize(176); }}, 5, "a",
         cutshort},
        {flipbit(16), 5, "a", wrongkey},
        {flipbit(47, 7), 5, "ab", wrongkey},
        {flipbit(52), 5, "a", unsupported},
        {flipbit(64), 5, "a", wrongkey},
        {flipbit(95, 3), 5, "a", wrongkey},
        {flipbit(96), 5, "a", wrongkey},
        {flipbit(111, 7), 5, "a", wrongkey},
        {flipbit(111, 7), 5, "b", damaged},
        {flipbit(160), 5, "a", damaged},
        {flipbit(176), 5, "a", damaged},
        {flipbit(176), 5, "b", damaged},
        {flipbit(176), 5, "ab", damaged},
        {flipbit(176), 5, "ba", damaged},
        {flipbit(112), 4, "phrase", damaged},
        {flipbit(144), 4, "phrase", ""},  // the record's first byte: the header still opens
        {flipbit(207, 7), 5, "ab", damaged},
        {flipbit(143, 7), 4, "phrase", damaged},
        {flipbit(16), 4, "phrase", "wrong passphrase, or the header is damaged"},
        {flipbit(80), 4, "phrase", "wrong passphrase, or the header is damaged"},
        {flipbit(100), 4, "phrase", "wrong passphrase, or the header is damaged"},
        {{"as it is", [](bytes &) {}}, 4, "wrong", "wrong passphrase, or the header is damaged"},
        {{"as it is", [](bytes &) {}}, 4, "a", "this file is sealed with a passphrase"},
        {{"as it is", [](bytes &) {}}, 5, "phrase", "this file is sealed with key files or to public keys"},
        {cutto(5), 5, "a", "not a sealed file"},
        {cutto(6), 5, "a", "not a sealed file"},
        {cutto(7), 5, "a", cutshort},
        {cutto(15), 5, "a", cutshort},
        {cutto(16), 5, "a", cutshort},
        {cutto(48 + 64 + 30), 5, "a", cutshort},
        {cutto(48 + 64 + 64 + 31), 5, "a", cutshort},
        {cutto(143), 4, "phrase", cutshort},
    };
    // Bytes 9 to 15, between the number of stanzas and the salt, must be zero.
    for (std::size_t at = 9; at < 16; ++at) cases.push_back({setbyte(at, 1), 5, "a", unsupported});
    // The stanza offsets that must be zero: 1 to 3 and 8 to 15. Offset 0 is the kind and 4 to 7
    // the count, which have their own cases above. High and low bits are both tried, and both
    // stanzas of example five.
    for (std::size_t at : {1, 2, 3, 8, 9, 10, 11, 12, 13, 14, 15}) {
        cases.push_back({setbyte(48 + at, 0x80), 5, "a", unsupported});
        cases.push_back({setbyte(112 + at, 0x01), 5, "b", unsupported});
        cases.push_back({setbyte(48 + at, 0x01), 4, "phrase", unsupported});
    }
    return cases;
}

TEST_F(Stanzas, RefusesEveryDamagedOrHostileHeaderWithItsMessage) {
    const bytes salt = countfrom(0xc0), filekey = countfrom(0xa0);
    bytes anotherfile, sameseedfile;
    const bytes othersalt = countfrom(0x33), otherfilekey = countfrom(0x44);
    // Another salt but the same file key: K_a's wrap copied from here does not open under the
    // example's salt. K_b's own stanza still opens, but the changed stanza 0 then fails the header
    // tag.
    ASSERT_TRUE(host::buildheader2(cipher, keyways({&keya, &keyb}), othersalt.data(), filekey.data(), anotherfile));
    // The reverse, the same salt but another file key: the copied wrap opens and yields that other
    // key, so it is the header tag that fails.
    ASSERT_TRUE(host::buildheader2(cipher, keyways({&keya, &keyb}), salt.data(), otherfilekey.data(), sameseedfile));
    const bytes wrong = asbytes("correct horse battery stapler");
    for (const hostilecase &c : hostilecases(anotherfile, sameseedfile)) {
        bytes file = parsebytes(c.example == 4 ? examplefour : examplefive);
        c.change.apply(file);
        // A name not listed here falls through to both keys, K_a first.
        host::waysin ways = c.ways == "phrase" ? phraseways(phrase)
                            : c.ways == "wrong" ? phraseways(wrong)
                            : c.ways == "a"     ? keyways({&keya})
                            : c.ways == "b"     ? keyways({&keyb})
                            : c.ways == "ba"    ? keyways({&keyb, &keya})
                                                : keyways({&keya, &keyb});
        // A filling that no example's file key contains, so a key handed out despite a refusal
        // would show.
        bytes found(32, 0xee);
        EXPECT_EQ(openheader(file, ways, &found), c.message)
            << "example (" << (c.example == 4 ? "iv" : "v") << "), " << c.change.name << ", ways " << c.ways;
        if (!c.message.empty()) {
            EXPECT_EQ(found, bytes(32, 0xee)) << c.change.name << ": a file key came out of a refused header";
        }
    }
}

// The limit is inclusive: a file of 1500 iterations is refused at 1499 and opens at 1500.
TEST_F(Stanzas, HonoursARaisedOrLoweredIterationLimit) {
    bytes file;
    const bytes salt = countfrom(0x20), filekey = countfrom(0x40);
    ASSERT_TRUE(host::buildheader2(cipher, phraseways(phrase, 1500), salt.data(), filekey.data(), file));
    // These ways carry the default of 1000 iterations while the file was made with 1500; it opens
    // all the same, because the reader uses the header's count.
    host::waysin ways = phraseways(phrase);
    ways.iterationlimit = 1499;
    EXPECT_EQ(openheader(file, ways), "the file asks for 1500 passphrase iterations, above the limit of 1499");
    ways.iterationlimit = 1500;
    bytes found;
    EXPECT_EQ(openheader(file, ways, &found), "");
    EXPECT_EQ(found, filekey);
    // The limit has bounds of its own, just missed here on either side. At 999 the file's 1500 is
    // above the limit too, yet the message is about the limit, so that is checked first.
    for (std::uint32_t limit : {999u, (1u << 26) + 1}) {
        ways.iterationlimit = limit;
        EXPECT_EQ(openheader(file, ways), "the limit of passphrase iterations must be from 1000 to 67108864");
    }
}

TEST_F(Stanzas, RefusesWaysInThatAWriterMustNotTake) {
    std::vector<bytes> many;
    // Starts 15 apart, from 0 to 240, make 17 different keys and still fit a byte.
    for (std::uint8_t i = 0; i < 17; ++i) many.push_back(countfrom(static_cast<std::uint8_t>(15 * i)));
    host::waysin sixteen, seventeen;
    // The first 16 keys go to sixteen and the last to seventeen; the next loop adds the first 16
    // to seventeen as well. Its 17 keys all differ, so the number alone is the reason for the
    // refusal.
    for (std::size_t i = 0; i < 17; ++i) (i < 16 ? sixteen : seventeen).keys.push_back(many[i].data());
    for (std::size_t i = 0; i < 16; ++i) seventeen.keys.push_back(many[i].data());
    host::waysin both = keyways({&keya});
    both.phrase = &holdphrase(phrase);
    const bytes empty;
    // The iteration counts lie just outside what a writer may use. Its upper bound, 4194304 (1 <<
    // 22), is lower than the 1 << 26 that a header may carry. An empty passphrase is told apart
    // from none at all: the pointer is set, and the message differs.
    const struct {
        host::waysin ways;
        std::string message;
    } cases[] = {
        {host::waysin{}, "no key file and no passphrase given"},
        {both, "a passphrase goes with no key file"},
        {seventeen, "a sealed file takes at most 16 key files"},
        {keyways({&keya, &keyb, &keya}), "the same key is given twice"},
        {phraseways(phrase, 999), "the passphrase iterations must be from 1000 to 4194304"},
        {phraseways(phrase, (1u << 22) + 1), "the passphrase iterations must be from 1000 to 4194304"},
        {phraseways(empty), "the passphrase is empty"},
    };
    const bytes salt = countfrom(0), filekey = countfrom(0x40);
    for (const auto &c : cases) {
        // Starts with five bytes in it, so that finding it empty afterwards shows that a refusal
        // clears the output.
        bytes header(5, 1);
        const host::status s = host::buildheader2(cipher, c.ways, salt.data(), filekey.data(), header);
        EXPECT_EQ(s.kind, host::fault::badinput) << c.message;
        EXPECT_EQ(s.message, c.message);
        EXPECT_TRUE(header.empty()) << c.message;
    }
    bytes header;
    ASSERT_TRUE(host::buildheader2(cipher, sixteen, salt.data(), filekey.data(), header));
    EXPECT_EQ(header.size(), host::measureheader2(16));
    for (const bytes &key : many) {
        bytes found;
        // The key is recognised by its address, so the loop must take it by reference; a copy
        // would never match. many[16] is the one key left out of the header.
        EXPECT_EQ(openheader(header, keyways({&key}), &found), &key == &many[16] ? wrongkey : "");
    }
}

// Needs no cipher, so it runs without the module. The lengths are in hex digits: 2048 of them make
// 1024 bytes, the longest allowed, and 2050 make 1025. 20 and 7e are the ends of printable ASCII,
// with 1f and 7f refused just outside them.
TEST(Passphrase, RefusesWhatTheFormatRefuses) {
    const std::string ok;
    const std::string control = "the passphrase holds a control character";
    const std::string notutf8 = "the passphrase is not UTF-8";
    const struct {
        std::string hex;
        std::string message;
    } cases[] = {
        {"", "the passphrase is empty"},
        {std::string(2048, '6'), ok},
        {std::string(2050, '6'), "the passphrase is longer than 1024 bytes"},
        {"20", ok},
        {"7e", ok},
        {"610d62", control},
        {"610062", control},
        {"1f", control},
        {"617f", control},
        {"61090a", control},
        {"c3a9", ok},                                    // é
        {"d0bfd0b0d180d0bed0bbd18c", ok},                // пароль
        {"e282ac", ok},                                  // €
        {"f09f9491", ok},                                // a key, outside the BMP
        {"f48fbfbf", ok},                                // U+10FFFF
        {"61efbbbf", ok},                                // U+FEFF, not at the start
        {"c3", notutf8},                                 // cut short
        {"e282", notutf8},
        {"80", notutf8},                                 // a stray continuation byte
        {"c0af", notutf8},                               // overlong
        {"c1bf", notutf8},
        {"e080af", notutf8},
        {"f0808080", notutf8},
        {"eda080", notutf8},                             // a surrogate
        {"edbfbf", notutf8},
        {"f4908080", notutf8},                           // above U+10FFFF
        {"f5808080", notutf8},
        {"ff", notutf8},
        {"c3c3", notutf8},
        {"efbbbf61", "the passphrase begins with a byte order mark"},
        {"efbbbf", "the passphrase begins with a byte order mark"},
    };
    for (const auto &c : cases) {
        const bytes p = parsebytes(c.hex);
        const host::status s = host::checkpassphrase(p.data(), p.size());
        // The hex is cut to 40 digits in the output, as the longest case has 2050.
        EXPECT_EQ(s.message, c.message) << c.hex.substr(0, 40);
        EXPECT_EQ(s.kind, c.message.empty() ? host::fault::none : host::fault::badinput) << c.hex.substr(0, 40);
    }
}

// The line ends at the first \n, and one \r directly before it is dropped with it. Any other \r
// stays: "abc\r\r\n" gives the four bytes "abc\r", and "abc\r" without a \n is kept whole. Spaces
// and zero bytes are kept too; the last case gives its lengths because a plain literal would stop
// at the zero. An empty result is no error here, as checkpassphrase refuses it.
TEST(Passphrase, TakesTheFirstLineOfAFile) {
    const struct {
        std::string file;
        std::string passphrase;
    } cases[] = {
        {"", ""},
        {"\n", ""},
        {"\r\n", ""},
        {"abc", "abc"},
        {"abc\n", "abc"},
        {"abc\r\n", "abc"},
        {"abc\r\r\n", "abc\r"},
        {"abc\r", "abc\r"},
        {"a\rb\nc", "a\rb"},
        {"abc\ndef\n", "abc"},
        {" abc \n", " abc "},
        {std::string("a\0b\n", 4), std::string("a\0b", 3)},
    };
    for (const auto &c : cases) {
        const bytes file = asbytes(c.file);
        // The function returns a length and not text, so the passphrase is that many bytes from
        // the start of the file.
        EXPECT_EQ(std::string(c.file, 0, host::measurepassphraseline(file.data(), file.size())), c.passphrase)
            << c.file;
    }
}

}  // namespace
