// Benchmarks of the fast core beside the plain baseline, and of the built
// module through its exports, from 1 to 8 threads. Each one checks its
// function on a known answer after it has run.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "baseline/baseline.h"
#include "cipher/block.h"
#include "cipher/keyschedule.h"
#include "cipher/linear.h"
#include "hostlib/module/example.h"
#include <kuznechik/host.h>

namespace host = kuznechik::host;

namespace {

// Every benchmark checks once, after it has run, that its function gives the
// standard's value: a benchmark that measures the wrong function fails, and
// the program exits 1.
std::atomic<int> failures{0};

void verify(benchmark::State &state, bool ok, const char *what) {
    if (ok) return;
    ++failures;
    state.SkipWithError(what);
}

template <std::size_t n>
std::array<std::uint8_t, n> fromhex(const char *text) {
    std::array<std::uint8_t, n> bytes{};
    if (!host::parsehex(text, bytes.data(), n)) std::abort();  // the built-in values are well formed
    return bytes;
}

const auto key = fromhex<32>(example::key);
const auto plaintext = fromhex<16>(example::plaintext);
const auto ciphertext = fromhex<16>(example::ciphertext);

using lineartransform = void (*)(std::uint8_t *);
using keyexpansion = void (*)(kuznechik::keyschedule &, const std::uint8_t *);
using blocktransform = void (*)(const kuznechik::keyschedule &, std::uint8_t *);

// Each iteration feeds its output to the next, so the figure is the latency
// of one call, as in a chained mode; bytes processed give MB/s. in and out:
// a known answer of the transform.
template <lineartransform transform>
void linearbench(benchmark::State &state, const char *in, const char *out) {
    std::uint8_t b[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (auto _ : state) {
        transform(b);
        benchmark::DoNotOptimize(b);
    }
    state.SetBytesProcessed(state.iterations() * 16);
    auto check = fromhex<16>(in);
    transform(check.data());
    verify(state, check == fromhex<16>(out), "not the transform it is named after");
}

template <keyexpansion expand>
void expandkeybench(benchmark::State &state) {
    kuznechik::keyschedule schedule;
    std::uint8_t k[32];
    std::memcpy(k, key.data(), 32);
    for (auto _ : state) {
        expand(schedule, k);
        benchmark::DoNotOptimize(schedule);
        k[0] ^= schedule.roundkeys[9][0];
    }
    state.SetItemsProcessed(state.iterations());
    expand(schedule, key.data());
    verify(state, std::memcmp(schedule.roundkeys[9], fromhex<16>(example::roundkeys[9]).data(), 16) == 0,
           "not the key expansion");
}

template <keyexpansion expand, blocktransform transform>
void blockbench(benchmark::State &state, bool encrypting) {
    kuznechik::keyschedule schedule;
    expand(schedule, key.data());
    std::uint8_t buffer[16] = {};
    for (auto _ : state) {
        transform(schedule, buffer);
        benchmark::DoNotOptimize(buffer);
    }
    state.SetBytesProcessed(state.iterations() * 16);
    state.SetItemsProcessed(state.iterations());
    auto check = encrypting ? plaintext : ciphertext;
    transform(schedule, check.data());
    verify(state, check == (encrypting ? ciphertext : plaintext),
           encrypting ? "not the encryption" : "not the decryption");
}

namespace fast = kuznechik;
namespace plain = kuznechik::baseline;

void registercore() {
    const char *const lin = example::ltransforms[0].input;
    const char *const lout = example::ltransforms[0].output;
    benchmark::RegisterBenchmark("ltransform/fast", linearbench<fast::ltransform>, lin, lout);
    benchmark::RegisterBenchmark("ltransform/baseline", linearbench<plain::ltransform>, lin, lout);
    benchmark::RegisterBenchmark("invltransform/fast", linearbench<fast::invltransform>, lout, lin);
    benchmark::RegisterBenchmark("invltransform/baseline", linearbench<plain::invltransform>, lout, lin);
    benchmark::RegisterBenchmark("expandkey/fast", expandkeybench<fast::expandkey>);
    benchmark::RegisterBenchmark("expandkey/baseline", expandkeybench<plain::expandkey>);
    benchmark::RegisterBenchmark("encryptblock/fast", blockbench<fast::expandkey, fast::encryptblock>, true);
    benchmark::RegisterBenchmark("encryptblock/baseline", blockbench<plain::expandkey, plain::encryptblock>, true);
    benchmark::RegisterBenchmark("decryptblock/fast", blockbench<fast::expandkey, fast::decryptblock>, false);
    benchmark::RegisterBenchmark("decryptblock/baseline", blockbench<plain::expandkey, plain::decryptblock>, false);
}

// What no form of the linear layer can beat: the chain through one L. Each
// step's sum needs the product of the byte the step before computed, so a
// transform holds at least sixteen dependent gfmultable reads (at the
// weight of position 0), each followed by an XOR and a shift; nine
// transforms bound a block. The rows are random, as with real data.
void readchainbench(benchmark::State &state) {
    const std::uint8_t *const m = kuznechik::gfmultable.data();
    std::size_t row = 0x3700;
    for (auto _ : state) {
        for (int step = 0; step < 16; ++step)
            row = std::size_t(m[row + kuznechik::lcoeffs[0]] ^ static_cast<std::uint8_t>(step * 37 + 1)) << 8;
        benchmark::DoNotOptimize(row);
    }
}
BENCHMARK(readchainbench)->Name("bound/ltransformchain");

// The shipped module, loaded as a host loads it. With KUZNECHIK_PREVIOUS_MODULE
// naming another build of the module (bench/compare.sh makes one from an
// earlier commit), the same benchmarks run on it too, as previous/..., so
// that with --benchmark_enable_random_interleaving the two are measured side
// by side in one run.
host::module load(const char *path) {
    host::module m;
    if (const host::status s = host::loadmodule(path, m); !s) {
        std::fprintf(stderr, "corebench: %s\n", s.message.c_str());
        std::exit(2);
    }
    m.setup(key.data());
    return m;
}

void modulesetup(benchmark::State &state, const host::module &m) {
    std::uint8_t k[32];
    std::memcpy(k, key.data(), 32);
    for (auto _ : state) {
        m.setup(k);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    m.setup(key.data());
    auto check = plaintext;
    m.crypt(check.data());
    verify(state, check == ciphertext, "setup did not install the key");
}

void moduleblock(benchmark::State &state, blockfunction transform, bool encrypting) {
    std::uint8_t buffer[16] = {static_cast<std::uint8_t>(state.thread_index())};
    for (auto _ : state) {
        transform(buffer);
        benchmark::DoNotOptimize(buffer);
    }
    state.SetBytesProcessed(state.iterations() * 16);
    state.SetItemsProcessed(state.iterations());
    auto check = encrypting ? plaintext : ciphertext;
    transform(check.data());
    verify(state, check == (encrypting ? ciphertext : plaintext), encrypting ? "not crypt" : "not decrypt");
}

void registermodule(const std::string &prefix, const host::module &m) {
    benchmark::RegisterBenchmark((prefix + "/setup").c_str(), modulesetup, m);
    benchmark::RegisterBenchmark((prefix + "/crypt").c_str(), moduleblock, m.crypt, true)
        ->Threads(1)
        ->Threads(2)
        ->Threads(4)
        ->Threads(8)
        ->UseRealTime();
    benchmark::RegisterBenchmark((prefix + "/decrypt").c_str(), moduleblock, m.decrypt, false);
}

}  // namespace

int main(int argc, char **argv) {
    registercore();
    static const host::module shipped = load(KUZNECHIK_MODULE_PATH);
    registermodule("module", shipped);
    if (const char *previous = std::getenv("KUZNECHIK_PREVIOUS_MODULE")) {
        static const host::module earlier = load(previous);
        registermodule("previous", earlier);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (failures > 0) std::fprintf(stderr, "corebench: %d benchmark(s) measured the wrong function\n", failures.load());
    return failures > 0 ? 1 : 0;
}
