// equalconstanttime, through which every tag and MAC comparison goes: equal
// bytes, a difference in the first, a middle or the last byte, every bit of
// a byte, and no bytes at all.
#include <gtest/gtest.h>
#include <kuznechik/host.h>

#include <cstdint>
#include <vector>

namespace {

struct comparison {
    const char *name;
    std::size_t length;
    std::size_t differs;  // the byte changed in b, or length for none
    std::uint8_t flip;
    bool equal;
};

const comparison comparisons[] = {
    {"equal", 16, 16, 0, true},
    {"first byte", 16, 0, 0x01, false},
    {"middle byte", 16, 7, 0x80, false},
    {"last byte", 16, 15, 0x10, false},
    {"last byte, all bits", 16, 15, 0xFF, false},
    {"one byte, equal", 1, 1, 0, true},
    {"one byte, differs", 1, 0, 0x40, false},
    {"a long run, middle", 4096, 2048, 0x02, false},
    {"length 0", 0, 0, 0, true},
};

}  // namespace

TEST(EqualConstantTime, TellsEqualFromDifferent) {
    for (const comparison &c : comparisons) {
        std::vector<std::uint8_t> a(c.length + 1), b;
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i * 37 + 11);
        b = a;
        if (c.differs < c.length) b[c.differs] ^= c.flip;
        b[c.length] ^= 0xFF;  // the byte after the compared ones is not looked at
        EXPECT_EQ(kuznechik::host::equalconstanttime(a.data(), b.data(), c.length), c.equal) << c.name;
        EXPECT_EQ(kuznechik::host::equalconstanttime(b.data(), a.data(), c.length), c.equal) << c.name;
    }
}

TEST(EqualConstantTime, SeesEveryBitOfEveryByte) {
    const std::vector<std::uint8_t> a(16, 0x00);
    for (std::size_t bit = 0; bit < 128; ++bit) {
        std::vector<std::uint8_t> b = a;
        b[bit / 8] = static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_FALSE(kuznechik::host::equalconstanttime(a.data(), b.data(), 16)) << bit;
    }
}
