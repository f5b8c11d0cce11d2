// Armour on the loaded module: the format's armoured example byte for
// byte, written, sealed and opened; round trips of 0, 1, 47, 48, 49 and
// 3,000,000 bytes however they are written and read, each of the length the
// format gives; a table of damaged armour, each refused with its line (or,
// where the text is sound and the sealed file is not, with the sealed
// file's own line); and a sink that gets only authenticated bytes when a
// line far into the text is damaged.
#include <gtest/gtest.h>
#include <kuznechik/sealed.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <kuznechik/host/files.h>

#include "hostlib/module/example.h"
#include "tests/moduletest.h"
#include "tests/sealedexamples.h"

namespace host = kuznechik::host;

namespace {

using bytes = std::vector<std::uint8_t>;

bytes parsebytes(const std::string &hex) {
    bytes out(hex.size() / 2);
    if (!host::parsehex(hex, out.data(), out.size())) throw std::invalid_argument("bad hex: " + hex);
    return out;
}

bytes asbytes(const std::string &text) { return bytes(text.begin(), text.end()); }
std::string astext(const bytes &b) { return std::string(b.begin(), b.end()); }

bytes makerandom(std::size_t length, std::uint32_t seed) {
    bytes out(length);
    std::uint32_t x = seed;
    for (auto &b : out) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

// bytes armoured, written to the sink piece bytes at a time.
std::string armour(const bytes &data, std::size_t piece) {
    host::memorysink text;
    host::armoursink out(text);
    for (std::size_t at = 0; at < data.size(); at += piece)
        EXPECT_TRUE(out.write(data.data() + at, std::min(piece, data.size() - at)));
    EXPECT_TRUE(out.finish());
    return astext(text.bytes);
}

// text decoded, read piece bytes at a time; the status of the first
// failing read, or of finish.
host::status dearmour(const std::string &text, std::size_t piece, bytes &data) {
    host::memorysource in(asbytes(text));
    host::armoursource source(in);
    data.clear();
    bytes buffer(piece);
    for (;;) {
        std::size_t got = 0;
        if (host::status s = source.read(buffer.data(), piece, got); !s) return s;
        data.insert(data.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
        if (got < piece) break;
    }
    return source.finish();
}

std::string withcrlf(const std::string &text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The armour's lines, split at 0a (the last, empty after the END line's
// 0a, kept), and joined back.
std::vector<std::string> splitlines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
        lines.push_back(text.substr(from, at - from));
    lines.push_back(text.substr(from));
    return lines;
}
std::string joinlines(const std::vector<std::string> &lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += lines[i] + (i + 1 < lines.size() ? "\n" : "");
    return out;
}
// text with line (from 1) changed by edit.
std::string editline(const std::string &text, std::size_t line, const std::function<void(std::string &)> &edit) {
    std::vector<std::string> lines = splitlines(text);
    edit(lines.at(line - 1));
    return joinlines(lines);
}

const std::string begin = "-----BEGIN KUZNECHIK SEALED FILE-----\n";
const std::string end = "-----END KUZNECHIK SEALED FILE-----\n";

class Armour : public moduletest {
protected:
    const bytes key = parsebytes(example::key);
    host::workerpool pool{2};

    host::status open(const std::string &text, bytes &plaintext) {
        host::memorysource in(asbytes(text));
        host::memorysink out;
        const host::status s = host::opensealed(cipher, key.data(), in, out, pool);
        plaintext = out.bytes;
        return s;
    }
    std::string seal(const bytes &plaintext, const bytes &salt) {
        host::memorysource in(plaintext);
        host::memorysink text;
        host::armoursink out(text);
        host::status s = host::sealwithsalt(cipher, key.data(), salt.data(), in, out, pool);
        if (s) s = out.finish();
        EXPECT_TRUE(s.ok()) << s.message;
        return astext(text.bytes);
    }
};

}  // namespace

TEST_F(Armour, WritesSealsAndOpensTheFormatsExampleByteForByte) {
    const bytes file = parsebytes(exampleone);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{16}, std::size_t{48}, file.size()})
        EXPECT_EQ(armour(file, piece), exampleonearmoured) << "written " << piece << " bytes at a time";
    const bytes plaintext = asbytes("Kuznechik sealed-file example.\n");
    bytes salt(32);
    for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(seal(plaintext, salt), exampleonearmoured);
    for (const std::string &text : {exampleonearmoured, withcrlf(exampleonearmoured)}) {
        bytes opened;
        const host::status s = open(text, opened);
        EXPECT_TRUE(s.ok()) << s.message;
        EXPECT_EQ(opened, plaintext);
    }
}

// Around a line's 48 bytes, and a file of 46 chunks: the same bytes back
// however the armour is written and read, in either line end, and of the
// length 38 + ceil(B / 48) + 4 ceil(B / 3) + 36.
TEST_F(Armour, RoundTripsEveryLengthAtTheFormatsSize) {
    for (const std::size_t length : {0u, 1u, 47u, 48u, 49u, 3000000u}) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        const bytes data = makerandom(length, static_cast<std::uint32_t>(length) + 7);
        const std::string text = armour(data, length > 0 ? length : 1);
        EXPECT_EQ(text.size(), 38 + (length + 47) / 48 + 4 * ((length + 2) / 3) + 36);
        EXPECT_EQ(text.substr(0, begin.size()), begin);
        EXPECT_EQ(text.substr(text.size() - end.size()), end);
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
            if (length < 100000) {
                EXPECT_EQ(armour(data, piece), text) << "written " << piece << " bytes at a time";
            }
        }
        for (const std::size_t piece : {std::size_t{1}, std::size_t{48}, std::size_t{65536}}) {
            for (const std::string &form : {text, withcrlf(text)}) {
                bytes back;
                const host::status s = dearmour(form, piece, back);
                EXPECT_TRUE(s.ok()) << s.message;
                EXPECT_EQ(back, data) << "read " << piece << " bytes at a time";
            }
        }
    }
}

TEST_F(Armour, SealsAndOpensThroughArmourAtEveryLength) {
    const bytes salt = makerandom(32, 99);
    for (const std::size_t length : {0u, 1u, 47u, 48u, 49u, 3000000u}) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        const bytes plaintext = makerandom(length, static_cast<std::uint32_t>(length));
        const std::string text = seal(plaintext, salt);
        bytes opened;
        const host::status s = open(text, opened);
        EXPECT_TRUE(s.ok()) << s.message;
        EXPECT_EQ(opened, plaintext);
    }
}

namespace {

// A keyring of one kind that records what the reader asked it for: the
// example's key, or the passphrase of example (iv).
class recordingring final : public host::keyring {
public:
    explicit recordingring(host::waykind kind) : kind(kind) {
        const std::string horse = "correct horse battery staple";
        EXPECT_TRUE(phrase.assign(reinterpret_cast<const std::uint8_t *>(horse.data()), horse.size()));
    }
    bool offers(host::waykind k) const override { return k == kind; }
    host::status givekeys(std::vector<const std::uint8_t *> &keys) override {
        ++asked;
        keys = {key.data()};
        return {};
    }
    host::status givepassphrase(const host::passphrase *&given) override {
        ++asked;
        given = &phrase;
        return {};
    }
    std::uint32_t iterationlimit() const override { return host::minimumiterations; }

    host::waykind kind;
    int asked = 0;

private:
    const bytes key = parsebytes(example::key);
    host::passphrase phrase;
};

}  // namespace

// The reader reads an armoured header once and asks the keyring only for
// the kind of way in its stanzas take, after the header's checks: a file of
// key files never asks for a passphrase (so a terminal is never asked), a
// passphrase's file never for keys, and a header cut short asks for none.
TEST_F(Armour, AsksForTheWayInThatTheArmouredHeaderCallsFor) {
    const std::string four = armour(parsebytes(examplefour), 1000), five = armour(parsebytes(examplefive), 1000);
    const struct {
        std::string name, text;
        host::waykind need;
    } files[] = {{"one", exampleonearmoured, host::waykind::keyfile},
                 {"four", four, host::waykind::passphrase},
                 {"four, CRLF", withcrlf(four), host::waykind::passphrase},
                 {"five", five, host::waykind::keyfile}};
    const bytes first = parsebytes("4b757a6e656368696b207365616c65642d66696c65206578616d706c652e0a");
    for (const auto &f : files)
        for (const host::waykind kind : {host::waykind::keyfile, host::waykind::passphrase}) {
            SCOPED_TRACE(f.name + (kind == host::waykind::keyfile ? ", keys" : ", a passphrase"));
            recordingring ring(kind);
            host::memorysource in(asbytes(f.text));
            host::memorysink out;
            const host::status s = host::opensealed(cipher, ring, in, out, pool);
            if (kind == f.need) {
                EXPECT_TRUE(s.ok()) << s.message;
                EXPECT_EQ(out.bytes, first);
                EXPECT_EQ(ring.asked, 1);
            } else {
                EXPECT_EQ(s.kind, host::fault::failedcheck);
                EXPECT_EQ(s.reason, host::cause::wrongway) << s.message;
                EXPECT_EQ(ring.asked, 0);
                EXPECT_TRUE(out.bytes.empty());
            }
        }
    // Too short for stanza 0's kind: refused before anything is asked.
    for (const host::waykind kind : {host::waykind::keyfile, host::waykind::passphrase}) {
        recordingring ring(kind);
        host::memorysource in(asbytes(four.substr(0, 104)));
        host::memorysink out;
        const host::status s = host::opensealed(cipher, ring, in, out, pool);
        EXPECT_EQ(s.kind, host::fault::failedcheck) << s.message;
        EXPECT_EQ(ring.asked, 0);
    }
}

namespace {

struct damagecase {
    std::string name;
    std::string text;
    std::string message;
};

std::string damagedat(int line) { return "the armoured file is damaged at line " + std::to_string(line); }

// Example (i) armoured has five lines: BEGIN, two whole body lines, one of
// 20 characters, END. Example (ii), 80 bytes, ends in a line of 44
// characters with one = of padding; whole, 96 bytes, in two whole lines.
std::vector<damagecase> damagecases(const std::string &two, const std::string &whole) {
    const std::string one = exampleonearmoured;
    const auto changed = [&](std::size_t line, std::size_t at, char c) {
        return editline(one, line, [=](std::string &l) { l[at] = c; });
    };
    return {
        {"a character of line 3 changed to *", changed(3, 40, '*'), damagedat(3)},
        {"a character of line 2 changed to -", changed(2, 0, '-'), damagedat(2)},
        {"a tab in line 2", changed(2, 10, '\t'), damagedat(2)},
        {"a zero byte in line 4", changed(4, 3, '\0'), damagedat(4)},
        {"a space at the end of line 2", editline(one, 2, [](std::string &l) { l += ' '; }), damagedat(2)},
        {"a space at the start of line 4", editline(one, 4, [](std::string &l) { l = ' ' + l; }), damagedat(4)},
        {"line 3 four characters short", editline(one, 3, [](std::string &l) { l.erase(10, 4); }), damagedat(3)},
        {"line 3 one character short", editline(one, 3, [](std::string &l) { l.erase(10, 1); }), damagedat(3)},
        {"line 4 one character short", editline(one, 4, [](std::string &l) { l.erase(10, 1); }), damagedat(4)},
        {"line 2 one character too long", editline(one, 2, [](std::string &l) { l += 'A'; }), damagedat(2)},
        {"line 2 four characters too long", editline(one, 2, [](std::string &l) { l += "AAAA"; }), damagedat(2)},
        {"lines 2 and 3 joined", editline(one, 2, [&](std::string &l) { l += splitlines(one)[2]; }), damagedat(2)},
        {"lines 3 and 4 swapped",
         joinlines({splitlines(one)[0], splitlines(one)[1], splitlines(one)[3], splitlines(one)[2], splitlines(one)[4],
                    ""}),
         damagedat(3)},
        {"line 3 ended by 0d 0a among 0a", editline(one, 3, [](std::string &l) { l += '\r'; }), damagedat(3)},
        {"line 1 ended by 0d 0a, the rest by 0a", editline(one, 1, [](std::string &l) { l += '\r'; }), damagedat(2)},
        {"line 4 ended by 0a among 0d 0a",
         editline(withcrlf(one), 4, [](std::string &l) { l.pop_back(); }), damagedat(4)},
        {"the END line ended by 0a among 0d 0a",
         editline(withcrlf(one), 5, [](std::string &l) { l.pop_back(); }), damagedat(5)},
        {"an empty line after line 2", editline(one, 2, [](std::string &l) { l += '\n'; }), damagedat(3)},
        {"an empty line before the END line", editline(one, 4, [](std::string &l) { l += '\n'; }), damagedat(5)},
        {"a byte after the END line", one + "x", damagedat(6)},
        {"an empty line after the END line", one + "\n", damagedat(6)},
        {"a second armour after the END line", one + one, damagedat(6)},
        {"a space after the BEGIN line", editline(one, 1, [](std::string &l) { l += ' '; }), damagedat(1)},
        {"the END line misspelt", editline(one, 5, [](std::string &l) { l[9] = 'k'; }), damagedat(5)},
        {"the END line with a space after it", editline(one, 5, [](std::string &l) { l += ' '; }), damagedat(5)},
        {"padding at the end of line 2, a line after it", editline(one, 2, [](std::string &l) { l.back() = '='; }),
         damagedat(2)},
        {"padding at the end of line 2, a padded line after it",
         editline(two, 2, [](std::string &l) { l.back() = '='; }), damagedat(2)},
        {"the last character's unused bits not zero", editline(two, 3, [](std::string &l) { l[42] = 'F'; }),
         damagedat(3)},
        {"the padding removed", editline(two, 3, [](std::string &l) { l.pop_back(); }), damagedat(3)},
        {"one = too many", editline(two, 3, [](std::string &l) { l += '='; }), damagedat(3)},
        {"= where a character belongs", editline(two, 3, [](std::string &l) { l[41] = '='; }), damagedat(3)},
        {"= inside the last line", editline(two, 3, [](std::string &l) { l[20] = '='; }), damagedat(3)},
        {"the padding written as a group of its own",
         editline(two, 3, [](std::string &l) { l.insert(40, "A==="); }), damagedat(3)},
        {"the END line missing", one.substr(0, one.size() - end.size()), damagedat(5)},
        {"cut inside the END line", one.substr(0, one.size() - 10), damagedat(5)},
        {"the END line without its line end", one.substr(0, one.size() - 1), damagedat(5)},
        {"the END line missing after a whole last line", whole.substr(0, whole.size() - end.size()), damagedat(4)},
        // A cut elsewhere is a cut sealed file: its line, from the bytes the text held.
        {"cut after line 2", one.substr(0, begin.size() + 65), "the sealed file is cut short inside its header"},
        {"cut inside line 2", one.substr(0, begin.size() + 40), "the sealed file is cut short inside its header"},
        {"cut inside line 3, 6 bytes into the record", one.substr(0, begin.size() + 65 + 30),
         "the sealed file is cut short inside chunk 0 (at byte 64)"},
        {"cut inside line 4", one.substr(0, begin.size() + 130 + 10), "chunk 0 (at byte 64) is damaged"},
        {"the BEGIN line alone", begin, "not a sealed file"},
        {"the BEGIN line's text alone", begin.substr(0, 37), "not a sealed file"},
        // Text before the BEGIN line: no armour, and no sealed file.
        {"a space before the BEGIN line", " " + one, "not a sealed file"},
        {"an empty line before the BEGIN line", "\n" + one, "not a sealed file"},
        // Sound text of a damaged sealed file: the sealed file's own lines.
        {"a letter of the header tag changed", changed(3, 0, 'q'), "wrong key, or the header is damaged"},
        {"a letter of the record changed", changed(3, 40, 'q'), "chunk 0 (at byte 64) is damaged"},
        {"line 3 removed",
         joinlines({splitlines(one)[0], splitlines(one)[1], splitlines(one)[3], splitlines(one)[4], ""}),
         "the sealed file is cut short inside its header"},
    };
}

}  // namespace

TEST_F(Armour, RefusesEveryDamagedArmourWithItsLine) {
    const std::string two = armour(parsebytes(exampleone.substr(0, 128) + "a292059ab3bb445ebbfa0c5c3a5c17e1"), 80);
    ASSERT_EQ(splitlines(two).size(), 5u);
    ASSERT_EQ(splitlines(two)[2].size(), 44u);
    const std::string whole = seal(bytes(16, 0x61), makerandom(32, 3));
    ASSERT_EQ(splitlines(whole).size(), 5u);
    ASSERT_EQ(splitlines(whole)[2].size(), 64u);
    const std::string plaintext = "Kuznechik sealed-file example.\n";
    for (const damagecase &c : damagecases(two, whole)) {
        bytes opened;
        const host::status s = open(c.text, opened);
        EXPECT_EQ(s.message, c.message) << c.name;
        EXPECT_EQ(s.kind, host::fault::failedcheck) << c.name;
        // Only an armour without its END line, which held a whole sealed
        // file, has given out its plaintext, all of it authenticated.
        const std::string released = astext(opened);
        EXPECT_TRUE(released.empty() || plaintext == released || std::string(16, 'a') == released)
            << c.name << ": " << opened.size() << " bytes released";
        bytes back;
        if (c.message.rfind("the armoured", 0) == 0) {
            EXPECT_EQ(dearmour(c.text, 65536, back).message, c.message) << c.name << ", read alone";
        }
    }
}

// A file of ten chunks: damage in the text of chunk 9 stops the opening
// with its line; before it, only whole chunks that passed came out (on one
// thread, the first batch of four, written while the second was opened; on
// four, whose one batch holds the file, none); a letter changed in chunk
// 1's text is chunk 1's damage, after chunk 0.
TEST_F(Armour, ReleasesOnlyAuthenticatedChunksBeforeDamagedText) {
    const bytes plaintext = makerandom(9 * 65536 + 1000, 5);
    const std::string text = seal(plaintext, makerandom(32, 6));
    const std::size_t linenine = 2 + (64 + 9 * 65552 + 100) / 48, lineone = 2 + (64 + 65552 + 100) / 48;
    const std::size_t lines = splitlines(text).size();
    struct latecase {
        std::string text, message;
        std::size_t onethread, fourthreads;  // chunks released
    };
    const std::vector<latecase> cases = {
        {editline(text, linenine, [](std::string &l) { l[5] = '!'; }), damagedat(int(linenine)), 4, 0},
        {editline(text, linenine, [](std::string &l) { l.pop_back(); }), damagedat(int(linenine)), 4, 0},
        {editline(text, lineone, [](std::string &l) { l[5] = l[5] == 'A' ? 'B' : 'A'; }),
         "chunk 1 (at byte 65616) is damaged", 1, 1},
        {text + "\n", damagedat(int(lines)), 4, 0},
    };
    for (const unsigned threads : {1u, 4u}) {
        host::workerpool few(threads);
        for (const latecase &c : cases) {
            host::memorysource in(asbytes(c.text));
            host::memorysink out;
            const host::status s = host::opensealed(cipher, key.data(), in, out, few);
            EXPECT_EQ(s.message, c.message);
            EXPECT_EQ(out.bytes.size(), 65536 * (threads == 1 ? c.onethread : c.fourthreads)) << c.message;
            EXPECT_TRUE(std::equal(out.bytes.begin(), out.bytes.end(), plaintext.begin())) << c.message;
        }
    }
}
