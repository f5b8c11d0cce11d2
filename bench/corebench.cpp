// Benchmarks of the fast core beside the plain baseline, and of the built
// module through its exports, from 1 to 8 threads.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "baseline/baseline.h"
#include "cipher/block.h"
#include "cipher/keyschedule.h"
#include "cipher/linear.h"

#define KUZNECHIK_NO_PROTOTYPES
#include "plugin/exports.h"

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

// The shipped module, loaded as a host loads it.
struct module {
    setupfunction setup;
    blockfunction crypt;
    blockfunction decrypt;
};

const module &loaded() {
    static const module m = [] {
        void *handle = dlopen(KUZNECHIK_MODULE_PATH, RTLD_NOW);
        if (handle == nullptr) std::abort();
        module result;
        result.setup = reinterpret_cast<setupfunction>(dlsym(handle, "setup"));
        result.crypt = reinterpret_cast<blockfunction>(dlsym(handle, "crypt"));
        result.decrypt = reinterpret_cast<blockfunction>(dlsym(handle, "decrypt"));
        if (!result.setup || !result.crypt || !result.decrypt) std::abort();
        result.setup(key);
        return result;
    }();
    return m;
}

void exportsetup(benchmark::State &state) {
    const module &m = loaded();
    std::uint8_t k[32];
    std::memcpy(k, key, 32);
    for (auto _ : state) {
        m.setup(k);
        benchmark::ClobberMemory();
    }
    m.setup(key);
    state.SetItemsProcessed(state.iterations());
}

void exportcrypt(benchmark::State &state) {
    const module &m = loaded();
    std::uint8_t buffer[16] = {static_cast<std::uint8_t>(state.thread_index())};
    for (auto _ : state) {
        m.crypt(buffer);
        benchmark::DoNotOptimize(buffer);
    }
    state.SetBytesProcessed(state.iterations() * 16);
    state.SetItemsProcessed(state.iterations());
}

void exportdecrypt(benchmark::State &state) {
    const module &m = loaded();
    std::uint8_t buffer[16] = {};
    for (auto _ : state) {
        m.decrypt(buffer);
        benchmark::DoNotOptimize(buffer);
    }
    state.SetBytesProcessed(state.iterations() * 16);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(exportsetup)->Name("module/setup");
BENCHMARK(exportcrypt)->Name("module/crypt")->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(exportdecrypt)->Name("module/decrypt");

}  // namespace

BENCHMARK_MAIN();
