// Benchmarks of sealed files through the module, in memory:
//   - sealing and opening in MB/s of plaintext on 1, 4, 8 and all threads
//     beside ctr (transformstream) on the same input, through the module's
//     process as the tool runs them ("process") and with the module loaded
//     in this process ("local");
//   - sealing inputs of 1 KiB, 64 KiB, 1 MiB, 64 MiB and 1 GiB on 1 and
//     all threads through the module's process, in nanoseconds a byte
//     (inputs longer than the random buffer repeat it);
//   - ctr of 1 GiB through the module's process on every thread count from
//     1 to all (ctrgib/...);
//   - the share of one chunk's time that goes to the field products of its
//     tag, in the chosen form and the portable one.
// The input is random, from the system's generator (randombytes), fresh
// for each run. Each stream benchmark checks its output once after it has
// run, and each runs its job once before the clock starts, so that the
// threads of both processes are started.
// Usage: mgmbench [--mib=N] [Google Benchmark options]; N MiB of input
// for the first group (default 16).
#include <benchmark/benchmark.h>
#include <kuznechik/sealed.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostlib/module/example.h"
#include "hostlib/sealed/gfmultiply.h"
#include "hostlib/sealed/sealformat.h"

namespace host = kuznechik::host;

namespace {

std::atomic<int> failures{0};

void verify(benchmark::State &state, bool ok, const char *what) {
    if (ok) return;
    ++failures;
    state.SkipWithError(what);
}

std::vector<std::uint8_t> parsebytes(const char *hex) {
    std::vector<std::uint8_t> out(std::strlen(hex) / 2);
    if (!host::parsehex(hex, out.data(), out.size())) std::abort();  // the built-in values are well formed
    return out;
}

// length bytes of bytes, repeated as often as it takes, without a copy:
// a memorysource copies its vector, which a benchmark would time too.
class viewsource final : public host::source {
public:
    viewsource(const std::vector<std::uint8_t> &bytes, std::uint64_t length) : bytes(bytes), left(length) {}
    host::status read(std::uint8_t *data, std::size_t length, std::size_t &got) override {
        got = 0;
        while (got < length && left > 0) {
            const std::size_t at = static_cast<std::size_t>(position % bytes.size());
            const std::size_t take = static_cast<std::size_t>(
                std::min<std::uint64_t>({length - got, bytes.size() - at, left}));
            std::memcpy(data + got, bytes.data() + at, take);
            got += take;
            position += take;
            left -= take;
        }
        return {};
    }
    long long size() const override { return static_cast<long long>(left); }

private:
    const std::vector<std::uint8_t> &bytes;
    std::uint64_t position = 0, left;
};

// Takes what it is given and keeps the bytes only when asked to.
class countingsink final : public host::sink {
public:
    explicit countingsink(bool keep = false) : keep(keep) {}
    host::status write(const std::uint8_t *data, std::size_t length) override {
        if (keep) bytes.insert(bytes.end(), data, data + length);
        written += length;
        return {};
    }
    bool keep;
    std::vector<std::uint8_t> bytes;
    std::uint64_t written = 0;
};

struct setting {
    host::module shipped;
    host::moduleprocess process;
    host::blockcipher local, remote;
    std::vector<std::uint8_t> key = parsebytes(example::key);
    std::vector<std::uint8_t> salt = std::vector<std::uint8_t>(32, 0x5A);
    std::vector<std::uint8_t> plaintext;
    std::vector<std::uint8_t> sealed;
};

setting bench;

enum class job { seal, open, ctr };

host::status runjob(job which, const host::blockcipher &cipher, host::workerpool &pool, host::sink &out,
                    std::uint64_t length) {
    viewsource in(which == job::open ? bench.sealed : bench.plaintext, length);
    switch (which) {
        case job::seal:
            return host::sealwithsalt(cipher, bench.key.data(), bench.salt.data(), in, out, pool);
        case job::open:
            return host::opensealed(cipher, bench.key.data(), in, out, pool);
        case job::ctr: {
            if (host::status s = host::keycipher(cipher, bench.key.data()); !s) return s;
            host::modejob ctr;
            ctr.iv = parsebytes(example::modes::ctriv);
            return host::transformstream(cipher, ctr, in, out, pool);
        }
    }
    return {};
}

// MB/s of plaintext (and ns a byte) through one job on length bytes on a
// pool of the given threads.
void streambench(benchmark::State &state, job which, bool remote, unsigned threads, std::uint64_t length) {
    const host::blockcipher &cipher = remote ? bench.remote : bench.local;
    host::workerpool pool(threads);
    const std::uint64_t input = which == job::open ? bench.sealed.size() : length;
    {
        countingsink out;
        if (const host::status s = runjob(which, cipher, pool, out, input); !s)
            return state.SkipWithError(s.message.c_str());
    }
    double seconds = 0;
    for (auto _ : state) {
        countingsink out;
        const auto start = std::chrono::steady_clock::now();
        if (const host::status s = runjob(which, cipher, pool, out, input); !s)
            return state.SkipWithError(s.message.c_str());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(out.written);
    }
    const std::uint64_t plain = which == job::open ? bench.plaintext.size() : length;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain));
    state.counters["threads"] = pool.size();
    state.counters["ns_per_byte"] = 1e9 * seconds / static_cast<double>(state.iterations() * plain);
    if (length > bench.plaintext.size()) return;  // a repeated input is checked where it is not
    countingsink kept(true);
    const bool ran = runjob(which, cipher, pool, kept, input).ok();
    if (which == job::seal) {
        // The whole input is the file sealed before; a shorter one opens to its part of the input.
        host::memorysource file(kept.bytes);
        countingsink opened(true);
        const bool whole = length == bench.plaintext.size();
        verify(state,
               ran && (whole ? kept.bytes == bench.sealed
                             : host::opensealed(bench.local, bench.key.data(), file, opened, pool).ok() &&
                                   opened.bytes.size() == length &&
                                   std::equal(opened.bytes.begin(), opened.bytes.end(), bench.plaintext.begin())),
               "not the sealed file");
    }
    if (which == job::open) verify(state, ran && kept.bytes == bench.plaintext, "not the plaintext");
    if (which == job::ctr) {
        // The first block of key stream is E(IV || 0^64).
        std::uint8_t gamma[16] = {};
        std::memcpy(gamma, parsebytes(example::modes::ctriv).data(), 8);
        bench.local.setup(bench.key.data());
        bench.local.encrypt(gamma);
        for (int i = 0; ran && i < 16; ++i) gamma[i] ^= bench.plaintext[i];
        verify(state, ran && kept.bytes.size() == length && std::memcmp(kept.bytes.data(), gamma, 16) == 0,
               "not ctr");
    }
}

// One whole chunk sealed, and the 4 + 4096 + 1 products of its tag alone in
// a form of addproducts: their share of the chunk's time, in percent.
void productsharebench(benchmark::State &state, host::productsfunction form) {
    using clock = std::chrono::steady_clock;
    std::vector<std::uint8_t> record(host::recordsize, 0x33), h(16 * 4101, 0x77), blocks(16 * 4101, 0x99);
    std::uint8_t header[64] = {};
    bench.local.setup(bench.key.data());
    double chunk = 0, products = 0;
    host::fieldsum sum;
    for (auto _ : state) {
        const auto start = clock::now();
        host::sealrecord(bench.local, header, sizeof header, 0, false, record.data(), host::chunksize);
        const auto sealed = clock::now();
        form(sum, h.data(), blocks.data(), 4101);
        benchmark::DoNotOptimize(sum);
        chunk += std::chrono::duration<double>(sealed - start).count();
        products += std::chrono::duration<double>(clock::now() - sealed).count();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * host::chunksize));
    state.counters["chunk_ms"] = 1e3 * chunk / static_cast<double>(state.iterations());
    state.counters["products_ms"] = 1e3 * products / static_cast<double>(state.iterations());
    state.counters["share_pct"] = 100 * products / chunk;
    // RFC 9058's worked product: w^127 ⊗ w = 87.
    host::fieldsum check;
    std::uint8_t a[16] = {0x80}, b[16] = {}, out[16];
    b[15] = 2;
    form(check, a, b, 1);
    host::storeelement(host::reducesum(check), out);
    verify(state, out[15] == 0x87 && out[0] == 0, "not the field product");
}

// Takes --mib=N out of the arguments: N MiB of input.
std::size_t takeinputsize(int &argc, char **argv) {
    std::size_t mib = 16;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--mib=", 6) == 0)
            mib = std::strtoul(argv[i] + 6, nullptr, 10);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return mib == 0 ? 1 : mib;
}

void add(const std::string &name, job which, bool remote, unsigned threads, std::uint64_t length) {
    benchmark::RegisterBenchmark(name.c_str(), streambench, which, remote, threads, length)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

void registerall() {
    const unsigned all = host::processors();
    std::vector<unsigned> counts = {1, 4, 8, all};
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    for (const auto &[where, remote] : {std::pair{"process", true}, {"local", false}})
        for (const unsigned threads : counts)
            for (const auto &[jobname, which] : {std::pair{"seal", job::seal}, {"open", job::open}, {"ctr", job::ctr}})
                add(std::string(jobname) + "/" + where + "/threads:" + std::to_string(threads), which, remote, threads,
                    bench.plaintext.size());
    const std::pair<const char *, std::uint64_t> sizes[] = {
        {"1KiB", 1u << 10}, {"64KiB", 64u << 10}, {"1MiB", 1u << 20}, {"64MiB", 64u << 20}, {"1GiB", 1u << 30}};
    for (const auto &[sizename, length] : sizes)
        for (const unsigned threads : {1u, all})
            add(std::string("sealsize/") + sizename + "/threads:" + std::to_string(threads), job::seal, true, threads,
                length);
    for (unsigned threads = 1; threads <= all; ++threads)
        add("ctrgib/threads:" + std::to_string(threads), job::ctr, true, threads, 1u << 30);
    benchmark::RegisterBenchmark("productshare/chosen", productsharebench, host::addproducts)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("productshare/portable", productsharebench, host::addproductsportable)
        ->Unit(benchmark::kMillisecond);
}

int fail(const host::status &s) {
    std::fprintf(stderr, "mgmbench: %s\n", s.message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    // This program is also the module's process of its own benchmarks.
    if (argc >= 4 && argv[1] == std::string(host::processoption)) return host::runmoduleprocess({argv[2], argv[3]});
    if (const host::status s = host::loadmodule(KUZNECHIK_MODULE_PATH, bench.shipped); !s) return fail(s);
    if (const host::status s = host::openmoduleprocess(KUZNECHIK_MODULE_PATH, host::executablepath(), bench.process);
        !s)
        return fail(s);
    bench.local = host::cipherof(bench.shipped);
    bench.remote = bench.process.cipher();
    bench.plaintext.resize(takeinputsize(argc, argv) << 20);
    if (const host::status s = host::randombytes(bench.plaintext.data(), bench.plaintext.size()); !s) return fail(s);
    {
        host::workerpool pool(0);
        countingsink out(true);
        if (const host::status s = runjob(job::seal, bench.local, pool, out, bench.plaintext.size()); !s)
            return fail(s);
        bench.sealed = out.bytes;
    }
    registerall();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (failures > 0) std::fprintf(stderr, "mgmbench: %d benchmark(s) measured the wrong function\n", failures.load());
    return failures > 0 ? 1 : 0;
}
