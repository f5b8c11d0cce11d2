// Inspecting sealed files without a key: a table of every kind of file,
// whole, damaged, cut, of a later release, armoured, each with what its
// header and length say and the reader's line; the same from a stream whose
// size is unknown, which is read to its end.
#include <gtest/gtest.h>
#include <kuznechik/sealed.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <kuznechik/host/files.h>

#include "hostlib/module/example.h"
#include "tests/common/moduletest.h"
#include "tests/common/sealedexamples.h"

namespace host = kuznechik::host;

namespace {

using bytes = std::vector<std::uint8_t>;

// The buffer is sized at two digits a byte, and a false from parsehex becomes an exception, so a
// mistyped example ends the test instead of being inspected as some other file.
bytes parsebytes(const std::string &hex) {
    bytes out(hex.size() / 2);
    if (!host::parsehex(hex, out.data(), out.size())) throw std::invalid_argument("bad hex: " + hex);
    return out;
}

// The text is read only after finish, which closes what write has put out; a failure in either is
// reported here, apart from the inspection that follows.
bytes armour(const bytes &file) {
    host::memorysink text;
    host::armoursink out(text);
    EXPECT_TRUE(out.write(file.data(), file.size()));
    EXPECT_TRUE(out.finish());
    return text.bytes;
}

// A stream that does not say how long it is, as a pipe.
class streamsource final : public host::source {
public:
    explicit streamsource(bytes data) : in(std::move(data)) {}
    // Only read is forwarded; whatever else host::source offers keeps its base-class behaviour, so
    // the length that the inner memorysource has is not passed on.
    host::status read(std::uint8_t *data, std::size_t length, std::size_t &got) override {
        return in.read(data, length, got);
    }

private:
    host::memorysource in;
};

// A layout as one line, for a table: version, chunk size, header, key
// files, public keys, passphrase and its count, length, records,
// plaintext, end; ? for unknown.
template <typename value>
std::string show(const std::optional<value> &v) {
    // An unset value and a zero stay apart: "keyfiles 0" is known to be none, "keyfiles ?" could
    // not be told.
    return v ? std::to_string(*v) : "?";
}
std::string describe(const host::sealedlayout &l) {
    // Indexed by the numeric value of l.end, so the words must stand in the order of its
    // enumerators.
    const char *ends[] = {"unknown", "final", "boundary", "cut"};
    return std::string(l.armoured ? "armour " : "binary ") + "v" + show(l.version) + " chunk " + show(l.chunksize) +
           " header " + show(l.headerlength) + " keyfiles " + show(l.keyfiles) + " publickeys " +
           show(l.publickeys) + " passphrase " + (l.passphrase ? (*l.passphrase ? "yes" : "no") : "?") + " " +
           show(l.iterations) + " length " + show(l.length) + " records " + show(l.records) + " plaintext " +
           show(l.plaintext) + " " + ends[static_cast<int>(l.end)];
}

class Inspect : public moduletest {
protected:
    const bytes key = parsebytes(example::key);
    host::workerpool pool{2};

    // The filler is constant because the layout depends on the header and the length alone; tests
    // choose only how many bytes there are.
    bytes seal(std::size_t length) {
        host::memorysource in(bytes(length, 0x5a));
        host::memorysink out;
        EXPECT_TRUE(host::seal(cipher, key.data(), in, out, pool));
        return out.bytes;
    }
};

// One row of the table: layout is compared with describe's line even when message is set, since a
// refused file still shows what was learned before the refusal.
struct inspectcase {
    std::string name;
    bytes file;
    std::string layout;
    std::string message;  // empty: ok
};

}  // namespace

TEST_F(Inspect, TellsWhatEveryKindOfFileIsWithoutAKey) {
    const bytes one = parsebytes(exampleone), four = parsebytes(examplefour), five = parsebytes(examplefive),
                seven = parsebytes(exampleseven);
    // The first 128 digits are the 64 header bytes of example (i); the 16-byte tag of an empty
    // record follows, 80 bytes in all.
    const bytes two = parsebytes(exampleone.substr(0, 128) + "a292059ab3bb445ebbfa0c5c3a5c17e1");
    // Each record adds a 16-byte tag to its chunk. One full chunk gives 64 + 65536 + 16 = 65616
    // bytes; the three chunks hold 2 * 65536 + 1000 = 132072 bytes of plaintext and take 64 +
    // 132072 + 3 * 16 = 132184.
    const bytes whole = seal(65536), three = seal(2 * 65536 + 1000);
    const auto with = [](bytes b, std::size_t at, std::uint8_t value) {
        b.at(at) = value;
        return b;
    };
    const auto cut = [](bytes b, std::size_t length) {
        b.resize(length);
        return b;
    };
    // The prefix ends before the length, so each row adds only what varies. The armoured rows
    // reuse it through substr(6), which drops the word "binary" and keeps the space after it.
    const std::string v1 = "binary v1 chunk 65536 header 64 keyfiles 1 publickeys 0 passphrase no ? ";
    const std::string nothing = "v? chunk ? header ? keyfiles ? publickeys ? passphrase ? ? ";
    const std::string v2head = "binary v2 chunk 65536 header ? keyfiles ? publickeys ? passphrase ? ? ";
    const bytes onetext = armour(one);
    bytes onecut(onetext.begin(), onetext.end() - 36), onedamaged = onetext;
    // The '*' comes late enough that the version and chunk size, bytes 6 and 7 of the file, are
    // already decoded, but before all 64 header bytes are; the row therefore expects those two and
    // ? for the rest.
    onedamaged[38 + 70] = '*';
    // A full record is 65552 bytes, so 64 + 2 * 65552 = 131168 ends on a record's edge and reads
    // as "boundary", while 15 bytes more cannot even hold a tag and read as "cut". Messages count
    // chunks from 0, so the third record is chunk 2. The v2 headers here are 80 bytes plus 64 for
    // each key file or passphrase and 128 for a public key: 144, 208 and 80 + 64 + 128 = 272.
    // Armoured rows give the length of the decoded file, not of the text.
    const std::vector<inspectcase> cases = {
        {"example (i)", one, v1 + "length 111 records 1 plaintext 31 final", ""},
        {"example (ii), empty", two, v1 + "length 80 records 1 plaintext 0 final", ""},
        {"example (iv), a passphrase",
         four, "binary v2 chunk 65536 header 144 keyfiles 0 publickeys 0 passphrase yes 1000 length 191 records 1 plaintext 31 final", ""},
        {"example (v), two key files",
         five, "binary v2 chunk 65536 header 208 keyfiles 2 publickeys 0 passphrase no ? length 255 records 1 plaintext 31 final", ""},
        {"one whole chunk", whole, v1 + "length 65616 records 1 plaintext 65536 boundary", ""},
        {"three chunks", three, v1 + "length 132184 records 3 plaintext 132072 final", ""},
        {"three chunks cut after the second", cut(three, 64 + 2 * 65552), v1 + "length 131168 records 2 plaintext 131072 boundary", ""},
        {"a damaged salt: only open tells", with(one, 20, 0), v1 + "length 111 records 1 plaintext 31 final", ""},
        {"the header alone", cut(one, 64), v1 + "length 64 records 0 plaintext ? cut",
         "the sealed file is cut short after its header (at byte 64)"},
        {"cut inside the third record's tag", cut(three, 64 + 2 * 65552 + 15), v1 + "length 131183 records 3 plaintext ? cut",
         "the sealed file is cut short inside chunk 2 (at byte 131168)"},
        {"(v) cut after its header", cut(five, 208),
         "binary v2 chunk 65536 header 208 keyfiles 2 publickeys 0 passphrase no ? length 208 records 0 plaintext ? cut",
         "the sealed file is cut short after its header (at byte 208)"},
        {"nothing at all", {}, "binary " + nothing + "length 0 records ? plaintext ? unknown", "not a sealed file"},
        {"the magic alone", cut(one, 6), "binary " + nothing + "length 6 records ? plaintext ? unknown", "not a sealed file"},
        {"cut inside the header", cut(one, 40), "binary v1 chunk 65536 header ? keyfiles ? publickeys ? passphrase ? ? length 40 records ? plaintext ? unknown",
         "the sealed file is cut short inside its header"},
        {"version 3", with(one, 6, 3), "binary v3 chunk 65536 header ? keyfiles ? publickeys ? passphrase ? ? length 111 records ? plaintext ? unknown",
         "sealed by a newer version: v3"},
        {"another chunk size", with(one, 7, 17), "binary v1 chunk ? header ? keyfiles ? publickeys ? passphrase ? ? length 111 records ? plaintext ? unknown",
         "unsupported sealed-file parameters"},
        {"stanza kind 4", with(five, 112, 4), v2head + "length 255 records ? plaintext ? unknown",
         "sealed by a newer version: stanza kind 4"},
        {"stanza 1 of kind 3, its 128 bytes running into the tag", with(five, 112, 3),
         v2head + "length 255 records ? plaintext ? unknown", "the sealed file is cut short inside its header"},
        {"example (vii), a public key and a key file",
         seven, "binary v2 chunk 65536 header 272 keyfiles 1 publickeys 1 passphrase no ? length 319 records 1 plaintext 31 final", ""},
        {"a key file's stanza with a count", with(five, 55, 1), v2head + "length 255 records ? plaintext ? unknown",
         "unsupported sealed-file parameters"},
        {"example (i) armoured", onetext, "armour" + v1.substr(6) + "length 111 records 1 plaintext 31 final", ""},
        {"armour without its END line", onecut, "armour" + v1.substr(6) + "length 111 records 1 plaintext 31 cut",
         "the armoured file is damaged at line 5"},
        {"armour damaged in line 3", onedamaged, "armour v1 chunk 65536 header ? keyfiles ? publickeys ? passphrase ? ? length ? records ? plaintext ? unknown",
         "the armoured file is damaged at line 3"},
        {"armour of three chunks", armour(three), "armour" + v1.substr(6) + "length 132184 records 3 plaintext 132072 final", ""},
    };
    for (const inspectcase &c : cases) {
        for (const bool stream : {false, true}) {
            // Both sources are made anew in each pass, because inspecting reads them forward and a
            // used one would not start at byte 0.
            host::memorysource file(c.file);
            streamsource piped(c.file);
            host::sealedlayout layout;
            // The cast gives both arms of the conditional the common type host::source &; the two
            // classes have no conversion to each other.
            const host::status s = host::inspectsealed(stream ? static_cast<host::source &>(piped) : file, layout);
            const std::string how = c.name + (stream ? ", from a stream" : ", from a file");
            EXPECT_EQ(describe(layout), c.layout) << how;
            EXPECT_EQ(s.message, c.message) << how;
            // Every refusal in the table, from a cut to a newer version, must come back as
            // failedcheck, and a file without a message as none.
            EXPECT_EQ(s.kind, c.message.empty() ? host::fault::none : host::fault::failedcheck) << how;
        }
    }
}
