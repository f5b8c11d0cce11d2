// Benchmarks of sealing to public keys through the loaded module: a small
// file (31 bytes) sealed and opened as version 1 with one key file, and as
// version 2 sealed to 16 public keys and opened with the identity of the
// last one, so that the cost of the stanzas (16 fresh e P and VKO when
// sealing; 16 VKO with their point checks when opening, every stanza tried)
// is the difference. Each benchmark checks its result once after it has
// run.
// Usage: publickeybench [Google Benchmark options]
#include <benchmark/benchmark.h>
#include <kuznechik/sealed.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace host = kuznechik::host;

namespace {

std::atomic<int> failures{0};

void verify(benchmark::State &state, bool ok, const char *what) {
    if (ok) return;
    ++failures;
    state.SkipWithError(what);
}

struct setting {
    host::module loaded;
    host::blockcipher cipher;
    std::vector<std::uint8_t> key = std::vector<std::uint8_t>(32, 0x5a);
    std::vector<std::uint8_t> plaintext = std::vector<std::uint8_t>(31, 0x4b);
    std::vector<std::unique_ptr<host::identity>> identities;
    host::waysin keyways, publicways, openways;
    std::vector<std::uint8_t> versionone, sixteen;
};

setting bench;

host::status sealinto(const host::waysin &ways, std::vector<std::uint8_t> &file, host::workerpool &pool) {
    host::memorysource in(bench.plaintext);
    host::memorysink out;
    const host::status s = host::seal(bench.cipher, ways, in, out, pool);
    file = out.bytes;
    return s;
}

host::status openfrom(const std::vector<std::uint8_t> &file, const host::waysin &ways, host::workerpool &pool,
                      std::vector<std::uint8_t> &plaintext) {
    host::memorysource in(file);
    host::memorysink out;
    const host::status s = host::opensealed(bench.cipher, ways, in, out, pool);
    plaintext = out.bytes;
    return s;
}

void sealone(benchmark::State &state, const host::waysin &ways, std::size_t length) {
    host::workerpool pool(1);
    std::vector<std::uint8_t> file;
    for (auto _ : state) benchmark::DoNotOptimize(sealinto(ways, file, pool));
    verify(state, file.size() == length, "the sealed file's length");
}

void openone(benchmark::State &state, const std::vector<std::uint8_t> &file, const host::waysin &ways) {
    host::workerpool pool(1);
    std::vector<std::uint8_t> plaintext;
    host::status s;
    for (auto _ : state) s = openfrom(file, ways, pool, plaintext);
    verify(state, s.ok() && plaintext == bench.plaintext, "the file opens");
}

void BM_SealVersionOne(benchmark::State &state) { sealone(state, bench.keyways, 64 + 31 + 16); }
void BM_SealSixteenPublicKeys(benchmark::State &state) { sealone(state, bench.publicways, 80 + 16 * 128 + 31 + 16); }
void BM_OpenVersionOne(benchmark::State &state) { openone(state, bench.versionone, bench.keyways); }
void BM_OpenSixteenPublicKeysWithOneIdentity(benchmark::State &state) {
    openone(state, bench.sixteen, bench.openways);
}

BENCHMARK(BM_SealVersionOne)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SealSixteenPublicKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenVersionOne)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSixteenPublicKeysWithOneIdentity)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    if (const host::status s = host::loadmodule(KUZNECHIK_MODULE_PATH, bench.loaded); !s) {
        std::fprintf(stderr, "publickeybench: %s\n", s.message.c_str());
        return 1;
    }
    bench.cipher = host::cipherof(bench.loaded);
    bench.keyways.keys = {bench.key.data()};
    for (int i = 0; i < 16; ++i) {
        bench.identities.push_back(std::make_unique<host::identity>());
        if (!bench.identities.back()->generate()) return 1;
        bench.publicways.recipients.push_back(&bench.identities.back()->key());
    }
    bench.openways.identities = {bench.identities.back().get()};
    host::workerpool pool(1);
    if (!sealinto(bench.keyways, bench.versionone, pool) || !sealinto(bench.publicways, bench.sixteen, pool)) return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    host::unloadmodule(bench.loaded);
    return failures == 0 ? 0 : 1;
}
