// Benchmarks of the fast core beside the plain baseline, and of the built
// module through its exports, from 1 to 8 threads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "baseline/baseline.h"
#include "cipher/block.h"
#include "cipher/keyschedule.h"
#include "cipher/linear.h"
#include "host/loader.h"

namespace {

constexpr std::uint8_t key[32] = {0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00, 0x11, 0x22,
                                  0x33, 0x44, 0x55, 0x66, 0x77, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54,
                                  0x32, 0x10, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

using lineartransform = void (*)(kuznechik::block);
using keyexpansion = void (*)(kuznechik::keyschedule &, const std::uint8_t *);
using blocktransform = void (*)(const kuznechik::keyschedule &, std::uint8_t *);

// Each iteration feeds its output to the next, so the figure is the latency
// of one call, as in a chained mode; bytes processed give MB/s.
template <lineartransform transform>
void linearbench(benchmark::State &state) {
    kuznechik::block b = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (auto _ : state) {
        transform(b);
        benchmark::DoNotOptimize(b);
    }
    state.SetBytesProcessed(state.iterations() * 16);
}

template <keyexpansion expand>
void expandkeybench(benchmark::State &state) {
    kuznechik::keyschedule schedule;
    std::uint8_t k[32];
    std::memcpy(k, key, 32);
    for (auto _ : state) {
        expand(schedule, k);
        benchmark::DoNotOptimize(schedule);
        k[0] ^= schedule.roundkeys[9][0];
    }
    state.SetItemsProcessed(state.iterations());
}

template <keyexpansion expand, blocktransform transform>
void blockbench(benchmark::State &state) {
    kuznechik::keyschedule schedule;
    expand(schedule, key);
    std::uint8_t buffer[16] = {};
    for (auto _ : state) {
        transform(schedule, buffer);
        benchmark::DoNotOptimize(buffer);
    }
    state.SetBytesProcessed(state.iterations() * 16);
    state.SetItemsProcessed(state.iterations());
}

namespace fast = kuznechik;
namespace plain = kuznechik::baseline;

BENCHMARK_TEMPLATE(linearbench, fast::ltransform)->Name("ltransform/fast");
BENCHMARK_TEMPLATE(linearbench, plain::ltransform)->Name("ltransform/baseline");
BENCHMARK_TEMPLATE(linearbench, fast::invltransform)->Name("invltransform/fast");
BENCHMARK_TEMPLATE(linearbench, plain::invltransform)->Name("invltransform/baseline");
BENCHMARK_TEMPLATE(expandkeybench, fast::expandkey)->Name("expandkey/fast");
BENCHMARK_TEMPLATE(expandkeybench, plain::expandkey)->Name("expandkey/baseline");
BENCHMARK_TEMPLATE(blockbench, fast::expandkey, fast::encryptblock)->Name("encryptblock/fast");
BENCHMARK_TEMPLATE(blockbench, plain::expandkey, plain::encryptblock)->Name("encryptblock/baseline");
BENCHMARK_TEMPLATE(blockbench, fast::expandkey, fast::decryptblock)->Name("decryptblock/fast");
BENCHMARK_TEMPLATE(blockbench, plain::expandkey, plain::decryptblock)->Name("decryptblock/baseline");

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
    std::string error;
    if (!host::loadmodule(path, m, error)) {
        std::fprintf(stderr, "corebench: %s\n", error.c_str());
        std::exit(2);
    }
    m.setup(key);
    return m;
}

void modulesetup(benchmark::State &state, const host::module &m) {
    std::uint8_t k[32];
    std::memcpy(k, key, 32);
    for (auto _ : state) {
        m.setup(k);
        benchmark::ClobberMemory();
    }
    m.setup(key);
    state.SetItemsProcessed(state.iterations());
}

void moduleblock(benchmark::State &state, blockfunction transform) {
    std::uint8_t buffer[16] = {static_cast<std::uint8_t>(state.thread_index())};
    for (auto _ : state) {
        transform(buffer);
        benchmark::DoNotOptimize(buffer);
    }
    state.SetBytesProcessed(state.iterations() * 16);
    state.SetItemsProcessed(state.iterations());
}

void registermodule(const std::string &prefix, const host::module &m) {
    benchmark::RegisterBenchmark((prefix + "/setup").c_str(), modulesetup, m);
    benchmark::RegisterBenchmark((prefix + "/crypt").c_str(), moduleblock, m.crypt)
        ->Threads(1)
        ->Threads(2)
        ->Threads(4)
        ->Threads(8)
        ->UseRealTime();
    benchmark::RegisterBenchmark((prefix + "/decrypt").c_str(), moduleblock, m.decrypt);
}

}  // namespace

int main(int argc, char **argv) {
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
    return 0;
}
