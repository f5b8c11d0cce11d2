// Benchmarks of the hash layer: Streebog-512 in MB/s on 1 MiB, and one
// PBKDF2-HMAC-Streebog-512 of 200,000 iterations, a passphrase's default
// count. With --rfc9337, also RFC 9337's value of 16,777,216 iterations,
// which takes more than a minute and so is not run unless asked for. Each
// benchmark checks its function on a known answer once it has run.
// Usage: hashbench [--rfc9337] [Google Benchmark options]
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostlib/hash/pbkdf2.h"
#include "hostlib/hash/streebog.h"
#include <kuznechik/host.h>

namespace host = kuznechik::host;

namespace {

std::atomic<int> failures{0};

void verify(benchmark::State &state, bool ok, const char *what) {
    if (ok) return;
    ++failures;
    state.SkipWithError(what);
}

std::string hexof(const std::uint8_t *bytes, std::size_t length) { return host::formathex(bytes, length); }

// Streebog-512 of 1 MiB; then the 128 bytes of ff of the published values.
void streebogbench(benchmark::State &state) {
    std::vector<std::uint8_t> data(std::size_t{1} << 20);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
    std::uint8_t digest[64];
    for (auto _ : state) {
        host::hashstreebog512(data.data(), data.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    const std::vector<std::uint8_t> ones(128, 0xff);
    host::hashstreebog512(ones.data(), ones.size(), digest);
    verify(state, hexof(digest, 64) == "90a161d12ad309498d3fe5d48202d8a4e9c406d6a264aeab258ac5ecc37a7962"
                                       "aaf9587a5abb09b6bb81ec4b3752a3ff5a838ef175be5772056bc5fe54fcfc7e",
           "Streebog-512 of 128 bytes ff is not the published value");
}

struct pbkdf2known {
    std::uint32_t iterations;
    const char *key;  // of "password" and "salt", 64 bytes
};

// PBKDF2 of "password" and "salt" with the given count; afterwards, or in
// the run itself when the count is one of RFC 9337's, checked against it.
void pbkdf2bench(benchmark::State &state, std::uint32_t iterations) {
    static const pbkdf2known known[] = {
        {4096,
         "e52deb9a2d2aaff4e2ac9d47a41f34c20376591c67807f0477e32549dc341bc7"
         "867c09841b6d58e29d0347c996301d55df0d34e47cf68f4e3c2cdaf1d9ab86c3"},
        {16777216,
         "49e4843bba76e300afe24c4d23dc7392def12f2c0e244172367cd70a8982ac36"
         "1adb601c7e2a314e8cb7b1e9df840e36ab5615be5d742b6cf203fb55fdc48071"},
    };
    const std::uint8_t password[] = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'}, salt[] = {'s', 'a', 'l', 't'};
    std::uint8_t key[64];
    for (auto _ : state) {
        host::derivepbkdf2streebog512(password, sizeof password, salt, sizeof salt, iterations, key, sizeof key);
        benchmark::DoNotOptimize(key);
    }
    state.counters["iterations/s"] =
        benchmark::Counter(static_cast<double>(iterations) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    const pbkdf2known &check = iterations == known[1].iterations ? known[1] : known[0];
    if (iterations != check.iterations) {
        host::derivepbkdf2streebog512(password, sizeof password, salt, sizeof salt, check.iterations, key, sizeof key);
    }
    verify(state, hexof(key, sizeof key) == check.key, "PBKDF2 is not RFC 9337's value");
}

// Takes --rfc9337 out of the arguments: whether to run the long vector.
bool takelongvector(int &argc, char **argv) {
    bool found = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rfc9337") == 0) {
            found = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return found;
}

}  // namespace

int main(int argc, char **argv) {
    const bool longvector = takelongvector(argc, argv);
    benchmark::RegisterBenchmark("streebog512/1MiB", streebogbench)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("pbkdf2/200000", pbkdf2bench, 200000u)->Unit(benchmark::kMillisecond);
    if (longvector) {
        benchmark::RegisterBenchmark("pbkdf2/16777216", pbkdf2bench, 16777216u)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return failures == 0 ? 0 : 1;
}
