// Benchmarks of sealed files through the loaded module: sealing and opening
// in MB/s of plaintext on 1, 8 and all threads beside ctr (transformstream)
// on the same input, and the share of one chunk's time that goes to the
// field products of its tag, in the chosen form and the portable one. Each
// benchmark checks its function once after it has run.
// Usage: mgmbench [--mib=N] [Google Benchmark options]; N MiB of input
// (default 16).
#include <benchmark/benchmark.h>
#include <kuznechik/sealed.h>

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
    host::blockcipher cipher;
    std::vector<std::uint8_t> key = parsebytes(example::key);
    std::vector<std::uint8_t> salt = std::vector<std::uint8_t>(32, 0x5A);
    std::vector<std::uint8_t> plaintext;
    std::vector<std::uint8_t> sealed;
};

setting bench;

enum class job { seal, open, ctr };

host::status runjob(job which, host::workerpool &pool, host::sink &out) {
    host::memorysource in(which == job::open ? bench.sealed : bench.plaintext);
    switch (which) {
        case job::seal:
            return host::sealwithsalt(bench.cipher, bench.key.data(), bench.salt.data(), in, out, pool);
        case job::open:
            return host::opensealed(bench.cipher, bench.key.data(), in, out, pool);
        case job::ctr: {
            bench.cipher.setup(bench.key.data());
            host::modejob ctr;
            ctr.iv = parsebytes(example::modes::ctriv);
            return host::transformstream(bench.cipher, ctr, in, out, pool);
        }
    }
    return {};
}

// MB/s of plaintext through one job on a pool of the given threads.
void streambench(benchmark::State &state, job which, unsigned threads) {
    host::workerpool pool(threads);
    for (auto _ : state) {
        countingsink out;
        if (const host::status s = runjob(which, pool, out); !s) return state.SkipWithError(s.message.c_str());
        benchmark::DoNotOptimize(out.written);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench.plaintext.size()));
    state.counters["threads"] = pool.size();
    countingsink kept(true);
    const bool ran = runjob(which, pool, kept).ok();
    if (which == job::seal) verify(state, ran && kept.bytes == bench.sealed, "not the sealed file");
    if (which == job::open) verify(state, ran && kept.bytes == bench.plaintext, "not the plaintext");
    if (which == job::ctr) {
        // The first block of key stream is E(IV || 0^64).
        std::uint8_t gamma[16] = {};
        std::memcpy(gamma, parsebytes(example::modes::ctriv).data(), 8);
        bench.cipher.encrypt(gamma);
        for (int i = 0; ran && i < 16; ++i) gamma[i] ^= bench.plaintext[i];
        verify(state, ran && std::memcmp(kept.bytes.data(), gamma, 16) == 0, "not ctr");
    }
}

// One whole chunk sealed, and the 4 + 4096 + 1 products of its tag alone in
// a form of addproducts: their share of the chunk's time, in percent.
void productsharebench(benchmark::State &state, host::productsfunction form) {
    using clock = std::chrono::steady_clock;
    std::vector<std::uint8_t> record(host::recordsize, 0x33), h(16 * 4101, 0x77), blocks(16 * 4101, 0x99);
    std::uint8_t header[64] = {};
    bench.cipher.setup(bench.key.data());
    double chunk = 0, products = 0;
    host::fieldsum sum;
    for (auto _ : state) {
        const auto start = clock::now();
        host::sealrecord(bench.cipher, header, sizeof header, 0, false, record.data(), host::chunksize);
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

void registerall() {
    for (const unsigned threads : {1u, 8u, host::processors()}) {
        for (const auto &[jobname, which] : {std::pair{"seal", job::seal}, {"open", job::open}, {"ctr", job::ctr}}) {
            char name[64];
            std::snprintf(name, sizeof name, "%s/%uthreads", jobname, threads);
            benchmark::RegisterBenchmark(name, streambench, which, threads)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark("productshare/chosen", productsharebench, host::addproducts)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("productshare/portable", productsharebench, host::addproductsportable)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char **argv) {
    static host::module shipped;
    if (const host::status s = host::loadmodule(KUZNECHIK_MODULE_PATH, shipped); !s) {
        std::fprintf(stderr, "mgmbench: %s\n", s.message.c_str());
        return 2;
    }
    bench.cipher = host::cipherof(shipped);
    bench.plaintext.resize(takeinputsize(argc, argv) << 20);
    for (std::size_t i = 0; i < bench.plaintext.size(); ++i)
        bench.plaintext[i] = static_cast<std::uint8_t>(i * 131 + (i >> 16));
    {
        host::workerpool pool(0);
        countingsink out(true);
        if (const host::status s = runjob(job::seal, pool, out); !s) {
            std::fprintf(stderr, "mgmbench: %s\n", s.message.c_str());
            return 2;
        }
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
