// Sealed files on the loaded module: the example's file key and header tag,
// its three sealed files byte for byte, round trips of every kind of length
// on pools of 1 and 8 threads with the same bytes, a table of damaged files
// each with its exact message and an authenticated prefix at most in the
// sink, progress, a real pipe as the input, and failing sources and sinks;
// version 2's three examples byte for byte through seal and open (each key,
// the passphrase), both versions through the ways in, and the records named
// by their offsets after the longer header.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <kuznechik/sealed.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hostlib/modes/mac.h"
#include "hostlib/module/example.h"
#include "hostlib/sealed/derivekey.h"
#include "hostlib/sealed/sealedstream.h"
#include "hostlib/sealed/sealformat.h"
#include "hostlib/sealed/stanzas.h"
#include "tests/common/moduletest.h"
#include "tests/common/sealedexamples.h"

namespace host = kuznechik::host;

namespace {

using bytes = std::vector<std::uint8_t>;

bytes parsebytes(const std::string &hex) {
    bytes out(hex.size() / 2);
    if (!host::parsehex(hex, out.data(), out.size())) throw std::invalid_argument("bad hex: " + hex);
    return out;
}

std::string formatbytes(const std::uint8_t *data, std::size_t length) { return host::formathex(data, length); }
std::string formatbytes(const bytes &b) { return formatbytes(b.data(), b.size()); }

std::uint32_t rotate(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// SHA-256 (FIPS 180-4), for the digest the third example gives.
std::string hashsha256(const bytes &message) {
    static constexpr std::uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    bytes padded = message;
    padded.push_back(0x80);
    while (padded.size() % 64 != 56) padded.push_back(0);
    for (int i = 7; i >= 0; --i) padded.push_back(static_cast<std::uint8_t>((message.size() * 8) >> (8 * i)));
    for (std::size_t at = 0; at < padded.size(); at += 64) {
        std::uint32_t w[64];
        for (int t = 0; t < 16; ++t)
            w[t] = std::uint32_t{padded[at + 4 * t]} << 24 | std::uint32_t{padded[at + 4 * t + 1]} << 16 |
                   std::uint32_t{padded[at + 4 * t + 2]} << 8 | padded[at + 4 * t + 3];
        for (int t = 16; t < 64; ++t) {
            const std::uint32_t s0 = rotate(w[t - 15], 7) ^ rotate(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const std::uint32_t s1 = rotate(w[t - 2], 17) ^ rotate(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        std::uint32_t v[8];
        std::memcpy(v, h, sizeof v);
        for (int t = 0; t < 64; ++t) {
            const std::uint32_t t1 = v[7] + (rotate(v[4], 6) ^ rotate(v[4], 11) ^ rotate(v[4], 25)) +
                                     ((v[4] & v[5]) ^ (~v[4] & v[6])) + k[t] + w[t];
            const std::uint32_t t2 = (rotate(v[0], 2) ^ rotate(v[0], 13) ^ rotate(v[0], 22)) +
                                     ((v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]));
            std::memmove(v + 1, v, 7 * sizeof v[0]);
            v[4] += t1;
            v[0] = t1 + t2;
        }
        for (int i = 0; i < 8; ++i) h[i] += v[i];
    }
    bytes digest;
    for (const std::uint32_t word : h)
        for (int i = 3; i >= 0; --i) digest.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    return formatbytes(digest);
}

const std::string examplekey = example::key;
const std::string examplesalt = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string exampleheader =
    "4b5a5345414c01100000000000000000000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
    "a54dad97678a0db1bd8c002db0537a97";

// The third example's plaintext: byte j is j mod 251.
bytes makecounting(std::size_t length) {
    bytes out(length);
    for (std::size_t j = 0; j < length; ++j) out[j] = static_cast<std::uint8_t>(j % 251);
    return out;
}

bytes makerandom(std::size_t length, std::uint32_t seed) {
    bytes out(length);
    std::uint32_t x = seed;
    for (auto &b : out) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

// A source that gives its bytes and then fails, and a sink that takes some
// and then fails, as a disk or a pipe does.
class failingsource final : public host::source {
public:
    failingsource(bytes data, std::size_t good) : data(std::move(data)), good(good) {}
    host::status read(std::uint8_t *out, std::size_t length, std::size_t &got) override {
        got = 0;
        if (position + length > good)
            return host::failure(host::fault::systemerror, host::cause::ioerror, "cannot read the input: gone");
        std::memcpy(out, data.data() + position, length);
        position += length;
        got = length;
        return {};
    }

private:
    bytes data;
    std::size_t good;
    std::size_t position = 0;
};

class failingsink final : public host::sink {
public:
    explicit failingsink(std::size_t room) : room(room) {}
    host::status write(const std::uint8_t *, std::size_t length) override {
        if (length > room)
            return host::failure(host::fault::systemerror, host::cause::nospace, "cannot write the output: disk full");
        room -= length;
        return {};
    }

private:
    std::size_t room;
};

class Sealed : public moduletest {
protected:
    const bytes key = parsebytes(examplekey);
    const bytes salt = parsebytes(examplesalt);

    bytes seal(const bytes &plaintext, host::workerpool &pool, const bytes &withsalt) {
        host::memorysource in(plaintext);
        host::memorysink out;
        const host::status s = host::sealwithsalt(cipher, key.data(), withsalt.data(), in, out, pool);
        EXPECT_TRUE(s.ok()) << s.message;
        return out.bytes;
    }
    bytes seal(const bytes &plaintext, host::workerpool &pool) { return seal(plaintext, pool, salt); }

    host::status open(const bytes &file, host::workerpool &pool, bytes &plaintext, const bytes *otherkey = nullptr) {
        host::memorysource in(file);
        host::memorysink out;
        const host::status s = host::opensealed(cipher, (otherkey ? *otherkey : key).data(), in, out, pool);
        plaintext = out.bytes;
        return s;
    }
};

}  // namespace

TEST(Sha256, GivesFips180sExample) {
    EXPECT_EQ(hashsha256({'a', 'b', 'c'}), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(Sealed, DerivesTheExamplesFileKeyAndHeaderTag) {
    const bytes header = parsebytes(exampleheader);
    const std::string firstinput =
        "000000016b757a6e656368696b207365616c65642066696c65207631004b5a5345414c0110000000000000000000010203040506"
        "0708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f00000100";
    const std::string filekey = "a04bd61298c1a86dece17af7aa7e9c7a70e3d9bbfd68bb4e4acc310cff08b3dd";

    std::uint8_t built[64];
    host::buildheader(salt.data(), built);
    EXPECT_EQ(formatbytes(built, 48), exampleheader.substr(0, 96));
    cipher.setup(key.data());
    std::uint8_t derived[32];
    host::derivefilekey(cipher, built, derived);
    EXPECT_EQ(formatbytes(derived, 32), filekey);
    // The first half is the MAC of the first input as the example spells it.
    host::macstate mac(cipher);
    const bytes input = parsebytes(firstinput);
    mac.update(input.data(), input.size());
    std::uint8_t first[16];
    mac.finish(first);
    EXPECT_EQ(formatbytes(first, 16), filekey.substr(0, 32));

    cipher.setup(derived);
    std::uint8_t tag[16];
    host::computeheadertag(cipher, built, tag);
    EXPECT_EQ(formatbytes(tag, 16), exampleheader.substr(96));
    EXPECT_TRUE(host::checkheadertag(cipher, header.data()));
}

TEST_F(Sealed, SealsAndOpensTheThreeExamplesByteForByte) {
    const bytes first = parsebytes("4b757a6e656368696b207365616c65642d66696c65206578616d706c652e0a");
    const std::string firstfile = exampleheader +
                                  "9cf8ae59b1d3c9e33b487dbd08a8c1870213c2b0c1b0c890ab4b5e1fa4f25f"
                                  "a2745e0e347701d3a1d8295acea1f0a0";
    const std::string emptyfile = exampleheader + "a292059ab3bb445ebbfa0c5c3a5c17e1";
    const bytes third = makecounting(65636);
    for (const unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        host::workerpool pool(threads);
        EXPECT_EQ(formatbytes(seal(first, pool)), firstfile);
        EXPECT_EQ(formatbytes(seal({}, pool)), emptyfile);
        const bytes file = seal(third, pool);
        ASSERT_EQ(file.size(), 65732u);
        EXPECT_EQ(formatbytes(file.data() + 65600, 16), "0a228bd99bcdbea2e1e1fb3a8319ff61");
        EXPECT_EQ(formatbytes(file.data() + file.size() - 16, 16), "480624e95aa2b581d5456222e70e14ab");
        EXPECT_EQ(hashsha256(file), "ebca4f5299ab9d05341dbf220ad437fb50cfa51ad2d77a95467a1e72f9c0b726");

        for (const auto &[sealed, plaintext] : {std::pair{parsebytes(firstfile), first},
                                                std::pair{parsebytes(emptyfile), bytes{}}, std::pair{file, third}}) {
            bytes opened;
            const host::status s = open(sealed, pool, opened);
            EXPECT_TRUE(s.ok()) << s.message;
            EXPECT_EQ(opened, plaintext);
        }
    }
}

// Every kind of length: empty, one byte, around one and two chunks, and
// many chunks, which span several batches of the pool. The pools of 1 and 8
// threads give the same bytes, and each opens what the other sealed.
TEST_F(Sealed, RoundTripsTheSameBytesOnEveryPool) {
    host::workerpool one(1), eight(8);
    for (const std::size_t length : {0u, 1u, 65535u, 65536u, 65537u, 131072u, 3000000u}) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        const bytes plaintext = makerandom(length, static_cast<std::uint32_t>(length));
        const bytes byone = seal(plaintext, one), byeight = seal(plaintext, eight);
        const std::size_t chunks = length == 0 ? 1 : (length + 65535) / 65536;
        EXPECT_EQ(byone.size(), 64 + length + 16 * chunks);
        EXPECT_TRUE(byone == byeight);
        bytes opened;
        host::status s = open(byone, eight, opened);
        EXPECT_TRUE(s.ok()) << s.message;
        EXPECT_TRUE(opened == plaintext);
        s = open(byeight, one, opened);
        EXPECT_TRUE(s.ok()) << s.message;
        EXPECT_TRUE(opened == plaintext);
    }
}

TEST_F(Sealed, TakesAFreshSaltForEveryFile) {
    host::workerpool pool(2);
    const bytes plaintext = makerandom(1000, 1);
    bytes files[2];
    for (bytes &file : files) {
        host::memorysource in(plaintext);
        host::memorysink out;
        const host::status s = host::seal(cipher, key.data(), in, out, pool);
        ASSERT_TRUE(s.ok()) << s.message;
        file = out.bytes;
        ASSERT_EQ(file.size(), 64u + 1000 + 16);
        EXPECT_EQ(formatbytes(file.data(), 16), exampleheader.substr(0, 32)) << "the fixed fields";
        bytes opened;
        const host::status o = open(file, pool, opened);
        EXPECT_TRUE(o.ok()) << o.message;
        EXPECT_EQ(opened, plaintext);
    }
    EXPECT_NE(formatbytes(files[0].data() + 16, 32), formatbytes(files[1].data() + 16, 32)) << "the salts";
    EXPECT_NE(formatbytes(files[0].data() + 64, 100), formatbytes(files[1].data() + 64, 100)) << "the ciphertexts";
}

namespace {

struct damage {
    std::string name;
    bytes file;
    std::string message;
    std::size_t released;  // the plaintext bytes before the chunk that fails
    bool otherkey;         // the file is whole, and opened under another key
};

// An offset of the table: a sum of numbers and of r1 and r2 (where records 1
// and 2 start) and end (the length of the file it is in), as "r2+15".
std::size_t evaluateoffset(const std::string &text, std::size_t end) {
    const std::size_t r1 = 64 + 65552, r2 = 64 + 2 * 65552;
    long long sum = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const int sign = text[at] == '-' ? -1 : 1;
        if (text[at] == '-' || text[at] == '+') ++at;
        const std::size_t stop = std::min(text.find_first_of("+-", at), text.size());
        const std::string term = text.substr(at, stop - at);
        const std::size_t value = term == "r1" ? r1 : term == "r2" ? r2 : term == "end" ? end : std::stoull(term);
        sum += sign * static_cast<long long>(value);
        at = stop;
    }
    if (sum < 0 || static_cast<std::size_t>(sum) > end) throw std::invalid_argument("offset out of the file: " + text);
    return static_cast<std::size_t>(sum);
}

// The file that the table's HOW makes from three, whole and elsewhere (the
// files named in damage.tsv).
bytes makedamaged(const std::string &how, const bytes &three, const bytes &whole, const bytes &elsewhere) {
    std::istringstream words(how);
    std::string verb, word;
    words >> verb;
    if (verb == "flip" || verb == "set") {
        std::string at, value;
        words >> at >> value;
        bytes file = three;
        std::uint8_t &target = file.at(evaluateoffset(at, file.size()));
        const auto given = static_cast<std::uint8_t>(std::stoul(value, nullptr, 0));
        target = verb == "flip" ? static_cast<std::uint8_t>(target ^ given) : given;
        return file;
    }
    if (verb == "cut") {
        words >> word;
        return bytes(three.begin(), three.begin() + static_cast<std::ptrdiff_t>(evaluateoffset(word, three.size())));
    }
    if (verb == "otherkey") return three;
    if (verb != "join") throw std::invalid_argument("no way to make " + how);
    bytes file;
    while (words >> word) {
        const std::size_t colon = word.find(':');
        if (colon == std::string::npos) {
            const bytes literal = parsebytes(word);
            file.insert(file.end(), literal.begin(), literal.end());
            continue;
        }
        const std::string name = word.substr(0, colon), range = word.substr(colon + 1);
        const bytes *from = name == "three"       ? &three
                            : name == "whole"     ? &whole
                            : name == "elsewhere" ? &elsewhere
                                                  : nullptr;
        const std::size_t split = range.find(':');
        if (!from || split == std::string::npos) throw std::invalid_argument("not a piece: " + word);
        const std::size_t first = evaluateoffset(range.substr(0, split), from->size());
        const std::size_t last = evaluateoffset(range.substr(split + 1), from->size());
        if (first > last) throw std::invalid_argument("an empty piece: " + word);
        file.insert(file.end(), from->begin() + static_cast<std::ptrdiff_t>(first),
                    from->begin() + static_cast<std::ptrdiff_t>(last));
    }
    return file;
}

// The damaged files of tests/common/damage.tsv (which tests/tool/sealedfiles.sh reads too),
// made from three sealed under the same key: three (two whole records and
// one of 1016 bytes), whole (two whole records, the first 131072 bytes of
// three's plaintext) and elsewhere (another salt and plaintext, three's
// length).
std::vector<damage> readdamaged(const bytes &three, const bytes &whole, const bytes &elsewhere) {
    std::ifstream table(KUZNECHIK_DAMAGE_TABLE);
    if (!table) throw std::runtime_error("cannot read " KUZNECHIK_DAMAGE_TABLE);
    std::vector<damage> rows;
    std::string line;
    while (std::getline(table, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> columns;
        std::istringstream fields(line);
        for (std::string column; std::getline(fields, column, '\t');) columns.push_back(column);
        if (columns.size() != 4) throw std::invalid_argument("not four columns: " + line);
        rows.push_back({columns[0], makedamaged(columns[1], three, whole, elsewhere), columns[2],
                        std::stoull(columns[3]), columns[1] == "otherkey"});
    }
    return rows;
}

}  // namespace

// Each damaged file fails with its one message, and the sink has got at
// most the chunks before the one that failed, all of them authenticated:
// on one thread, where the records come in two batches, and on eight.
TEST_F(Sealed, RefusesEveryKindOfDamageWithItsMessage) {
    host::workerpool one(1), eight(8);
    const bytes plaintext = makerandom(2 * 65536 + 1000, 42);
    const bytes three = seal(plaintext, one);
    const bytes whole = seal(bytes(plaintext.begin(), plaintext.begin() + 2 * 65536), one);
    const bytes elsewhere = seal(makerandom(plaintext.size(), 43), one, bytes(32, 0xEE));
    const bytes otherkey = parsebytes(std::string(64, '7'));
    const std::vector<damage> damaged = readdamaged(three, whole, elsewhere);
    ASSERT_GE(damaged.size(), 29u) << "rows in " KUZNECHIK_DAMAGE_TABLE;
    for (const damage &d : damaged) {
        for (host::workerpool *pool : {&one, &eight}) {
            SCOPED_TRACE(d.name + ", " + std::to_string(pool->size()) + " threads");
            bytes released;
            const host::status s = open(d.file, *pool, released, d.otherkey ? &otherkey : nullptr);
            EXPECT_EQ(s.kind, host::fault::failedcheck);
            EXPECT_EQ(s.message, d.message);
            EXPECT_TRUE(released == bytes(plaintext.begin(), plaintext.begin() + d.released))
                << released.size() << " bytes released";
        }
    }
    bytes released;
    EXPECT_TRUE(open(three, eight, released).ok()) << "the file itself is whole";
}

TEST_F(Sealed, NamesARecordPastTheMostChunks) {
    std::uint8_t header[64], record[32] = {};
    host::buildheader(salt.data(), header);
    const auto verdict = host::openrecord(cipher, header, sizeof header, host::maximumchunks, true, record, sizeof record);
    EXPECT_EQ(verdict, host::recordverdict::toomany);
    EXPECT_EQ(host::describerecord(verdict, host::maximumchunks, sizeof header).message,
              "the sealed file has more than 2^32 chunks, the most a sealed file holds (chunk 4294967296 at byte "
              "281543696187456)");
}

TEST_F(Sealed, ReportsProgressAfterEveryChunk) {
    const bytes plaintext = makerandom(2 * 65536 + 5, 5);
    for (const unsigned threads : {1u, 8u}) {
        host::workerpool pool(threads);
        host::memorysource in(plaintext);
        host::memorysink sealed;
        std::vector<std::uint64_t> done;
        const auto note = [&](std::uint64_t n) { done.push_back(n); };
        ASSERT_TRUE(host::sealwithsalt(cipher, key.data(), salt.data(), in, sealed, pool, note).ok());
        EXPECT_EQ(done, (std::vector<std::uint64_t>{65536, 131072, 131077})) << threads << " threads";
        done.clear();
        host::memorysource file(sealed.bytes);
        host::memorysink opened;
        ASSERT_TRUE(host::opensealed(cipher, key.data(), file, opened, pool, note).ok());
        EXPECT_EQ(done, (std::vector<std::uint64_t>{65616, 131168, 131189})) << threads << " threads";
    }
}

// A pipe gives its bytes in pieces as the writer sends them; the input file
// reads it whole all the same, and sealing from it gives the same file.
TEST_F(Sealed, SealsAndOpensFromAPipe) {
    const bytes plaintext = makerandom(200000, 9);
    host::workerpool pool(4);
    const bytes expected = seal(plaintext, pool);
    for (const bytes *input : {&plaintext, &expected}) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        std::thread writer([&] {
            for (std::size_t at = 0; at < input->size(); at += 1000)
                if (write(ends[1], input->data() + at, std::min<std::size_t>(1000, input->size() - at)) < 0) break;
            close(ends[1]);
        });
        host::inputfile in;
        host::status s = in.open("/dev/fd/" + std::to_string(ends[0]));
        host::memorysink out;
        if (s)
            s = input == &plaintext ? host::sealwithsalt(cipher, key.data(), salt.data(), in, out, pool)
                                    : host::opensealed(cipher, key.data(), in, out, pool);
        writer.join();
        close(ends[0]);
        ASSERT_TRUE(s.ok()) << s.message;
        EXPECT_TRUE(out.bytes == (input == &plaintext ? expected : plaintext));
    }
}

// What the source or the sink reports is what sealing and opening report.
TEST_F(Sealed, PassesOnFailuresToReadAndWrite) {
    host::workerpool pool(3);
    const bytes plaintext = makerandom(5 * 65536, 11);
    const bytes file = seal(plaintext, pool);
    for (const std::size_t good : {0u, 10u, 65536u, 3u * 65536}) {
        failingsource in(plaintext, good);
        host::memorysink out;
        host::status s = host::sealwithsalt(cipher, key.data(), salt.data(), in, out, pool);
        EXPECT_EQ(s.kind, host::fault::systemerror) << good;
        EXPECT_EQ(s.message, "cannot read the input: gone");
        failingsource sealed(file, good);
        s = host::opensealed(cipher, key.data(), sealed, out, pool);
        EXPECT_EQ(s.kind, host::fault::systemerror) << good;
        EXPECT_EQ(s.message, "cannot read the input: gone");
    }
    for (const std::size_t room : {0u, 64u, 100000u, 4u * 65552}) {
        host::memorysource in(plaintext);
        failingsink out(room);
        host::status s = host::sealwithsalt(cipher, key.data(), salt.data(), in, out, pool);
        EXPECT_EQ(s.kind, host::fault::systemerror) << room;
        EXPECT_EQ(s.message, "cannot write the output: disk full");
        host::memorysource sealed(file);
        failingsink opened(room);
        s = host::opensealed(cipher, key.data(), sealed, opened, pool);
        EXPECT_EQ(s.kind, host::fault::systemerror) << room;
        EXPECT_EQ(s.message, "cannot write the output: disk full");
    }
}

namespace {

// A sink that fails one write, its failat-th (from 1), and takes every other.
class onefailingsink final : public host::sink {
public:
    explicit onefailingsink(std::size_t failat) : failat(failat) {}
    host::status write(const std::uint8_t *, std::size_t) override {
        if (++writes == failat)
            return host::failure(host::fault::systemerror, host::cause::nospace, "cannot write the output: disk full");
        return {};
    }

private:
    std::size_t failat;
    std::size_t writes = 0;
};

struct midstream {
    const char *name;
    bool sealing;
    std::size_t good;    // bytes the source gives before it fails (all when 0)
    std::size_t failat;  // the write the sink fails (none when 0)
};

}  // namespace

// On one thread a batch holds four chunks, so a failure at chunk 5 or later
// comes in the second batch or after: it fails the job all the same, and
// with the message of the source or the sink.
TEST_F(Sealed, FailsOnAReadOrWriteErrorAfterTheFirstBatch) {
    host::workerpool one(1);
    const bytes plaintext = makerandom(12 * 65536 + 100, 12);
    const bytes file = seal(plaintext, one);
    const std::size_t record = host::recordsize;
    const midstream cases[] = {
        {"sealing, the source fails in chunk 5", true, 5 * 65536 + 100, 0},
        {"sealing, the source fails in chunk 9", true, 9 * 65536, 0},
        {"sealing, the source fails in the last chunk", true, 12 * 65536 + 50, 0},
        {"sealing, the sink fails record 5", true, 0, 7},
        {"sealing, the sink fails record 9", true, 0, 11},
        {"sealing, the sink fails the last record", true, 0, 14},
        {"opening, the source fails in record 5", false, 64 + 5 * record + 100, 0},
        {"opening, the source fails in record 9", false, 64 + 9 * record, 0},
        {"opening, the source fails in the last record", false, 64 + 12 * record + 50, 0},
        {"opening, the sink fails chunk 5", false, 0, 6},
        {"opening, the sink fails chunk 9", false, 0, 10},
        {"opening, the sink fails the last chunk", false, 0, 13},
    };
    for (const midstream &c : cases) {
        SCOPED_TRACE(c.name);
        const bytes &input = c.sealing ? plaintext : file;
        failingsource failingin(input, c.good);
        host::memorysource wholein(input);
        host::source &in = c.good == 0 ? static_cast<host::source &>(wholein) : failingin;
        host::memorysink kept;
        onefailingsink failing(c.failat);
        host::sink &out = c.failat == 0 ? static_cast<host::sink &>(kept) : failing;
        const host::status s = c.sealing ? host::sealwithsalt(cipher, key.data(), salt.data(), in, out, one)
                                         : host::opensealed(cipher, key.data(), in, out, one);
        EXPECT_EQ(s.kind, host::fault::systemerror);
        EXPECT_EQ(s.message, c.good == 0 ? "cannot write the output: disk full" : "cannot read the input: gone");
    }
}

// Each of the header's reserved bytes 8-15 is checked: any bit set in any
// of them is a file of another kind, refused before a chunk is opened.
TEST_F(Sealed, RefusesAHeaderWithAnyReservedByteSet) {
    host::workerpool pool(2);
    const bytes file = seal(makerandom(1000, 3), pool);
    for (std::size_t at = 8; at < 16; ++at) {
        for (const std::uint8_t bits : {0x01, 0x80}) {
            SCOPED_TRACE("byte " + std::to_string(at) + " ^ " + std::to_string(bits));
            bytes damaged = file;
            damaged[at] ^= bits;
            bytes released;
            const host::status s = open(damaged, pool, released);
            EXPECT_EQ(s.kind, host::fault::failedcheck);
            EXPECT_EQ(s.message, "unsupported sealed-file parameters");
            EXPECT_TRUE(released.empty());
        }
    }
}

namespace {

// A source that gives its bytes but reports a size of its own.
class sizedsource final : public host::source {
public:
    sizedsource(bytes data, unsigned long long reported) : data(std::move(data)), reported(reported) {}
    host::status read(std::uint8_t *out, std::size_t length, std::size_t &got) override {
        got = std::min(length, data.size() - position);
        std::memcpy(out, data.data() + position, got);
        position += got;
        return {};
    }
    long long size() const override { return static_cast<long long>(reported - position); }

private:
    bytes data;
    unsigned long long reported;
    std::size_t position = 0;
};

const char *const toolong = "the input is longer than 2^32 chunks of 64 KiB (256 TiB), the most a sealed file holds";

}  // namespace

// A source of exactly 2^32 chunks of 64 KiB (256 TiB) may be sealed; one
// byte more is refused before anything is written.
TEST_F(Sealed, TakesAnInputOfTheMostChunksAndNotAByteMore) {
    host::workerpool pool(2);
    const unsigned long long most = host::maximumchunks * host::chunksize;
    for (const unsigned long long reported : {most, most + 1}) {
        SCOPED_TRACE(std::to_string(reported) + " bytes reported");
        sizedsource in(makerandom(100, 4), reported);
        host::memorysink out;
        const host::status s = host::sealwithsalt(cipher, key.data(), salt.data(), in, out, pool);
        if (reported == most) {
            EXPECT_TRUE(s.ok()) << s.message;
            EXPECT_EQ(out.bytes.size(), 64u + 100 + 16);
        } else {
            EXPECT_EQ(s.kind, host::fault::badinput);
            EXPECT_EQ(s.message, toolong);
            EXPECT_TRUE(out.bytes.empty());
        }
    }
}

// Chunks numbered from near 2^32: the stream that ends with chunk 2^32 - 1
// seals and opens again; one byte more makes a chunk 2^32, refused before
// its batch is written. On a pool of one, where chunks come in batches of
// four, and of eight.
TEST_F(Sealed, SealsChunksUpToIndexTwoToTheThirtyTwoLessOne) {
    std::uint8_t header[64];
    host::buildheader(salt.data(), header);
    cipher.setup(key.data());
    for (const unsigned threads : {1u, 8u}) {
        host::workerpool pool(threads);
        for (const std::uint64_t chunks : {1u, 2u, 6u}) {
            SCOPED_TRACE(std::to_string(chunks) + " chunks, " + std::to_string(threads) + " threads");
            const std::uint64_t first = host::maximumchunks - chunks;
            const bytes plaintext = makerandom(chunks * 65536, static_cast<std::uint32_t>(chunks));
            host::memorysource in(plaintext);
            host::memorysink sealed;
            host::status s = host::sealchunks(cipher, header, sizeof header, in, sealed, pool, {}, first);
            ASSERT_TRUE(s.ok()) << s.message;
            host::memorysource file(sealed.bytes);
            host::memorysink opened;
            s = host::openchunks(cipher, header, sizeof header, file, opened, pool, {}, first);
            EXPECT_TRUE(s.ok()) << s.message;
            EXPECT_TRUE(opened.bytes == plaintext);

            bytes longer = plaintext;
            longer.push_back(1);
            host::memorysource more(longer);
            host::memorysink refused;
            s = host::sealchunks(cipher, header, sizeof header, more, refused, pool, {}, first);
            EXPECT_EQ(s.kind, host::fault::badinput);
            EXPECT_EQ(s.message, toolong);
            EXPECT_LT(refused.bytes.size(), sealed.bytes.size()) << "the last batch is not written";
        }
    }
}

// ---------------------------------------------------------------- version 2

namespace {

// first, first + 1, ..., 32 bytes.
bytes countfrom(std::uint8_t first) {
    bytes out(32);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

const bytes keyb = countfrom(0x80);
const std::string horse = "correct horse battery staple";

host::waysin keyways(std::initializer_list<const std::uint8_t *> keys) {
    host::waysin ways;
    ways.keys = keys;
    return ways;
}

// The passphrase text as one, held for the whole program; text that the
// rules refuse is held as none (an empty one is never held).
const host::passphrase &holdphrase(const std::string &text) {
    static std::map<std::string, std::unique_ptr<host::passphrase>> held;
    std::unique_ptr<host::passphrase> &phrase = held[text];
    if (!phrase) {
        phrase = std::make_unique<host::passphrase>();
        static_cast<void>(phrase->assign(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()));
    }
    return *phrase;
}

host::waysin phraseways(const std::string &phrase, std::uint32_t iterations = 1000) {
    host::waysin ways;
    ways.phrase = &holdphrase(phrase);
    ways.iterations = iterations;
    return ways;
}

class Sealed2 : public Sealed {
protected:
    const bytes first = parsebytes("4b757a6e656368696b207365616c65642d66696c65206578616d706c652e0a");

    bytes seal2(const host::waysin &ways, const bytes &plaintext, std::uint8_t saltfrom, std::uint8_t keyfrom,
                host::workerpool &pool) {
        host::memorysource in(plaintext);
        host::memorysink out;
        const bytes withsalt = countfrom(saltfrom), filekey = countfrom(keyfrom);
        const host::status s = host::sealwithfilekey(cipher, ways, withsalt.data(), filekey.data(), in, out, pool);
        EXPECT_TRUE(s.ok()) << s.message;
        return out.bytes;
    }

    host::status open2(const bytes &file, const host::waysin &ways, host::workerpool &pool, bytes &plaintext) {
        host::memorysource in(file);
        host::memorysink out;
        const host::status s = host::opensealed(cipher, ways, in, out, pool);
        plaintext = out.bytes;
        return s;
    }
};

}  // namespace

TEST_F(Sealed2, SealsAndOpensTheVersionTwoExamplesByteForByte) {
    const bytes third = makecounting(65636);
    for (const unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        host::workerpool pool(threads);
        const bytes four = seal2(phraseways(horse), first, 0x20, 0x40, pool);
        EXPECT_EQ(formatbytes(four), examplefour);
        const bytes five = seal2(keyways({key.data(), keyb.data()}), first, 0xc0, 0xa0, pool);
        EXPECT_EQ(formatbytes(five), examplefive);
        const bytes six = seal2(keyways({key.data(), keyb.data()}), third, 0xc0, 0xa0, pool);
        ASSERT_EQ(six.size(), 65876u);
        EXPECT_EQ(hashsha256(six), "5795436ea9ab6e7a228958a3878ee5f4b54808370edf1b25c6665bb8f555970d");

        bytes opened;
        host::status s = open2(parsebytes(examplefour), phraseways(horse, 0), pool, opened);
        EXPECT_TRUE(s.ok()) << s.message;
        EXPECT_EQ(opened, first);
        for (const host::waysin &ways : {keyways({key.data()}), keyways({keyb.data()}),
                                         keyways({keyb.data(), key.data()}), keyways({salt.data(), keyb.data()})}) {
            s = open2(parsebytes(examplefive), ways, pool, opened);
            EXPECT_TRUE(s.ok()) << s.message;
            EXPECT_EQ(opened, first);
            s = open2(six, ways, pool, opened);
            EXPECT_TRUE(s.ok()) << s.message;
            EXPECT_TRUE(opened == third);
        }
    }
}

// A header of eight stanzas (592 bytes, 37 blocks) is summed in pieces of
// its own when a small file is spread over threads, and with the text's
// first piece when it is not: both give the same bytes, and each pool opens
// what the other sealed.
TEST_F(Sealed2, SealsALongHeaderInPiecesAsInOne) {
    host::workerpool one(1), eight(8);
    std::vector<bytes> keys;
    for (std::uint8_t k = 0; k < 8; ++k) keys.push_back(countfrom(static_cast<std::uint8_t>(0x10 * k)));
    host::waysin ways;
    for (const bytes &k : keys) ways.keys.push_back(k.data());
    for (const std::size_t length : {0u, 1u, 4096u, 65537u}) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        const bytes plaintext = makerandom(length, static_cast<std::uint32_t>(length) + 7);
        const bytes byone = seal2(ways, plaintext, 0x30, 0x50, one), byeight = seal2(ways, plaintext, 0x30, 0x50, eight);
        EXPECT_TRUE(byone == byeight);
        bytes opened;
        host::status s = open2(byone, keyways({keys[5].data()}), eight, opened);
        EXPECT_TRUE(s.ok()) << s.message;
        EXPECT_TRUE(opened == plaintext);
        s = open2(byeight, keyways({keys[2].data()}), one, opened);
        EXPECT_TRUE(s.ok()) << s.message;
        EXPECT_TRUE(opened == plaintext);
    }
}

// One key through the ways in is version 1 as 1.2.0 writes it; a version 1
// file opens with any list of keys that holds its key, first or later,
// never with a passphrase; a version 2 file of one key-file stanza opens
// too.
TEST_F(Sealed2, KeepsVersionOneForOneKeyAndOpensBothVersions) {
    host::workerpool pool(4);
    host::memorysource in(first);
    host::memorysink out;
    ASSERT_TRUE(host::seal(cipher, keyways({key.data()}), in, out, pool).ok());
    ASSERT_EQ(out.bytes.size(), 111u);
    EXPECT_EQ(out.bytes[6], 1);
    bytes opened;
    EXPECT_TRUE(open(out.bytes, pool, opened).ok());
    EXPECT_EQ(opened, first);

    const bytes one = seal(first, pool);
    for (const host::waysin &ways :
         {keyways({key.data()}), keyways({keyb.data(), key.data()}), keyways({key.data(), keyb.data()})}) {
        const host::status s = open2(one, ways, pool, opened);
        EXPECT_TRUE(s.ok()) << s.message;
        EXPECT_EQ(opened, first);
    }
    EXPECT_EQ(open2(one, keyways({keyb.data()}), pool, opened).message, "wrong key, or the header is damaged");
    for (const std::size_t length : {7u, 63u, 111u})
        EXPECT_EQ(open2(bytes(one.begin(), one.begin() + length), phraseways(horse), pool, opened).message,
                  "this file is sealed with a key file");
    EXPECT_TRUE(opened.empty());

    const bytes single = seal2(keyways({keyb.data()}), first, 0x11, 0x22, pool);
    ASSERT_EQ(single.size(), 80u + 64 + 31 + 16);
    const host::status s = open2(single, keyways({keyb.data()}), pool, opened);
    EXPECT_TRUE(s.ok()) << s.message;
    EXPECT_EQ(opened, first);
}

namespace {

// Sets the stack below its caller to one byte value: a function called
// right after finds it in each local it has not yet set, the same bytes in
// every such call, where what ran before would leave others.
[[gnu::noinline]] void paintstack() {
    volatile std::uint8_t area[32 << 10];
    for (std::size_t i = 0; i < sizeof area; ++i) area[i] = 0x5a;
}

}  // namespace

// Fresh salt and file key each time, a file that opens with each of its
// keys, and every refusal of the ways in before a byte is written.
TEST_F(Sealed2, SealsWithFreshKeysAndRefusesWaysInBeforeWriting) {
    host::workerpool pool(2);
    const host::waysin twokeys = keyways({key.data(), keyb.data()});
    bytes files[2];
    for (bytes &file : files) {
        host::memorysource in(first);
        host::memorysink out;
        // Each seal starts on the same stack bytes: a file key not drawn
        // from the generator would be the same in both files.
        paintstack();
        const host::status s = host::seal(cipher, twokeys, in, out, pool);
        ASSERT_TRUE(s.ok()) << s.message;
        file = out.bytes;
        ASSERT_EQ(file.size(), 255u);
        EXPECT_EQ(file[6], 2);
        for (const bytes *k : {&key, &keyb}) {
            bytes opened;
            EXPECT_TRUE(open2(file, keyways({k->data()}), pool, opened).ok());
            EXPECT_EQ(opened, first);
        }
    }
    EXPECT_NE(bytes(files[0].begin() + 16, files[0].begin() + 48), bytes(files[1].begin() + 16, files[1].begin() + 48));
    EXPECT_NE(bytes(files[0].begin() + 64, files[0].begin() + 96), bytes(files[1].begin() + 64, files[1].begin() + 96));
    // The file keys themselves, as the reader unwraps them: a fresh salt
    // wraps even one repeated file key into other bytes.
    bytes filekeys[2];
    for (int i = 0; i < 2; ++i) {
        filekeys[i].assign(32, 0);
        ASSERT_TRUE(host::checkheader2(files[i].data(), files[i].size()));
        const host::waysin ways = keyways({keyb.data()});
        host::wayskeyring ring(ways);
        ASSERT_TRUE(host::unwrapfilekey(cipher, ring, files[i].data(), filekeys[i].data()));
    }
    EXPECT_NE(formatbytes(filekeys[0]), formatbytes(filekeys[1])) << "the file keys";

    std::vector<bytes> many(17);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = countfrom(static_cast<std::uint8_t>(i * 7));
    host::waysin seventeen, both = keyways({key.data(), keyb.data()});
    for (const bytes &k : many) seventeen.keys.push_back(k.data());
    both.phrase = &holdphrase("four");
    const struct {
        host::waysin ways;
        std::string message;
    } refused[] = {
        {host::waysin{}, "no key file and no passphrase given"},
        {seventeen, "a sealed file takes at most 16 key files"},
        {keyways({key.data(), keyb.data(), key.data()}), "the same key is given twice"},
        {both, "a passphrase goes with no key file"},
        {phraseways(horse, 999), "the passphrase iterations must be from 1000 to 4194304"},
        {phraseways(horse, (1u << 22) + 1), "the passphrase iterations must be from 1000 to 4194304"},
        {phraseways(""), "the passphrase is empty"},
    };
    for (const auto &c : refused) {
        host::memorysource in(first);
        host::memorysink out;
        const host::status s = host::seal(cipher, c.ways, in, out, pool);
        EXPECT_EQ(s.kind, host::fault::badinput) << c.message;
        EXPECT_EQ(s.message, c.message);
        EXPECT_TRUE(out.bytes.empty()) << c.message;
    }
}

// The records of a version 2 file are named by their offsets after its
// longer header.
TEST_F(Sealed2, NamesRecordsByTheirOffsetsAfterTheLongerHeader) {
    host::workerpool pool(4);
    const bytes five = parsebytes(examplefive);
    const bytes six = seal2(keyways({key.data(), keyb.data()}), makecounting(65636), 0xc0, 0xa0, pool);
    bytes flipped = five, appended = six, cutafter = six;
    flipped[208] ^= 1;
    appended.push_back(0);
    cutafter.resize(208 + 65552);
    const struct {
        bytes file;
        std::string message;
        std::size_t released;
    } cases[] = {
        {bytes(five.begin(), five.begin() + 208), "the sealed file is cut short after its header (at byte 208)", 0},
        {flipped, "chunk 0 (at byte 208) is damaged", 0},
        {bytes(five.begin(), five.begin() + 208 + 15), "the sealed file is cut short inside chunk 0 (at byte 208)", 0},
        {cutafter, "the sealed file is cut short after chunk 0 (at byte 65760)", 0},
        {appended, "chunk 1 (at byte 65760) is damaged", 65536},  // a short final record made longer
    };
    for (const auto &c : cases) {
        bytes opened;
        const host::status s = open2(c.file, keyways({keyb.data()}), pool, opened);
        EXPECT_EQ(s.kind, host::fault::failedcheck) << c.message;
        EXPECT_EQ(s.message, c.message);
        EXPECT_EQ(opened.size(), c.released) << c.message;
    }
}

// ------------------------------------------------------------ public keys

namespace {

// count bytes first, first + 1, ...
bytes countbytes(std::uint8_t first, std::size_t count) {
    bytes out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

// The identity of d (its top byte cut to 6 bits, below q), held for the
// whole program.
const host::identity &holdidentity(bytes d) {
    d[31] &= 0x3f;
    static std::map<std::string, std::unique_ptr<host::identity>> held;
    std::unique_ptr<host::identity> &one = held[formatbytes(d)];
    if (!one) {
        one = std::make_unique<host::identity>();
        const host::status s = one->assign(d.data());
        if (!s) throw std::invalid_argument("not an identity: " + s.message);
    }
    return *one;
}

class PublicKeys : public Sealed2 {
protected:
    // Example (vii): the identity d = 01..20; e = 11..30 and UKM = 01..08.
    const host::identity &me = holdidentity(countbytes(0x01, 32));
    const host::identity &other = holdidentity(countbytes(0x21, 32));
    const bytes ephemeral = joined(countbytes(0x11, 32), countbytes(0x01, 8));

    static bytes joined(bytes a, const bytes &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    // The public key first, then K_a, as example (vii) gives them.
    host::waysin exampleways() const {
        host::waysin ways;
        ways.recipients = {&me.key()};
        ways.keys = {key.data()};
        ways.order = {host::waykind::identity, host::waykind::keyfile};
        return ways;
    }

    bytes sealfixed(const host::waysin &ways, const bytes &plaintext, host::workerpool &pool) {
        host::memorysource in(plaintext);
        host::memorysink out;
        const bytes withsalt = countfrom(0x60), filekey = countfrom(0xe0);
        host::sealrandom fixed;
        fixed.salt = withsalt.data();
        fixed.filekey = filekey.data();
        fixed.ephemerals = ephemeral.data();
        const host::status s = host::sealwithrandom(cipher, ways, fixed, in, out, pool);
        EXPECT_TRUE(s.ok()) << s.message;
        return out.bytes;
    }

    static host::waysin identityways(std::initializer_list<const host::identity *> identities) {
        host::waysin ways;
        ways.identities = identities;
        return ways;
    }
};

}  // namespace

TEST_F(PublicKeys, SealsAndOpensExamplesSevenAndEightByteForByte) {
    EXPECT_EQ(host::formatpublickey(me.key()), examplesevenpublickey);
    const bytes third = makecounting(65636);
    host::workerpool pool(4);
    const bytes seven = sealfixed(exampleways(), first, pool);
    EXPECT_EQ(formatbytes(seven), exampleseven);
    EXPECT_EQ(seven.size(), 319u);
    const bytes eight = sealfixed(exampleways(), third, pool);
    ASSERT_EQ(eight.size(), 65940u);
    EXPECT_EQ(hashsha256(eight), "6d9cae0c5ba5ebdb0a8252253d605a72d2b40b8c3fb259a8c170ed24ae1cfdf9");

    host::waysin both = identityways({&me});
    both.keys = {key.data()};
    for (const host::waysin &ways : {identityways({&me}), keyways({key.data()}), identityways({&other, &me}), both}) {
        bytes opened;
        host::status s = open2(parsebytes(exampleseven), ways, pool, opened);
        EXPECT_TRUE(s.ok()) << s.message;
        EXPECT_EQ(opened, first);
        s = open2(eight, ways, pool, opened);
        EXPECT_TRUE(s.ok()) << s.message;
        EXPECT_TRUE(opened == third);
    }
}

// What a reader says for each way in that does not open a file, and for
// the kinds of way in that the file's stanzas do not take.
TEST_F(PublicKeys, RefusesWaysInThatDoNotOpenWithTheirLines) {
    host::workerpool pool(2);
    const bytes seven = parsebytes(exampleseven);
    host::waysin onlyme;
    onlyme.recipients = {&me.key()};
    const bytes publiconly = sealfixed(onlyme, first, pool);
    host::waysin otherandkeyb = identityways({&other});
    otherandkeyb.keys = {keyb.data()};
    const struct {
        const bytes *file;
        host::waysin ways;
        std::string message;
    } cases[] = {
        {&seven, identityways({&other}), "no identity given opens this file, or the header is damaged"},
        {&seven, keyways({keyb.data()}), "wrong key, or the header is damaged"},
        {&seven, otherandkeyb, "no key or identity given opens this file, or the header is damaged"},
        {&seven, phraseways(horse), "this file is sealed with key files or to public keys"},
        {&publiconly, keyways({key.data()}), "this file is sealed to public keys only: give an identity"},
        {&publiconly, identityways({&other}), "no identity given opens this file, or the header is damaged"},
    };
    for (const auto &c : cases) {
        bytes opened;
        const host::status s = open2(*c.file, c.ways, pool, opened);
        EXPECT_EQ(s.kind, host::fault::failedcheck) << c.message;
        EXPECT_EQ(s.message, c.message);
        EXPECT_TRUE(opened.empty()) << c.message;
    }
    const bytes four = parsebytes(examplefour), five = parsebytes(examplefive);
    const struct {
        const bytes *file;
        std::string message;
    } kinds[] = {
        {&four, "this file is sealed with a passphrase"},
        {&five, "this file is not sealed to a public key"},
    };
    for (const auto &c : kinds) {
        bytes opened;
        EXPECT_EQ(open2(*c.file, identityways({&me}), pool, opened).message, c.message);
    }
    bytes opened;
    EXPECT_EQ(open2(seal(first, pool), identityways({&me}), pool, opened).message,
              "this file is not sealed to a public key");
    // In place of E, points that a reader without the point check would take.
    for (const char *point : {"58910cfdd528286f9fa92313b20cebe89555289723f5b327b10ddd07a7f8722a"
                              "18269fe470df7e0e367d0e486d41bdda1d8d77bfb49759c3a4fa09d8236e771d",
                              "77592f8c11c5e7acc09d6af3d1805dbc5393c3955d5ab43875003505c6807f7f"
                              "caee715bcbb048f9bd26c0258a7de7ca0446b53ee7f0e255a0fe60f0ad7d8181",
                              "aa4aa1e7dc7530a67ec42a195cfe448758d978d4444b978e15ff95f573fe0001"
                              "0000000000000000000000000000000000000000000000000000000000000000"}) {
        bytes file = seven;
        const bytes e = parsebytes(point);
        std::copy(e.begin(), e.end(), file.begin() + 64);
        EXPECT_EQ(open2(file, identityways({&me}), pool, opened).message, "unsupported sealed-file parameters");
    }
    // A reserved byte of the stanza set, a UKM of 0.
    for (const auto &[at, value] : {std::pair<std::size_t, std::uint8_t>{49, 1}, {55, 0x80}}) {
        bytes file = seven;
        file[at] = value;
        EXPECT_EQ(open2(file, identityways({&me}), pool, opened).message, "unsupported sealed-file parameters") << at;
    }
    bytes zeroukm = seven;
    std::fill(zeroukm.begin() + 56, zeroukm.begin() + 64, 0);
    EXPECT_EQ(open2(zeroukm, identityways({&me}), pool, opened).message, "unsupported sealed-file parameters");
}

// 1 to 16 stanzas, key files and public keys in a mix that changes with
// the count, each fresh; every holder opens the file alone, and an
// identity the file was not sealed to does not.
TEST_F(PublicKeys, RoundTripsEveryMixOfOneToSixteenStanzas) {
    host::workerpool pool(4);
    std::vector<bytes> keys;
    std::vector<const host::identity *> identities;
    for (std::uint8_t i = 0; i < 16; ++i) {
        keys.push_back(countfrom(static_cast<std::uint8_t>(0x40 + 9 * i)));
        identities.push_back(&holdidentity(countbytes(static_cast<std::uint8_t>(0x50 + 11 * i), 32)));
    }
    const bytes plaintext = makerandom(70000, 5);
    for (std::size_t n = 1; n <= 16; ++n) {
        SCOPED_TRACE(std::to_string(n) + " stanzas");
        host::waysin ways;
        std::vector<host::waysin> holders;
        for (std::size_t j = 0; j < n; ++j) {
            const bool publickey = ((n * 7 + j * 3) % 5) < 3;
            ways.order.push_back(publickey ? host::waykind::identity : host::waykind::keyfile);
            if (publickey) {
                ways.recipients.push_back(&identities[j]->key());
                holders.push_back(identityways({identities[j]}));
            } else {
                ways.keys.push_back(keys[j].data());
                holders.push_back(keyways({keys[j].data()}));
            }
        }
        host::memorysource in(plaintext);
        host::memorysink out;
        const host::status s = host::seal(cipher, ways, in, out, pool);
        ASSERT_TRUE(s.ok()) << s.message;
        const bytes &file = out.bytes;
        if (n == 1 && ways.keys.size() == 1) {
            EXPECT_EQ(file[6], 1) << "one key file alone is version 1";
        } else {
            EXPECT_EQ(file[6], 2);
            EXPECT_EQ(file[8], n);
            std::size_t at = 48;
            for (std::size_t j = 0; j < n; ++j) {
                EXPECT_EQ(file[at], ways.order[j] == host::waykind::identity ? 3 : 1) << "stanza " << j;
                at += file[at] == 3 ? 128 : 64;
            }
        }
        for (const host::waysin &holder : holders) {
            bytes opened;
            const host::status o = open2(file, holder, pool, opened);
            EXPECT_TRUE(o.ok()) << o.message;
            EXPECT_TRUE(opened == plaintext);
        }
        if (!ways.recipients.empty()) {
            bytes opened;
            EXPECT_EQ(open2(file, identityways({&other}), pool, opened).message,
                      "no identity given opens this file, or the header is damaged");
        }
    }
}

// Two seals to one public key share no E, no UKM, no wrap; what a writer
// refuses, before anything is written.
TEST_F(PublicKeys, SealsWithFreshEphemeralsAndRefusesBadRecipients) {
    host::workerpool pool(2);
    host::waysin ways;
    ways.recipients = {&me.key(), &other.key()};
    bytes files[2];
    for (bytes &file : files) {
        host::memorysource in(first);
        host::memorysink out;
        paintstack();
        ASSERT_TRUE(host::seal(cipher, ways, in, out, pool).ok());
        file = out.bytes;
        ASSERT_EQ(file.size(), 80u + 2 * 128 + 31 + 16);
    }
    for (std::size_t at : {56u, 64u, 184u, 192u})  // each stanza's UKM and E
        EXPECT_NE(formatbytes(files[0].data() + at, 8), formatbytes(files[1].data() + at, 8)) << at;

    host::publickey offcurve = me.key();
    offcurve.bytes[0] ^= 1;
    std::vector<bytes> ninekeys;
    for (std::uint8_t i = 0; i < 9; ++i) ninekeys.push_back(countfrom(static_cast<std::uint8_t>(i * 13)));
    host::waysin twice, seventeen, offcurveways, misordered;
    twice.recipients = {&me.key(), &other.key(), &me.key()};
    for (const bytes &k : ninekeys) seventeen.keys.push_back(k.data());
    for (std::uint8_t i = 0; i < 8; ++i)
        seventeen.recipients.push_back(&holdidentity(countbytes(static_cast<std::uint8_t>(0x90 + i), 32)).key());
    offcurveways.recipients = {&offcurve};
    misordered = exampleways();
    misordered.order = {host::waykind::identity, host::waykind::identity};
    const struct {
        host::waysin ways;
        std::string message;
    } refused[] = {
        {twice, "the same public key is given twice"},
        {seventeen, "a sealed file takes at most 16 key files and public keys"},
        {offcurveways, "not a valid public key"},
        {misordered, "the order of the stanzas does not match the key files and public keys given"},
    };
    for (const auto &c : refused) {
        host::memorysource in(first);
        host::memorysink out;
        const host::status s = host::seal(cipher, c.ways, in, out, pool);
        EXPECT_EQ(s.kind, host::fault::badinput) << c.message;
        EXPECT_EQ(s.message, c.message);
        EXPECT_TRUE(out.bytes.empty()) << c.message;
    }
    // An e or a UKM given out of range: e = 0, e = q, a UKM of 0.
    host::waysin one;
    one.recipients = {&me.key()};
    const bytes q = parsebytes("670c366c55af15c135667bc8dfcdd80f00000000000000000000000000000040");
    for (const bytes &fixedephemeral : {joined(bytes(32, 0), countbytes(1, 8)), joined(q, countbytes(1, 8)),
                                         joined(countbytes(0x11, 32), bytes(8, 0))}) {
        host::memorysource in(first);
        host::memorysink out;
        const bytes withsalt = countfrom(0x60), filekey = countfrom(0xe0);
        host::sealrandom fixed;
        fixed.salt = withsalt.data();
        fixed.filekey = filekey.data();
        fixed.ephemerals = fixedephemeral.data();
        const host::status s = host::sealwithrandom(cipher, one, fixed, in, out, pool);
        EXPECT_EQ(s.message, "an ephemeral scalar or a UKM given is out of range");
        EXPECT_TRUE(out.bytes.empty());
    }
}
