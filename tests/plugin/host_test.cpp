// The module as a host sees it: loaded with dlopen from the built file and
// called only through the six exports.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "hostlib/module/example.h"
#include "tests/common/module.h"
#include "tests/common/testutil.h"
#include "tests/common/vectors.h"

using testutil::bytes16;
using testutil::bytes32;
using testutil::hexblock;
using testutil::tohex;

namespace {

// Every test gets its own Host object, so the module is loaded before each body and unloaded after
// it. Tests that need a key call setup themselves. Those that look at the unkeyed state depend on
// no key being left from an earlier test's load. The two helpers wrap the in-place exports so that
// tests can work with block values.
class Host : public ::testing::Test {
protected:
    loadedmodule module;

    void SetUp() override {
        std::string error;
        // A fatal failure here makes gtest skip the test body, so no export is called through a
        // module that did not load; TearDown still runs.
        ASSERT_TRUE(module.load(KUZNECHIK_MODULE_PATH, error)) << error;
    }
    void TearDown() override { module.unload(); }

    // The block is taken by value because the export overwrites its buffer: the caller's copy
    // survives for a later comparison.
    bytes16 encrypt(bytes16 buffer) {
        module.crypt(buffer.data());
        return buffer;
    }
    bytes16 decrypt(bytes16 buffer) {
        module.decrypt(buffer.data());
        return buffer;
    }
};

const bytes32 examplekey = testutil::fromhex<32>(example::key);

}  // namespace

TEST_F(Host, RunsTheStandardsExampleEndToEnd) {
    module.setup(examplekey.data());
    const auto ciphertext = encrypt(hexblock(example::plaintext));
    EXPECT_EQ(tohex(ciphertext), example::ciphertext);
    EXPECT_EQ(tohex(decrypt(ciphertext)), example::plaintext);
}

TEST_F(Host, ExportsNothingButTheSixFunctions) {
    // dlsym answers only for the names it is asked, so a new internal symbol is covered once it is
    // added here. The last two entries are the mangled forms of kuznechik::pi and
    // kuznechik::gfmultable, the names under which namespaced C++ variables would appear.
    for (const char *name :
         {"activeschedule", "ciphername", "pi", "invpi", "gfmultable", "lcoeffs", "expandkey", "encryptblock",
          "decryptblock", "ltransform", "_ZN9kuznechik2piE", "_ZN9kuznechik10gfmultableE"})
        EXPECT_EQ(dlsym(module.handle, name), nullptr) << name;
}

TEST_F(Host, QueriesAnswerTheSameBeforeAndAfterKeying) {
    const auto check = [&](const char *when) {
        EXPECT_EQ(module.getblocksize(), 128) << when;
        EXPECT_EQ(module.getkeysize(), 256) << when;
        char name[32];
        // Copies 20 characters and the terminator. The nine letters of the name and its terminator
        // then replace indexes 0 to 9, so the text from index 10 must still begin with 'A'.
        std::memcpy(name, "0123456789ABCDEFGHIJ", 21);
        EXPECT_EQ(module.getciphername(name), name) << when;
        EXPECT_STREQ(name, "Kuznechik") << when;
        EXPECT_STREQ(name + 10, "ABCDEFGHIJ") << when << ": writes exactly 10 bytes";
    };
    check("unkeyed");
    module.setup(examplekey.data());
    check("after setup");
    bytes32 other{};
    module.setup(other.data());
    check("after a second setup");
}

TEST_F(Host, GetciphernameTakesAnyAddress) {
    char memory[24];
    // Eight consecutive offsets meet every alignment modulo 8. The last one writes indexes 7 to
    // 16, well inside the 24 bytes.
    for (int offset = 0; offset < 8; ++offset) {
        std::memset(memory, '#', sizeof memory);
        EXPECT_EQ(module.getciphername(memory + offset), memory + offset);
        EXPECT_EQ(std::memcmp(memory + offset, "Kuznechik", 10), 0);
        // With offset 3, for example, indexes 0 to 2 and 13 to 23 must still hold the fill
        // character.
        for (int i = 0; i < 24; ++i)
            if (i < offset || i >= offset + 10) {
                EXPECT_EQ(memory[i], '#') << offset << ", " << i;
            }
    }
}

TEST_F(Host, UnkeyedModuleUsesTheAllZeroSchedule) {
    // The all-zero block under ten zero round keys, as the core (checked
    // against the standard) computes it; a zero key would give other K3..K10.
    const auto unkeyed = encrypt(bytes16{});
    // Rules out a crypt that leaves the block alone, which the round trips below would not notice.
    EXPECT_NE(unkeyed, bytes16{});
    EXPECT_EQ(tohex(unkeyed), "9ef9c376490ac0196cad51ffbf29ae72");
    EXPECT_EQ(decrypt(unkeyed), bytes16{});

    testutil::randombytes random(7);
    for (int i = 0; i < 100; ++i) {
        const auto original = random.next<16>();
        ASSERT_EQ(decrypt(encrypt(original)), original);
    }
}

TEST_F(Host, RekeyingReplacesTheKey) {
    testutil::randombytes random(8);
    const auto other = random.next<32>();
    module.setup(other.data());
    // Kept as the reference for the return to this key further down, since a random key has no
    // published answer to compare with.
    const auto underother = encrypt(hexblock(example::plaintext));
    EXPECT_NE(tohex(underother), example::ciphertext);

    module.setup(examplekey.data());
    EXPECT_EQ(tohex(encrypt(hexblock(example::plaintext))), example::ciphertext);

    module.setup(other.data());
    EXPECT_EQ(encrypt(hexblock(example::plaintext)), underother) << "nothing of the example key remains";

    module.setup(examplekey.data());
    module.setup(examplekey.data());
    EXPECT_EQ(tohex(encrypt(hexblock(example::plaintext))), example::ciphertext) << "setup twice equals once";
}

TEST_F(Host, KeyBufferIsNotReferredToAfterSetup) {
    std::vector<unsigned char> key(examplekey.begin(), examplekey.end());
    module.setup(key.data());
    EXPECT_EQ(std::memcmp(key.data(), examplekey.data(), 32), 0) << "setup wrote to the key";
    // Overwriting comes before releasing because shrink_to_fit is only a request: if the memory
    // stays allocated, a module still reading the key from it would find 0xFF bytes and give
    // another ciphertext.
    std::memset(key.data(), 0xFF, key.size());
    key.clear();
    key.shrink_to_fit();
    EXPECT_EQ(tohex(encrypt(hexblock(example::plaintext))), example::ciphertext);
}

TEST_F(Host, OddAddressBlocksWorkAndNeighboursStayUntouched) {
    module.setup(examplekey.data());
    const auto plain = hexblock(example::plaintext);
    // The eight odd offsets differ modulo 16, so at most one of these blocks can lie on a 16-byte
    // boundary, wherever the array starts.
    for (int offset = 1; offset < 16; offset += 2) {
        unsigned char memory[48];
        std::memset(memory, 0xA7, sizeof memory);
        // The 8 extra bytes leave a margin on both sides: at offset 15 the block takes indexes 23
        // to 38 of 48.
        unsigned char *buffer = memory + 8 + offset;
        std::memcpy(buffer, plain.data(), 16);
        module.crypt(buffer);
        bytes16 got;
        std::memcpy(got.data(), buffer, 16);
        EXPECT_EQ(tohex(got), example::ciphertext) << "offset " << offset;
        module.decrypt(buffer);
        EXPECT_EQ(std::memcmp(buffer, plain.data(), 16), 0);
        // Checked after both calls, so a stray write by either crypt or decrypt shows up here. At
        // offset 1 the bytes outside the block are 0 to 8 and 25 to 47.
        for (int i = 0; i < 48; ++i)
            if (i < 8 + offset || i >= 24 + offset) {
                EXPECT_EQ(memory[i], 0xA7) << "offset " << offset << ", " << i;
            }
    }
}

TEST_F(Host, NullPointersDoNothing) {
    // A real key has to be in place first, or the last check could not tell whether setup(nullptr)
    // disturbed it.
    module.setup(examplekey.data());
    module.setup(nullptr);
    module.crypt(nullptr);
    module.decrypt(nullptr);
    EXPECT_EQ(module.getciphername(nullptr), nullptr);
    EXPECT_EQ(tohex(encrypt(hexblock(example::plaintext))), example::ciphertext) << "setup(nullptr) kept the key";
}

TEST_F(Host, GivesTheKnownAnswersThatReadAllOfPiAndInvpi) {
    for (const auto &v : vectors::all) {
        const auto key = testutil::fromhex<32>(v.key);
        module.setup(key.data());
        // Of two neighbouring addresses one is odd, wherever the array starts, so each vector runs
        // at both parities under a single setup.
        for (int offset : {0, 1}) {
            unsigned char memory[33];
            unsigned char *buffer = memory + offset;
            const auto plain = hexblock(v.plaintext);
            std::memcpy(buffer, plain.data(), 16);
            module.crypt(buffer);
            bytes16 got;
            std::memcpy(got.data(), buffer, 16);
            EXPECT_EQ(tohex(got), v.ciphertext) << "key " << v.key << ", offset " << offset;
            module.decrypt(buffer);
            std::memcpy(got.data(), buffer, 16);
            EXPECT_EQ(tohex(got), v.plaintext) << "key " << v.key << ", offset " << offset;
        }
    }
}

namespace {

// Two pages, one of them unmapped for reading and writing: a read or write
// past the key or block, or before it, faults at once.
struct guardedpages {
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Stays null when mapping or protecting fails, so a test must check it before asking for an
    // address.
    unsigned char *memory = nullptr;

    // guardfirst: the first page is the guard, data starts the second;
    // otherwise the second is the guard and data ends the first.
    explicit guardedpages(bool guardfirst) {
        // One mapping of both pages guarantees that the guard directly adjoins the data page; two
        // separate mappings would not.
        void *mapped = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) return;
        memory = static_cast<unsigned char *>(mapped);
        if (mprotect(memory + (guardfirst ? 0 : page), page, PROT_NONE) != 0) {
            munmap(memory, 2 * page);
            // Resetting the pointer reports the failure and keeps the destructor from unmapping
            // the range a second time.
            memory = nullptr;
        }
    }
    ~guardedpages() {
        if (memory != nullptr) munmap(memory, 2 * page);
    }
    // For data in front of the guard: with 4096-byte pages and length 32 this is memory + 4064, so
    // the last byte is 4095 and the next one faults.
    unsigned char *endoffirst(std::size_t length) const { return memory + page - length; }
    // For data behind the guard: the byte just before this address belongs to the protected first
    // page.
    unsigned char *startofsecond() const { return memory + page; }
};

}  // namespace

TEST_F(Host, ReadsAndWritesNothingBeyondTheKeyAndTheBlock) {
    // The key and the block right against unmapped memory, after them and
    // before them: a 33rd key byte or a 17th block byte read, or a byte
    // before either, is a crash of this test.
    const auto plain = hexblock(example::plaintext);
    // A mapping has its guard on one side only, so the first pass catches access past the end and
    // the second access before the start.
    for (bool guardfirst : {false, true}) {
        guardedpages keypages(guardfirst);
        // The block has a mapping of its own, so that it borders a guard page just as the key
        // does.
        guardedpages blockpages(guardfirst);
        ASSERT_NE(keypages.memory, nullptr);
        ASSERT_NE(blockpages.memory, nullptr);
        unsigned char *key = guardfirst ? keypages.startofsecond() : keypages.endoffirst(32);
        unsigned char *block = guardfirst ? blockpages.startofsecond() : blockpages.endoffirst(16);
        std::memcpy(key, examplekey.data(), 32);
        std::memcpy(block, plain.data(), 16);
        module.setup(key);
        module.crypt(block);
        bytes16 got;
        std::memcpy(got.data(), block, 16);
        EXPECT_EQ(tohex(got), example::ciphertext) << (guardfirst ? "at the start of a page" : "at the end of a page");
        module.decrypt(block);
        std::memcpy(got.data(), block, 16);
        EXPECT_EQ(tohex(got), example::plaintext) << (guardfirst ? "at the start of a page" : "at the end of a page");
    }
}
