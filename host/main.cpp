// kuznechikhost: loads a cipher module file and uses it through its six
// exports, as any host program would. See usage() for the commands.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <thread>
#endif

#include "host/arguments.h"
#include "host/example.h"
#include "host/hex.h"
#include "host/loader.h"

namespace {

// Exit codes: 0 success, 1 a selftest check failed, 2 bad input.
constexpr int failedcheck = 1;
constexpr int badinput = 2;

int fail(const std::string &message) {
    std::fprintf(stderr, "kuznechikhost: %s\n", message.c_str());
    return badinput;
}

std::string tohex(const unsigned char *bytes, std::size_t length) {
    std::string text(2 * length + 1, '\0');
    hex::format(bytes, length, text.data());
    text.resize(2 * length);
    return text;
}

void fromhex(const char *text, unsigned char *out, std::size_t length) {
    if (!hex::parse(text, out, length)) std::memset(out, 0, length);  // the built-in values are well formed
}

int info(const host::module &m) {
    char name[10];
    m.getciphername(name);
    name[9] = '\0';
    std::printf("name: %s\nblock size: %d bits\nkey size: %d bits\n", name, static_cast<int>(m.getblocksize()),
                static_cast<int>(m.getkeysize()));
    return 0;
}

struct tally {
    int passed = 0;
    int failed = 0;
    void check(bool ok, const std::string &what) {
        std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
        ++(ok ? passed : failed);
    }
};

int selftest(const host::module &m) {
    tally t;
    char name[16];
    std::memset(name, '#', sizeof name);
    const bool namereturned = m.getciphername(name) == name;
    t.check(namereturned && std::memcmp(name, "Kuznechik", 10) == 0 && name[10] == '#',
            "getciphername writes \"Kuznechik\" and its zero byte, nothing more");
    t.check(m.getblocksize() == 128, "getblocksize is 128 bits");
    t.check(m.getkeysize() == 256, "getkeysize is 256 bits");

    unsigned char key[32];
    unsigned char plaintext[16];
    unsigned char ciphertext[16];
    fromhex(example::key, key, 32);
    fromhex(example::plaintext, plaintext, 16);
    fromhex(example::ciphertext, ciphertext, 16);

    unsigned char buffer[16];
    std::memcpy(buffer, plaintext, 16);
    m.setup(key);
    m.crypt(buffer);
    t.check(std::memcmp(buffer, ciphertext, 16) == 0, std::string("the standard's example encrypts to ") +
                                                          example::ciphertext + " (got " + tohex(buffer, 16) + ")");
    m.decrypt(buffer);
    t.check(std::memcmp(buffer, plaintext, 16) == 0,
            std::string("its ciphertext decrypts to ") + example::plaintext + " (got " + tohex(buffer, 16) + ")");

    // The example again, from a buffer at an odd address.
    unsigned char memory[33];
    std::memset(memory, 0x5A, sizeof memory);
    std::memcpy(memory + 1, plaintext, 16);
    m.crypt(memory + 1);
    bool untouched = memory[0] == 0x5A;
    for (int i = 17; i < 33; ++i) untouched = untouched && memory[i] == 0x5A;
    t.check(std::memcmp(memory + 1, ciphertext, 16) == 0 && untouched,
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
    t.check(mismatches == 0 && unchanged == 0,
            "1000 random blocks under 10 random keys: decrypt restores each (seed " + std::to_string(seed) + ")");
    m.setup(key);
    std::memcpy(buffer, plaintext, 16);
    m.crypt(buffer);
    t.check(std::memcmp(buffer, ciphertext, 16) == 0, "setup with the example key again replaces the random keys");

    std::printf("selftest: %d passed, %d failed\n", t.passed, t.failed);
    return t.failed == 0 ? 0 : failedcheck;
}

int transform(const host::module &m, const host::arguments &a) {
    m.setup(a.key);
    for (const auto &block : a.blocks) {
        unsigned char buffer[16];
        std::memcpy(buffer, block.data(), 16);
        (a.what == host::command::encrypt ? m.crypt : m.decrypt)(buffer);
        std::printf("%s\n", tohex(buffer, 16).c_str());
    }
    return 0;
}

// --- bench ---

using clock = std::chrono::steady_clock;

double elapsed(clock::time_point since) { return std::chrono::duration<double>(clock::now() - since).count(); }

// One thread's share of a measurement: calls fn on its own buffer until the
// time is up, in batches so the clock is read rarely.
struct worker {
    blockfunction fn;
    double seconds;
    unsigned char buffer[16];
    unsigned long long calls;
};

void runworker(worker &w) {
    const auto start = clock::now();
    unsigned long long calls = 0;
    do {
        for (int i = 0; i < 1000; ++i) w.fn(w.buffer);
        calls += 1000;
    } while (elapsed(start) < w.seconds);
    w.calls = calls;
}

#ifdef _WIN32
DWORD WINAPI workerthread(LPVOID argument) {
    runworker(*static_cast<worker *>(argument));
    return 0;
}
#endif

// Blocks per second of fn over all threads together.
double blockrate(blockfunction fn, unsigned threads, double seconds) {
    std::vector<worker> workers(threads);
    for (unsigned t = 0; t < threads; ++t) {
        workers[t] = worker{fn, seconds, {}, 0};
        workers[t].buffer[0] = static_cast<unsigned char>(t);
    }
    const auto start = clock::now();
#ifdef _WIN32
    std::vector<HANDLE> handles;
    for (auto &w : workers) handles.push_back(CreateThread(nullptr, 0, workerthread, &w, 0, nullptr));
    for (HANDLE h : handles) {
        if (h == nullptr) return 0;
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    }
#else
    std::vector<std::thread> pool;
    for (auto &w : workers) pool.emplace_back(runworker, std::ref(w));
    for (auto &t : pool) t.join();
#endif
    const double wall = elapsed(start);
    unsigned long long total = 0;
    for (const auto &w : workers) total += w.calls;
    return static_cast<double>(total) / wall;
}

double setuprate(const host::module &m, double seconds) {
    unsigned char key[32];
    fromhex(example::key, key, 32);
    const auto start = clock::now();
    unsigned long long calls = 0;
    do {
        for (int i = 0; i < 100; ++i) m.setup(key);
        calls += 100;
    } while (elapsed(start) < seconds);
    return static_cast<double>(calls) / elapsed(start);
}

unsigned processors() {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
#else
    return std::thread::hardware_concurrency();
#endif
}

void report(const char *what, unsigned threads, double rate, double single) {
    std::printf("%-8s %3u thread%s %12.0f blocks/s %8.2f MB/s", what, threads, threads == 1 ? " " : "s", rate,
                rate * 16 / 1e6);
    if (threads > 1) std::printf("  %.2f x one thread", rate / single);
    std::printf("\n");
}

int bench(const host::module &m, const host::arguments &a) {
    unsigned threads = a.threads != 0 ? a.threads : processors();
    if (threads == 0) threads = 1;
    unsigned char key[32];
    fromhex(example::key, key, 32);
    m.setup(key);
    const double crypt1 = blockrate(m.crypt, 1, a.seconds);
    const double decrypt1 = blockrate(m.decrypt, 1, a.seconds);
    report("crypt", 1, crypt1, crypt1);
    report("decrypt", 1, decrypt1, decrypt1);
    if (threads > 1) {
        report("crypt", threads, blockrate(m.crypt, threads, a.seconds), crypt1);
        report("decrypt", threads, blockrate(m.decrypt, threads, a.seconds), decrypt1);
    }
    std::printf("%-8s %3u thread  %12.0f setups/s\n", "setup", 1u, setuprate(m, a.seconds));
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    host::arguments a;
    std::string error;
    if (!host::parsearguments(argc, argv, a, error)) return fail(error);
    if (a.what == host::command::help) {
        std::fputs(host::usage(), stdout);
        return 0;
    }
    host::module m;
    if (!host::loadmodule(a.module.c_str(), m, error)) return fail(error);
    int result = 0;
    switch (a.what) {
        case host::command::info:
            result = info(m);
            break;
        case host::command::selftest:
            result = selftest(m);
            break;
        case host::command::encrypt:
        case host::command::decrypt:
            result = transform(m, a);
            break;
        case host::command::bench:
            result = bench(m, a);
            break;
        case host::command::help:
            break;
    }
    host::unloadmodule(m);
    return result;
}
