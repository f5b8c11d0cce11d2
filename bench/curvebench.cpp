// Benchmarks of the curve layer: one VKO as a reader does it (the point
// check of E, then K = (4 UKM d mod q) E and its hash), d P (a public key
// or an ephemeral E), the point check alone, a field product and an
// inversion. Each benchmark checks its function on example (vii) of the
// sealed files once it has run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "hostlib/curve/field.h"
#include "hostlib/curve/point.h"
#include "hostlib/curve/vko.h"
#include <kuznechik/host.h>

namespace host = kuznechik::host;

namespace {

std::atomic<int> failures{0};

void verify(benchmark::State &state, bool ok, const char *what) {
    if (ok) return;
    ++failures;
    state.SkipWithError(what);
}

struct example {
    std::uint8_t d[32], e[32], ukm[8], q[64], ephemeral[64];
    example() {
        for (int i = 0; i < 32; ++i) d[i] = static_cast<std::uint8_t>(0x01 + i), e[i] = static_cast<std::uint8_t>(0x11 + i);
        for (int i = 0; i < 8; ++i) ukm[i] = static_cast<std::uint8_t>(0x01 + i);
        host::computepublickey(d, q);
        host::computepublickey(e, ephemeral);
    }
};

const char *const examplekek = "b0f931bd572d8c21dee8e9032aa119bfadb841de6527140831bae696273873b3";
const char *const examplepublic =
    "000ad8811b8280e56a2c9b37b7170a3de04039df9151482097e3cc0669ecb7a0"
    "623f29508cc68b124c3d15a4e2a26e3e71dc391fb2c62d558071878e6814f9a3";

// The reader's VKO of one stanza: the check of E and the agreement.
void vkobench(benchmark::State &state) {
    const example x;
    std::uint8_t kek[32] = {};
    bool ok = true;
    for (auto _ : state) {
        ok &= host::checkpoint(x.ephemeral);
        ok &= host::computevko(x.d, x.ephemeral, x.ukm, kek);
        benchmark::DoNotOptimize(kek);
    }
    verify(state, ok && host::formathex(kek, 32) == examplekek, "the KEK is not the example's");
}

// The agreement alone, without the check (the writer's, whose Q was
// checked once for all its stanzas).
void agreebench(benchmark::State &state) {
    const example x;
    std::uint8_t kek[32] = {};
    for (auto _ : state) {
        host::computevko(x.e, x.q, x.ukm, kek);
        benchmark::DoNotOptimize(kek);
    }
    verify(state, host::formathex(kek, 32) == examplekek, "the KEK is not the example's");
}

void publickeybench(benchmark::State &state) {
    const example x;
    std::uint8_t q[64];
    for (auto _ : state) {
        host::computepublickey(x.d, q);
        benchmark::DoNotOptimize(q);
    }
    verify(state, host::formathex(q, 64) == examplepublic, "d P is not the example's Q");
}

void checkbench(benchmark::State &state) {
    const example x;
    bool ok = true;
    for (auto _ : state) ok &= host::checkpoint(x.ephemeral);
    verify(state, ok, "E fails the check");
}

void multiplybench(benchmark::State &state) {
    host::fieldelement a{{0x0123456789abcdef, 0xfedcba9876543210, 0x0f1e2d3c4b5a6978, 0x8796a5b4c3d2e1f0}};
    const host::fieldelement b = a;
    for (auto _ : state) {
        a = host::multiplymodp(a, b);
        benchmark::DoNotOptimize(a);
    }
}

void invertbench(benchmark::State &state) {
    host::fieldelement a{{0x0123456789abcdef, 0xfedcba9876543210, 0x0f1e2d3c4b5a6978, 0x8796a5b4c3d2e1f0}};
    const host::fieldelement original = a;
    for (auto _ : state) {
        a = host::invertmodp(a);
        benchmark::DoNotOptimize(a);
    }
    verify(state, host::isequalmodp(host::multiplymodp(host::invertmodp(original), original), host::fieldof(1)) != 0,
           "a a^-1 is not 1");
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::RegisterBenchmark("vko/reader (check of E + agreement)", vkobench)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("vko/writer (agreement)", agreebench)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("publickey (d P)", publickeybench)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("checkpoint", checkbench)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("field/multiply", multiplybench)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("field/invert", invertbench)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return failures == 0 ? 0 : 1;
}
