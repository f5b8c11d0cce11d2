#include "host/commands.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hostlib/example.h"
#include "host/files.h"
#include "host/hex.h"
#include "host/keyfile.h"
#include "host/modes.h"
#include "host/platform.h"
#include "host/progress.h"
#include "host/threads.h"

namespace host {

namespace {

// Streams go through memory this many bytes at a time, in two chunks of
// which each has a buffer in and a buffer out: 4 MiB in all.
constexpr std::size_t chunksize = 1 << 20;

std::string tohex(const unsigned char *bytes, std::size_t length) {
    std::string text(2 * length + 1, '\0');
    hex::format(bytes, length, text.data());
    text.resize(2 * length);
    return text;
}

std::vector<std::uint8_t> fromhex(const char *text) {
    std::vector<std::uint8_t> bytes(std::strlen(text) / 2);
    if (!hex::parse(text, bytes.data(), bytes.size()))
        bytes.assign(bytes.size(), 0);  // the built-in values are well formed
    return bytes;
}

int fail(int code, const std::string &message) {
    printerror(message);
    return code;
}

// Reads the key file and installs the key in the module; the tool's copy
// is wiped once setup has returned.
bool installkey(const module &m, const std::string &keyfile, std::string &error) {
    std::uint8_t key[32];
    if (!readkeyfile(keyfile, key, error)) return false;
    m.setup(key);
    wipe(key, sizeof key);
    return true;
}

unsigned threadcount(const arguments &a) { return a.threads != 0 ? a.threads : processors(); }

struct tally {
    int passed = 0;
    int failed = 0;
    void check(bool ok, const std::string &what) {
        std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
        ++(ok ? passed : failed);
    }
};

// The modes of GOST R 34.13-2015 through the tool's own code on the module:
// the standard's example of each mode both ways, and its MAC.
void checkmodes(const module &m, tally &t) {
    const std::vector<std::uint8_t> key = fromhex(example::key);
    m.setup(key.data());
    const blockcipher cipher{m.crypt, m.decrypt};
    const std::vector<std::uint8_t> plain = fromhex(example::modes::message);
    for (const auto &expected : example::modes::ciphertexts) {
        mode md = mode::ecb;
        parsemode(expected.mode, md);
        const std::vector<std::uint8_t> iv =
            md == mode::ecb ? std::vector<std::uint8_t>{}
                            : fromhex(md == mode::ctr ? example::modes::ctriv : example::modes::iv);
        std::vector<std::uint8_t> cipherbytes(plain.size());
        std::vector<std::uint8_t> back(plain.size());
        modestream(cipher, md, true, iv, 1).transform(plain.data(), cipherbytes.data(), plain.size());
        modestream(cipher, md, false, iv, 1).transform(cipherbytes.data(), back.data(), back.size());
        t.check(tohex(cipherbytes.data(), cipherbytes.size()) == expected.text && back == plain,
                std::string("the standard's ") + expected.mode + " example, both ways");
    }
    macstream mac(cipher);
    mac.update(plain.data(), plain.size());
    const std::vector<std::uint8_t> tag = mac.finish(64);
    t.check(tohex(tag.data(), tag.size()) == example::modes::mac64,
            std::string("the standard's MAC example is ") + example::modes::mac64);
}

}  // namespace

int runinfo(const module &m) {
    const moduleinfo info = querymodule(m);
    std::printf("name: %s\nblock size: %d bits\nkey size: %d bits\n", info.name.c_str(),
                static_cast<int>(info.blocksize), static_cast<int>(info.keysize));
    return success;
}

int runselftest(const module &m) {
    tally t;
    char name[16];
    std::memset(name, '#', sizeof name);
    const bool namereturned = m.getciphername(name) == name;
    t.check(namereturned && std::memcmp(name, "Kuznechik", 10) == 0 && name[10] == '#',
            "getciphername writes \"Kuznechik\" and its zero byte, nothing more");
    t.check(m.getblocksize() == 128, "getblocksize is 128 bits");
    t.check(m.getkeysize() == 256, "getkeysize is 256 bits");

    const std::vector<std::uint8_t> key = fromhex(example::key);
    const std::vector<std::uint8_t> plaintext = fromhex(example::plaintext);
    const std::vector<std::uint8_t> ciphertext = fromhex(example::ciphertext);

    unsigned char buffer[16];
    std::memcpy(buffer, plaintext.data(), 16);
    m.setup(key.data());
    m.crypt(buffer);
    t.check(
        std::memcmp(buffer, ciphertext.data(), 16) == 0,
        std::string("the standard's example encrypts to ") + example::ciphertext + " (got " + tohex(buffer, 16) + ")");
    m.decrypt(buffer);
    t.check(std::memcmp(buffer, plaintext.data(), 16) == 0,
            std::string("its ciphertext decrypts to ") + example::plaintext + " (got " + tohex(buffer, 16) + ")");

    // The example again, from a buffer at an odd address.
    unsigned char memory[33];
    std::memset(memory, 0x5A, sizeof memory);
    std::memcpy(memory + 1, plaintext.data(), 16);
    m.crypt(memory + 1);
    bool untouched = memory[0] == 0x5A;
    for (int i = 17; i < 33; ++i) untouched = untouched && memory[i] == 0x5A;
    t.check(std::memcmp(memory + 1, ciphertext.data(), 16) == 0 && untouched,
            "the example at an odd address, neighbouring bytes untouched");

    // Random keys and blocks: decrypt undoes crypt, and a new key replaces the old.
    std::random_device device;
    const unsigned seed = device();
    std::mt19937 random(seed);
    int mismatches = 0;
    int unchanged = 0;
    for (int k = 0; k < 10; ++k) {
        unsigned char randomkey[32];
        for (auto &b : randomkey) b = static_cast<unsigned char>(random());
        m.setup(randomkey);
        for (int i = 0; i < 100; ++i) {
            unsigned char block[16];
            for (auto &b : block) b = static_cast<unsigned char>(random());
            std::memcpy(buffer, block, 16);
            m.crypt(buffer);
            if (std::memcmp(buffer, block, 16) == 0) ++unchanged;
            m.decrypt(buffer);
            if (std::memcmp(buffer, block, 16) != 0) ++mismatches;
        }
    }
    t.check(mismatches == 0 && unchanged == 0, "1000 random blocks under 10 random keys: decrypt restores each (" +
                                                   std::to_string(mismatches) + " not restored, " +
                                                   std::to_string(unchanged) + " unchanged by crypt; seed " +
                                                   std::to_string(seed) + ")");
    m.setup(key.data());
    std::memcpy(buffer, plaintext.data(), 16);
    m.crypt(buffer);
    t.check(std::memcmp(buffer, ciphertext.data(), 16) == 0,
            "setup with the example key again replaces the random keys");

    checkmodes(m, t);

    std::printf("selftest: %d passed, %d failed\n", t.passed, t.failed);
    return t.failed == 0 ? success : failedcheck;
}

int runblockform(const module &m, const arguments &a) {
    std::string error;
    if (!checksizes(m, error)) return fail(badinput, error);
    m.setup(a.key);
    for (const auto &block : a.blocks) {
        unsigned char buffer[16];
        std::memcpy(buffer, block.data(), 16);
        (a.what == command::encrypt ? m.crypt : m.decrypt)(buffer);
        std::printf("%s\n", tohex(buffer, 16).c_str());
    }
    return success;
}

namespace {

// One chunk of a stream on its way through the tool: read into in,
// transformed into out, then written.
struct chunk {
    std::vector<std::uint8_t> in = std::vector<std::uint8_t>(chunksize);
    // Room for a block held back from the chunk before, and for padding.
    std::vector<std::uint8_t> out = std::vector<std::uint8_t>(chunksize + 32);
    std::size_t got = 0;     // bytes read into in
    bool last = false;       // fewer than chunksize: the end of the input
    std::size_t length = 0;  // bytes of out to write
    ~chunk() { wipe(out.data(), out.size()); }
};

// One mode in one direction over the chunks of a stream, in order, with
// the padding of ECB and CBC: on encryption every message gains padding
// procedure 2; on decryption the last plaintext block waits until the end
// of the input is known, and its padding is checked and removed.
class chunkedstream {
public:
    chunkedstream(const module &m, const arguments &a)
        : stream(blockcipher{m.crypt, m.decrypt}, a.mode, a.what == command::encrypt, a.iv, threadcount(a)),
          encrypting(a.what == command::encrypt),
          whole(needswholeblocks(a.mode)),
          padding(a.padding),
          holdback(whole && !encrypting && a.padding) {}
    ~chunkedstream() { wipe(held, sizeof held); }

    // Transforms c into c.out and c.length; on bad input returns the exit
    // code and sets error.
    int process(chunk &c, std::string &error) {
        total += c.got;
        std::size_t offset = 0;
        if (holding) {
            std::memcpy(c.out.data(), held, 16);
            offset = 16;
        }
        std::size_t length = c.got;
        if (whole) {
            const std::size_t tail = c.got % 16;
            length -= tail;
            stream.transform(c.in.data(), c.out.data() + offset, length);
            if (c.last && encrypting && padding) {
                std::uint8_t padded[16];
                pad(c.in.data() + length, tail, padded);
                stream.transform(padded, c.out.data() + offset + length, 16);
                length += 16;
            } else if (c.last && tail != 0) {
                error = holdback ? "bad padding: the input is " + std::to_string(total) +
                                       " bytes, not a whole number of 16-byte blocks"
                                 : "with --padding none the input must be whole 16-byte blocks; it is " +
                                       std::to_string(total) + " bytes";
                return holdback ? failedcheck : badinput;
            }
        } else {
            stream.transform(c.in.data(), c.out.data() + offset, length);
        }
        length += offset;
        if (holdback) {
            holding = length >= 16;
            if (holding) {
                length -= 16;
                std::memcpy(held, c.out.data() + length, 16);
            }
            if (c.last) {
                std::size_t kept = 0;
                if (!holding) {
                    error = "bad padding: the input is empty; a padded message has at least one block";
                    return failedcheck;
                }
                if (!unpad(held, kept)) {
                    error =
                        "bad padding: the last block does not end in 80 and 0 to 15 zero bytes (a wrong key, IV "
                        "or mode, or damaged data)";
                    return failedcheck;
                }
                std::memcpy(c.out.data() + length, held, kept);
                length += kept;
            }
        }
        c.length = length;
        return success;
    }

private:
    modestream stream;
    const bool encrypting;
    const bool whole;
    const bool padding;
    const bool holdback;
    std::uint8_t held[16] = {};
    bool holding = false;
    unsigned long long total = 0;
};

}  // namespace

// How the commands that run the cipher over data begin: the module's sizes
// checked, the key installed, the input opened. Returns success, or the
// exit code once it has said why.
int begin(const module &m, const arguments &a, inputfile &input) {
    std::string error;
    if (!checksizes(m, error)) return fail(badinput, error);
    if (!installkey(m, a.keyfile, error)) return fail(badinput, error);
    if (!input.open(a.in, error)) return fail(systemerror, error);
    return success;
}

int runstream(const module &m, const arguments &a) {
    inputfile input;
    if (const int code = begin(m, a, input); code != success) return code;
    std::string error;
    outputfile output;
    if (!output.open(a.out, input, error)) return fail(output.namesinput() ? badinput : systemerror, error);

    chunkedstream stream(m, a);
    progress shown(input.size(), !a.quiet && stderristerminal());
    const auto readinto = [&](chunk &c, std::string &reason) {
        if (!input.read(c.in.data(), chunksize, c.got, reason)) return false;
        c.last = c.got < chunksize;
        return true;
    };
    // Two chunks in turn: while the threads transform one, the output of
    // the one before is written and the next one is read.
    chunk chunks[2];
    chunk *current = &chunks[0];
    chunk *other = &chunks[1];
    bool writeother = false;
    if (!readinto(*current, error)) return fail(systemerror, error);
    for (;;) {
        int code = success;
        std::string ioerror;
        bool iofailed = false;
        runparallel(2, [&](unsigned task) {
            if (task == 0) {
                code = stream.process(*current, error);
                return;
            }
            iofailed = (writeother && !output.write(other->out.data(), other->length, ioerror)) ||
                       (!current->last && !readinto(*other, ioerror));
        });
        if (iofailed) return fail(systemerror, ioerror);
        if (code != success) return fail(code, error);
        shown.advance(current->got);
        if (current->last) break;
        writeother = true;
        std::swap(current, other);
    }
    if (!output.write(current->out.data(), current->length, error)) return fail(systemerror, error);
    shown.finish();
    if (!output.commit(error)) return fail(systemerror, error);
    return success;
}

int runmac(const module &m, const arguments &a) {
    inputfile input;
    if (const int code = begin(m, a, input); code != success) return code;
    std::string error;
    macstream mac(blockcipher{m.crypt, m.decrypt});
    progress shown(input.size(), !a.quiet && stderristerminal());
    std::vector<std::uint8_t> in(chunksize);
    for (;;) {
        std::size_t got = 0;
        if (!input.read(in.data(), chunksize, got, error)) return fail(systemerror, error);
        mac.update(in.data(), got);
        shown.advance(got);
        if (got < chunksize) break;
    }
    shown.finish();
    const std::vector<std::uint8_t> tag = mac.finish(a.macbits);
    if (!a.checking) {
        std::printf("%s\n", tohex(tag.data(), tag.size()).c_str());
        return success;
    }
    // Every byte compared, whatever the first difference: the time does not
    // tell how much of a forged MAC was right.
    unsigned difference = 0;
    for (std::size_t i = 0; i < tag.size(); ++i) difference |= tag[i] ^ a.check[i];
    if (difference != 0) return fail(failedcheck, "the MAC does not match");
    std::printf("ok\n");
    return success;
}

// --- bench ---

namespace {

using clock = std::chrono::steady_clock;

double elapsed(clock::time_point since) { return std::chrono::duration<double>(clock::now() - since).count(); }

// Blocks per second of fn over threads threads together, each calling it on
// its own buffer until the time is up, in batches so the clock is read
// rarely. Sets complete to false when the system refused a thread.
double blockrate(blockfunction fn, unsigned threads, double seconds, bool &complete) {
    std::vector<unsigned long long> calls(threads, 0);
    const auto start = clock::now();
    const unsigned started = runparallel(threads, [&](unsigned t) {
        unsigned char buffer[16] = {static_cast<unsigned char>(t)};
        const auto begin = clock::now();
        unsigned long long count = 0;
        do {
            for (int i = 0; i < 1000; ++i) fn(buffer);
            count += 1000;
        } while (elapsed(begin) < seconds);
        calls[t] = count;
    });
    const double wall = elapsed(start);
    if (started < threads) complete = false;
    unsigned long long total = 0;
    for (unsigned long long c : calls) total += c;
    return static_cast<double>(total) / wall;
}

double setuprate(const module &m, double seconds) {
    const std::vector<std::uint8_t> key = fromhex(example::key);
    const auto start = clock::now();
    unsigned long long calls = 0;
    do {
        for (int i = 0; i < 100; ++i) m.setup(key.data());
        calls += 100;
    } while (elapsed(start) < seconds);
    return static_cast<double>(calls) / elapsed(start);
}

void report(const char *what, unsigned threads, double rate, double single) {
    std::printf("%-8s %3u thread%s %12.0f blocks/s %8.2f MB/s", what, threads, threads == 1 ? " " : "s", rate,
                rate * 16 / 1e6);
    if (threads > 1) std::printf("  %.2f x one thread", rate / single);
    std::printf("\n");
}

// MB/s of one direction of a mode over the buffer, on threads threads.
double moderate(const module &m, mode md, bool encrypting, unsigned threads, std::vector<std::uint8_t> &buffer,
                std::vector<std::uint8_t> &out) {
    const std::vector<std::uint8_t> iv(md == mode::ctr ? 8 : md == mode::ecb ? 0 : 16, 0x24);
    modestream stream(blockcipher{m.crypt, m.decrypt}, md, encrypting, iv, threads);
    const auto start = clock::now();
    stream.transform(buffer.data(), out.data(), buffer.size());
    return static_cast<double>(buffer.size()) / elapsed(start) / 1e6;
}

}  // namespace

int runbench(const module &m, const arguments &a) {
    std::string error;
    if (!checksizes(m, error)) return fail(badinput, error);
    const unsigned threads = threadcount(a);
    const std::vector<std::uint8_t> key = fromhex(example::key);
    m.setup(key.data());
    bool complete = true;
    const double crypt1 = blockrate(m.crypt, 1, a.seconds, complete);
    const double decrypt1 = blockrate(m.decrypt, 1, a.seconds, complete);
    report("crypt", 1, crypt1, crypt1);
    report("decrypt", 1, decrypt1, decrypt1);
    if (threads > 1) {
        const double cryptn = blockrate(m.crypt, threads, a.seconds, complete);
        const double decryptn = blockrate(m.decrypt, threads, a.seconds, complete);
        if (!complete)
            return fail(systemerror, "the system refused some of the " + std::to_string(threads) + " threads");
        report("crypt", threads, cryptn, crypt1);
        report("decrypt", threads, decryptn, decrypt1);
    }
    std::printf("%-8s %3u thread  %12.0f setups/s\n", "setup", 1u, setuprate(m, a.seconds));

    // The modes over a buffer in memory, one pass each.
    std::vector<std::uint8_t> buffer(std::size_t{a.megabytes} << 20, 0x5C);
    std::vector<std::uint8_t> out(buffer.size());
    std::printf("modes over %u MiB:\n", a.megabytes);
    for (mode md : {mode::ecb, mode::cbc, mode::cfb, mode::ofb, mode::ctr}) {
        for (bool encrypting : {true, false}) {
            if ((md == mode::ofb || md == mode::ctr) && !encrypting) continue;  // the same as encryption
            const double one = moderate(m, md, encrypting, 1, buffer, out);
            std::printf("%-4s %-8s %8.2f MB/s", modename(md), encrypting ? "encrypt" : "decrypt", one);
            if (threads > 1 && isparallel(md, encrypting)) {
                const double all = moderate(m, md, encrypting, threads, buffer, out);
                std::printf("  %8.2f MB/s on %u threads (%.2f x)", all, threads, all / one);
            }
            std::printf("\n");
        }
    }
    macstream mac(blockcipher{m.crypt, m.decrypt});
    const auto start = clock::now();
    mac.update(buffer.data(), buffer.size());
    mac.finish(64);
    std::printf("%-4s %-8s %8.2f MB/s\n", "mac", "", static_cast<double>(buffer.size()) / elapsed(start) / 1e6);
    return success;
}

}  // namespace host
