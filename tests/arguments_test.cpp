// The host tool's command line: every numeric option and IV length at its
// limits (just below, at, just above), and the forms that must parse alike.
#include "host/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostlib/example.h"

namespace {

// Puts a program name and a module path before the words, so a case lists only what follows them.
// It also checks on each call that an error brings a non-empty text without a newline. EXPECT is
// needed here, because gtest's ASSERT macros return without a value and this function returns one.
host::parseresult parse(const std::vector<std::string> &words, host::arguments &out) {
    std::vector<std::string> args{"kuznechikhost", "module.so"};
    args.insert(args.end(), words.begin(), words.end());
    std::string text;
    const host::parseresult result = host::parsearguments(args, out, text);
    // Reads as "if error, then one line of text"; for other results the text is not looked at.
    EXPECT_TRUE(result != host::parseresult::error || (!text.empty() && text.find('\n') == std::string::npos))
        << "an error is one line: " << text;
    return result;
}

// One command line after the module path. A case counts as accepted only when parse gives run, so
// message and error both count as refused.
struct boundary {
    std::vector<std::string> words;
    bool accepted;
};

// Hex text, two digits a byte, held as std::string so that cases can cut and extend it. For the
// 8-byte ctr IV, substr(0, 14) leaves 7 bytes and adding "00" makes 9.
const std::string ctriv = example::modes::ctriv;
// Holds 64 digits, or 32 bytes: substr(0, 32) is one block of 16 bytes, 30 and 34 digits are a
// byte off either way, and the ofb case joins 32 and 16 bytes into three blocks.
const std::string iv = example::modes::iv;

}  // namespace

TEST(Arguments, NumericOptionsAtTheirLimits) {
    // Complete without --threads, so in the cases built on it the outcome hangs on that option
    // alone.
    const std::vector<std::string> ctr = {"encrypt", "--mode", "ctr", "--key-file", "k", "--iv", ctriv};
    // Takes words by value: ctr stays unchanged and can be extended afresh for each case.
    const auto with = [](std::vector<std::string> words, const std::vector<std::string> &more) {
        words.insert(words.end(), more.begin(), more.end());
        return words;
    };
    // Some refusals test the form rather than the range: 0x10 would be 16 threads and 1e3 would be
    // 1000 seconds, both within the limits. The twenty nines exceed 64 bits, so a parser that
    // wrapped or cut the number could let them through. For --bits, 9 is in range but no multiple
    // of 8, and 136 is the first multiple past 128.
    const boundary cases[] = {
        // --threads: 1 to 1024, for the modes and for bench.
        {with(ctr, {"--threads", "0"}), false},
        {with(ctr, {"--threads", "1"}), true},
        {with(ctr, {"--threads", "1024"}), true},
        {with(ctr, {"--threads", "1025"}), false},
        {{"bench", "--threads", "0"}, false},
        {{"bench", "--threads", "1"}, true},
        {{"bench", "--threads", "1024"}, true},
        {{"bench", "--threads", "1025"}, false},
        {{"bench", "--threads", "0x10"}, false},
        {{"bench", "--threads", "-1"}, false},
        {{"bench", "--threads", "99999999999999999999"}, false},
        // --seconds: 0.001 to 3600.
        {{"bench", "--seconds", "0.0009"}, false},
        {{"bench", "--seconds", "0.001"}, true},
        {{"bench", "--seconds", "3600"}, true},
        {{"bench", "--seconds", "3600.001"}, false},
        {{"bench", "--seconds", "1e3"}, false},
        // --size: 1 to 1024 MiB.
        {{"bench", "--size", "0"}, false},
        {{"bench", "--size", "1"}, true},
        {{"bench", "--size", "1024"}, true},
        {{"bench", "--size", "1025"}, false},
        // --bits: multiples of 8 from 8 to 128.
        {{"mac", "--key-file", "k", "--bits", "0"}, false},
        {{"mac", "--key-file", "k", "--bits", "7"}, false},
        {{"mac", "--key-file", "k", "--bits", "8"}, true},
        {{"mac", "--key-file", "k", "--bits", "9"}, false},
        {{"mac", "--key-file", "k", "--bits", "128"}, true},
        {{"mac", "--key-file", "k", "--bits", "136"}, false},
        // IVs: 8 bytes for ctr, whole blocks for cbc, cfb and ofb, none for ecb.
        {{"encrypt", "--mode", "ctr", "--key-file", "k", "--iv", ctriv.substr(0, 14)}, false},
        {{"encrypt", "--mode", "ctr", "--key-file", "k", "--iv", ctriv + "00"}, false},
        {{"encrypt", "--mode", "cbc", "--key-file", "k", "--iv", iv.substr(0, 30)}, false},
        {{"encrypt", "--mode", "cbc", "--key-file", "k", "--iv", iv.substr(0, 32)}, true},
        {{"encrypt", "--mode", "cbc", "--key-file", "k", "--iv", iv.substr(0, 34)}, false},
        {{"encrypt", "--mode", "ofb", "--key-file", "k", "--iv", iv + iv.substr(0, 32)}, true},
        {{"encrypt", "--mode", "cfb", "--key-file", "k", "--iv", ""}, false},
        {{"encrypt", "--mode", "ecb", "--key-file", "k"}, true},
        {{"encrypt", "--mode", "ecb", "--key-file", "k", "--iv", iv.substr(0, 32)}, false},
    };
    for (const auto &c : cases) {
        // Fresh for each case, so no option set by one can carry over into the next.
        host::arguments parsed;
        std::string shown;
        for (const auto &w : c.words) shown += w + " ";
        EXPECT_EQ(parse(c.words, parsed) == host::parseresult::run, c.accepted) << shown;
    }
}

TEST(Arguments, ValuesArriveAsGiven) {
    host::arguments a;
    // The options come in mixed order, and --quiet stands last without a value. ASSERT stops the
    // test here on failure, since the fields below mean nothing unless parsing succeeded.
    ASSERT_EQ(parse({"decrypt", "--threads", "3", "--out", "o", "--mode", "cbc", "--in", "i", "--iv", iv, "--key-file",
                     "-", "--padding", "none", "--quiet"},
                    a),
              host::parseresult::run);
    EXPECT_EQ(a.what, host::command::decrypt);
    EXPECT_FALSE(a.blockform);
    EXPECT_EQ(a.module, "module.so");
    EXPECT_EQ(a.mode, host::mode::cbc);
    // A lone dash is kept as the option's value, not taken for another option.
    EXPECT_EQ(a.keyfile, "-");
    EXPECT_EQ(a.in, "i");
    EXPECT_EQ(a.out, "o");
    // Two blocks, longer than the one block cbc needs, must arrive whole; the first and last bytes
    // show that nothing was cut or reordered.
    EXPECT_EQ(a.iv.size(), 32u);
    EXPECT_EQ(a.iv[0], 0x12);
    EXPECT_EQ(a.iv[31], 0x19);
    EXPECT_FALSE(a.padding);
    EXPECT_TRUE(a.quiet);
    EXPECT_EQ(a.threads, 3u);

    host::arguments b;
    ASSERT_EQ(parse({"mac", "--check", std::string(example::modes::mac64), "--key-file", "k"}, b),
              host::parseresult::run);
    // No --bits is given: the width follows from the expected code, 8 bytes being 64 bits.
    EXPECT_EQ(b.macbits, 64u);
    EXPECT_TRUE(b.checking);
    EXPECT_EQ(b.check.size(), 8u);

    host::arguments c;
    // Without options the words are positional: the key first, then the blocks, so three words
    // leave two blocks.
    ASSERT_EQ(parse({"encrypt", example::key, example::plaintext, example::ciphertext}, c), host::parseresult::run);
    EXPECT_TRUE(c.blockform);
    EXPECT_EQ(c.blocks.size(), 2u);
    EXPECT_EQ(c.key[0], 0x88);
}

// An incomplete command must not turn into an error: encrypt with only --mode ctr lacks a key and
// an IV, yet --version after it still gives message.
TEST(Arguments, HelpAndVersionStandAnywhere) {
    for (const std::vector<std::string> &words :
         std::vector<std::vector<std::string>>{{"--version"},
                                               {"info", "--version"},
                                               {"encrypt", "--mode", "ctr", "--version"},
                                               {"--help"},
                                               {"encrypt", "--help"},
                                               {"mac", "--help"}}) {
        host::arguments a;
        EXPECT_EQ(parse(words, a), host::parseresult::message) << words.back();
    }
}
