// The product in GF(2^128) of MGM against its definition: shift-and-add on
// the bytes of the blocks, written out here as RFC 9058 states it, on
// published products and on thousands of pseudo-random pairs, in every form
// the library has (the portable one and the processor's).
#include "hostlib/sealed/gfmultiply.h"

#include <gtest/gtest.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <array>
#include <cstdlib>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/common/testutil.h"

using kuznechik::host::fieldelement;
using kuznechik::host::fieldsum;
using testutil::bytes16;
using testutil::hexblock;
using testutil::tohex;

namespace {

// r = 0; for each bit of y from the least significant up: if it is 1, r ^=
// x; then x = x * w, a shift left by one bit, XOR 87 when a bit falls out.
bytes16 multiplybydefinition(bytes16 x, const bytes16 &y) {
    bytes16 r{};
    for (int bit = 0; bit < 128; ++bit) {
        if ((y[15 - bit / 8] >> (bit % 8)) & 1)
            for (int i = 0; i < 16; ++i) r[i] ^= x[i];
        const bool top = (x[0] & 0x80) != 0;
        for (int i = 0; i < 15; ++i) x[i] = static_cast<std::uint8_t>((x[i] << 1) | (x[i + 1] >> 7));
        x[15] = static_cast<std::uint8_t>(x[15] << 1);
        if (top) x[15] ^= 0x87;
    }
    return r;
}

bytes16 multiplybylibrary(const bytes16 &a, const bytes16 &b) {
    bytes16 out;
    kuznechik::host::storeelement(
        kuznechik::host::multiplyfield(kuznechik::host::loadelement(a.data()), kuznechik::host::loadelement(b.data())),
        out.data());
    return out;
}

// The forms of the batched products this processor runs: the portable one,
// and the processor's if it has one.
std::vector<std::pair<const char *, kuznechik::host::productsfunction>> listproductforms() {
    std::vector<std::pair<const char *, kuznechik::host::productsfunction>> forms = {
        {"portable", kuznechik::host::addproductsportable}};
    if (const auto hardware = kuznechik::host::findhardwareproducts()) forms.push_back({"hardware", hardware});
    return forms;
}

// sum of a_k ⊗ b_k through one form of the batched products.
bytes16 sumwithform(kuznechik::host::productsfunction form, const std::vector<std::uint8_t> &a,
                    const std::vector<std::uint8_t> &b) {
    fieldsum sum;
    form(sum, a.data(), b.data(), a.size() / 16);
    bytes16 out;
    kuznechik::host::storeelement(kuznechik::host::reducesum(sum), out.data());
    return out;
}

// Whether the processor has PCLMULQDQ and SSSE3, asked through cpuid itself
// rather than the way the library asks.
#if defined(__x86_64__) || defined(__i386__)
bool processorhasproducts() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_PCLMUL) != 0 && (c & bit_SSSE3) != 0;
}
#else
bool processorhasproducts() { return false; }
#endif

// Whether this run stands for a processor without the instructions.
bool portableforced() {
    const char *value = std::getenv("KUZNECHIK_PORTABLE_GF");
    return value != nullptr && std::string(value) == "1";
}

struct product {
    const char *a;
    const char *b;
    const char *expected;
};

const product products[] = {
    // RFC 9058's worked product: w^127 ⊗ w = w^128 = w^7 + w^2 + w + 1.
    {"80000000000000000000000000000000", "00000000000000000000000000000002", "00000000000000000000000000000087"},
    // The first products of the RFC's two examples, H_1 ⊗ A_1.
    {"8db187d653830ea4bc446476952c300b", "02020202020202020101010101010101", "4cf427f4adb75cf4c0da39d5ab48cf38"},
    {"993a8066ccc0a40fac4a14f7a2f66d9b", "01010101010101010101010101010101", "0ac11e2c1cd607d82fe35554b4010281"},
    // 1 is the unit, 0 annihilates, w^64 ⊗ w^64 = w^128 again.
    {"00000000000000000000000000000001", "8db187d653830ea4bc446476952c300b", "8db187d653830ea4bc446476952c300b"},
    {"00000000000000000000000000000000", "ffffffffffffffffffffffffffffffff", "00000000000000000000000000000000"},
    {"00000000000000010000000000000000", "00000000000000010000000000000000", "00000000000000000000000000000087"},
    // w^127 ⊗ w^127 = w^254 = w^126 (w^7 + w^2 + w + 1), whose w^133 folds
    // once more: w^127 + w^126 + w^12 + w^6 + w^5 + w^2 + w + 1.
    {"80000000000000000000000000000000", "80000000000000000000000000000000", "c0000000000000000000000000001067"},
};

}  // namespace

// The processor's form is chosen exactly where it may run: where the
// processor has the instructions and KUZNECHIK_PORTABLE_GF=1 does not say
// otherwise. The suite runs once with the variable and once without, so a
// check that is dropped or inverted fails one of the two runs; the second
// run also takes every MGM and sealed-file example through the portable form.
TEST(FieldProduct, ChoosesTheProcessorsFormOnlyWhereItMayRun) {
    const bool expected = processorhasproducts() && !portableforced();
    EXPECT_EQ(kuznechik::host::findhardwareproducts() != nullptr, expected);
    EXPECT_EQ(kuznechik::host::chooseproducts() != kuznechik::host::addproductsportable, expected);
}

TEST(FieldProduct, BlocksAreBigEndianNumbers) {
    const bytes16 block = hexblock("000102030405060708090a0b0c0d0e0f");
    const fieldelement x = kuznechik::host::loadelement(block.data());
    EXPECT_EQ(x.high, 0x0001020304050607u);
    EXPECT_EQ(x.low, 0x08090a0b0c0d0e0fu);
    bytes16 back;
    kuznechik::host::storeelement(x, back.data());
    EXPECT_EQ(back, block);
}

TEST(FieldProduct, GivesThePublishedProducts) {
    for (const product &p : products) {
        const bytes16 a = hexblock(p.a), b = hexblock(p.b);
        EXPECT_EQ(tohex(multiplybydefinition(a, b)), p.expected) << "the definition, " << p.a << " * " << p.b;
        EXPECT_EQ(tohex(multiplybylibrary(a, b)), p.expected) << p.a << " * " << p.b;
        EXPECT_EQ(tohex(multiplybylibrary(b, a)), p.expected) << p.b << " * " << p.a;
        const std::vector<std::uint8_t> va(a.begin(), a.end()), vb(b.begin(), b.end());
        for (const auto &[name, form] : listproductforms())
            EXPECT_EQ(tohex(sumwithform(form, va, vb)), p.expected) << name << ": " << p.a << " * " << p.b;
    }
}

TEST(FieldProduct, AgreesWithTheDefinitionOnRandomPairs) {
    testutil::randombytes random(20240917);
    for (int i = 0; i < 4000; ++i) {
        bytes16 a = random.next<16>(), b = random.next<16>();
        // Every tenth pair with a top half of all ones, where the reduction
        // folds the most.
        if (i % 10 == 0)
            for (int j = 0; j < 8; ++j) a[j] = b[j] = 0xFF;
        ASSERT_EQ(multiplybylibrary(a, b), multiplybydefinition(a, b)) << tohex(a) << " * " << tohex(b);
    }
}

// A batch sums its products before reducing; every form must give the sum
// of the products one by one, for every batch length up to 40.
TEST(FieldProduct, BatchesSumTheirProducts) {
    testutil::randombytes random(7);
    for (std::size_t count = 0; count <= 40; ++count) {
        std::vector<std::uint8_t> a, b;
        bytes16 expected{};
        for (std::size_t k = 0; k < count; ++k) {
            const bytes16 x = random.next<16>(), y = random.next<16>();
            a.insert(a.end(), x.begin(), x.end());
            b.insert(b.end(), y.begin(), y.end());
            const bytes16 p = multiplybydefinition(x, y);
            for (int i = 0; i < 16; ++i) expected[i] ^= p[i];
        }
        for (const auto &[name, form] : listproductforms())
            EXPECT_EQ(sumwithform(form, a, b), expected) << name << ", " << count << " products";
        fieldsum sum;
        kuznechik::host::addproducts(sum, a.data(), b.data(), count);
        bytes16 chosen;
        kuznechik::host::storeelement(kuznechik::host::reducesum(sum), chosen.data());
        EXPECT_EQ(chosen, expected) << "the chosen form, " << count << " products";
    }
}
