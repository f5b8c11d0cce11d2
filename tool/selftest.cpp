// selftest: the module against the standard's examples, through its
// exports and through the library's modes, and random round trips; one
// line per check, exit 1 if any fails.
#include <cstring>

#include "hostlib/module/example.h"
#include "tool/commands.h"
#include "tool/messages.h"

namespace kuznechik::tool {

namespace {

std::vector<std::uint8_t> fromhex(const char *text) {
    std::vector<std::uint8_t> bytes(std::strlen(text) / 2);
    if (!host::parsehex(text, bytes.data(), bytes.size())) bytes.assign(bytes.size(), 0);
    return bytes;
}

std::string tohex(const std::uint8_t *bytes, std::size_t length) { return host::formathex(bytes, length); }

// The checks so far, each printed as it is made.
struct tally {
    textoutput &out;
    int passed = 0;
    int failed = 0;
    void check(bool ok, const std::string &what) {
        out.print((ok ? "ok   " : "FAIL ") + what + "\n");
        ++(ok ? passed : failed);
    }
};

// What the module says of itself: the name, read once more into a buffer
// far larger than the name, must end in its zero with nothing written
// after it.
host::status checkqueries(loadedmodule &m, tally &t) {
    std::vector<char> buffer(2 * host::namecapacity, '#');
    bool returned = false;
    if (host::status s = m.process.writename(buffer.data(), buffer.size(), returned); !s) return s;
    t.check(m.name == "Kuznechik" && returned && std::memcmp(buffer.data(), "Kuznechik", 10) == 0 && buffer[10] == '#',
            "getciphername writes \"Kuznechik\" and its zero byte, nothing more");
    t.check(m.process.blockbits() == 128, "getblocksize is 128 bits");
    t.check(m.process.keybits() == 256, "getkeysize is 256 bits");
    return {};
}

// The standard's example both ways, and once more at an odd address with
// the neighbouring bytes watched.
host::status checkexample(host::moduleprocess &m, tally &t) {
    const std::vector<std::uint8_t> key = fromhex(example::key);
    const std::vector<std::uint8_t> plaintext = fromhex(example::plaintext);
    const std::vector<std::uint8_t> ciphertext = fromhex(example::ciphertext);
    std::uint8_t buffer[16];
    std::memcpy(buffer, plaintext.data(), 16);
    if (host::status s = m.setup(key.data()); !s) return s;
    if (host::status s = m.crypt(true, buffer, 1); !s) return s;
    t.check(
        std::memcmp(buffer, ciphertext.data(), 16) == 0,
        std::string("the standard's example encrypts to ") + example::ciphertext + " (got " + tohex(buffer, 16) + ")");
    if (host::status s = m.crypt(false, buffer, 1); !s) return s;
    t.check(std::memcmp(buffer, plaintext.data(), 16) == 0,
            std::string("its ciphertext decrypts to ") + example::plaintext + " (got " + tohex(buffer, 16) + ")");
    std::uint8_t memory[33];
    std::memset(memory, 0x5A, sizeof memory);
    std::memcpy(memory + 1, plaintext.data(), 16);
    if (host::status s = m.cryptwithin(true, memory, sizeof memory, 1); !s) return s;
    bool untouched = memory[0] == 0x5A;
    for (int i = 17; i < 33; ++i) untouched = untouched && memory[i] == 0x5A;
    t.check(std::memcmp(memory + 1, ciphertext.data(), 16) == 0 && untouched,
            "the example at an odd address, neighbouring bytes untouched");
    return {};
}

// Random keys and blocks: decrypt undoes crypt, crypt changes every block,
// and setup with the example key afterwards replaces the random keys.
host::status checkrandom(host::moduleprocess &m, tally &t) {
    // Keys and blocks from the system's generator, the one source of
    // randomness of the library and the tool.
    std::vector<std::uint8_t> random(10 * (32 + 100 * 16));
    if (!host::randombytes(random.data(), random.size())) {
        t.check(false, "1000 random blocks under 10 random keys: the system gives no random bytes");
        return {};
    }
    const std::uint8_t *next = random.data();
    int mismatches = 0;
    int unchanged = 0;
    std::vector<std::uint8_t> buffer(100 * 16);
    host::status s;
    for (int k = 0; k < 10 && s; ++k, next += 32 + 100 * 16) {
        s = m.setup(next);  // 32 bytes of key, then 100 blocks
        const std::uint8_t *blocks = next + 32;
        std::memcpy(buffer.data(), blocks, buffer.size());
        if (s) s = m.crypt(true, buffer.data(), 100);
        for (int i = 0; i < 100; ++i) unchanged += std::memcmp(&buffer[16 * i], blocks + 16 * i, 16) == 0;
        if (s) s = m.crypt(false, buffer.data(), 100);
        for (int i = 0; i < 100; ++i) mismatches += std::memcmp(&buffer[16 * i], blocks + 16 * i, 16) != 0;
    }
    host::wipe(random.data(), random.size());
    host::wipe(buffer.data(), buffer.size());
    if (!s) return s;
    t.check(mismatches == 0 && unchanged == 0, "1000 random blocks under 10 random keys: decrypt restores each (" +
                                                   std::to_string(mismatches) + " not restored, " +
                                                   std::to_string(unchanged) + " unchanged by crypt)");
    const std::vector<std::uint8_t> key = fromhex(example::key);
    std::vector<std::uint8_t> block = fromhex(example::plaintext);
    if (s) s = m.setup(key.data());
    if (s) s = m.crypt(true, block.data(), 1);
    t.check(tohex(block.data(), 16) == example::ciphertext,
            "setup with the example key again replaces the random keys");
    return s;
}

// One mode one way over the whole of in, without padding.
std::vector<std::uint8_t> runmode(const host::blockcipher &cipher, host::mode md, bool encrypting,
                                  const std::vector<std::uint8_t> &in, host::workerpool &pool) {
    host::modejob job;
    job.m = md;
    job.encrypting = encrypting;
    job.padding = false;
    if (md != host::mode::ecb) job.iv = fromhex(md == host::mode::ctr ? example::modes::ctriv : example::modes::iv);
    host::memorysource source(in);
    host::memorysink sink;
    if (!host::transformstream(cipher, job, source, sink, pool)) return {};
    return sink.bytes;
}

// The standard's example of every mode both ways, and of the MAC, through
// the library's modes on the module.
host::status checkmodes(host::moduleprocess &m, tally &t) {
    const host::blockcipher cipher = m.cipher();
    const std::vector<std::uint8_t> key = fromhex(example::key);
    if (host::status s = m.setup(key.data()); !s) return s;
    const std::vector<std::uint8_t> plain = fromhex(example::modes::message);
    host::workerpool pool(1);
    for (const auto &expected : example::modes::ciphertexts) {
        host::mode md = host::mode::ecb;
        host::parsemode(expected.mode, md);
        const std::vector<std::uint8_t> encrypted = runmode(cipher, md, true, plain, pool);
        const std::vector<std::uint8_t> back = runmode(cipher, md, false, encrypted, pool);
        t.check(tohex(encrypted.data(), encrypted.size()) == expected.text && back == plain,
                std::string("the standard's ") + expected.mode + " example, both ways");
    }
    host::memorysource source(plain);
    std::vector<std::uint8_t> mac;
    const bool computed = host::computemac(cipher, source, 64, mac).ok();
    const std::vector<std::uint8_t> expectedmac = fromhex(example::modes::mac64);
    t.check(computed && mac.size() == expectedmac.size() &&
                host::equalconstanttime(mac.data(), expectedmac.data(), mac.size()),
            std::string("the standard's MAC example is ") + example::modes::mac64);
    return host::checkcipher(cipher);
}

class selftestcommand final : public command {
public:
    const char *name() const override { return "selftest"; }
    const char *summary() const override {
        return "The standard's examples and random round trips, one line per check; exit 1 on a failure";
    }
    const char *usage() const override { return ""; }
    void define(CLI::App &) override {}
    host::status check() override { return {}; }

    int run(loadedmodule *m) override {
        textoutput out;
        tally t{out};
        host::status s = checkqueries(*m, t);
        if (s) s = checkexample(m->process, t);
        if (s) s = checkrandom(m->process, t);
        if (s) s = checkmodes(m->process, t);
        if (const int code = report(s); code != success) return code;
        out.print("selftest: " + std::to_string(t.passed) + " passed, " + std::to_string(t.failed) + " failed\n");
        if (const int code = report(out.finish()); code != success) return code;
        return t.failed == 0 ? success : failedcheck;
    }
};

}  // namespace

std::unique_ptr<command> makeselftestcommand() { return std::make_unique<selftestcommand>(); }

}  // namespace kuznechik::tool
