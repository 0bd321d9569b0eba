// What the checks of `exec.run` cost before a program runs. Both run in the
// same process, so compare the pair:
// - exec::fetch_checked of a 1 MiB component from the local program source
//   (the fetch's copy, SHA-256 and Ed25519 verify) beside base::sha256 of
//   the same bytes; aim: at most 1.3 times.

#include "zemlar-workload/exec.hpp"
#include "zemlar-workload/local_source.hpp"
#include "zemlar-workload/tests/ed25519_signer.hpp"

#include "base/sha256.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace zemlar_workload;

constexpr size_t kComponentBytes = 1 << 20;

std::vector<uint8_t> bench_component() {
    std::vector<uint8_t> bytes(kComponentBytes);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 131 + (i >> 9));
    return bytes;
}

void ExecChecksOfAMebibyteComponent(benchmark::State& state) {
    const testing::Ed25519Signer signer;
    LocalProgramSource source{LocalKey(signer.verifying())};
    const auto bytes = bench_component();
    const Digest digest = base::sha256(bytes);
    const std::string text = base::hex(digest);
    source.install(text, bytes);
    const auto signature = signer.sign(signature::workload_message(digest));
    for (auto _ : state) {
        auto checked = exec::fetch_checked(source, text, digest, "local-1", signature, nullptr);
        if (!checked) state.SkipWithError(checked.error().c_str());
        benchmark::DoNotOptimize(checked);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kComponentBytes));
}

void Sha256OfTheSameBytes(benchmark::State& state) {
    const auto bytes = bench_component();
    for (auto _ : state) {
        auto digest = base::sha256(bytes);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kComponentBytes));
}

} // namespace

BENCHMARK(ExecChecksOfAMebibyteComponent)->Unit(benchmark::kMicrosecond);
BENCHMARK(Sha256OfTheSameBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
