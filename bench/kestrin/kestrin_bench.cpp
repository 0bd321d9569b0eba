// The module digest is taken once per bundle, over up to 32 MiB: it should
// run at the speed of the system's own `sha256sum` on the same file.

#include "kestrin-runtime/bundle.hpp"
#include "testing/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>

namespace {

using kestrin_runtime::Bytes;
namespace bundle = kestrin_runtime::bundle;

// The fixed seed yields the same bytes on every run, so timings from different runs cover the same
// data. The loop writes whole eight-byte words; a tail shorter than that would stay zero. The
// header then replaces the first word.
Bytes module_bytes() {
    Bytes bytes(kestrin_runtime::kMaxModuleBytes);
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        const std::uint64_t v = random();
        std::memcpy(bytes.data() + i, &v, 8);
    }
    const std::uint8_t header[] = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};
    std::memcpy(bytes.data(), header, sizeof header);
    return bytes;
}

// Built on the first call and kept until the process ends, so the returned reference stays valid
// for every caller.
const Bytes& module() {
    static const Bytes bytes = module_bytes();
    return bytes;
}

void BM_Sha256Digest(benchmark::State& state) {
    // Fetched ahead of the loop so that generating the bytes, which the first caller pays for, is
    // not timed.
    const Bytes& bytes = module();
    for (auto _ : state)
        benchmark::DoNotOptimize(bundle::sha256_digest(bytes));
    // Turns the time into a throughput: 10 iterations over 32 MiB count as 335,544,320 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Sha256Digest)->Unit(benchmark::kMillisecond);

// Reading the module from disk within its cap, as a bundle does, plus the digest.
void BM_ReadAndDigest(benchmark::State& state) {
    // The file is written once, outside the loop. It is exactly as long as the cap passed to
    // read_capped, so this measures the largest read the cap allows.
    testing_support::TempDir dir("kestrin-bench");
    const auto path =
        dir.write("m.wasm", std::string_view(reinterpret_cast<const char*>(module().data()), module().size()));
    for (auto _ : state) {
        auto bytes = bundle::read_capped(path, kestrin_runtime::kMaxModuleBytes, "the module");
        benchmark::DoNotOptimize(bundle::sha256_digest(*bytes));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * module().size()));
}
BENCHMARK(BM_ReadAndDigest)->Unit(benchmark::kMillisecond);

// Side by side: our digest and `sha256sum` over the same 32 MiB file.
void compare_with_sha256sum() {
    testing_support::TempDir dir("kestrin-bench");
    const Bytes& bytes = module();
    const auto path = dir.write("m.wasm", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const double mib = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
    constexpr int kRounds = 5;
    using Clock = std::chrono::steady_clock;

    // Keeps the last digest for the comparison at the end, which also gives the loop a result that
    // is used.
    std::string ours;
    auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i)
        ours = bundle::sha256_digest(bytes);
    const double ours_s = std::chrono::duration<double>(Clock::now() - start).count() / kRounds;

    std::string theirs;
    // The quotes keep a path with spaces as one argument, since popen hands the command to a
    // shell.
    const std::string command = fmt::format("sha256sum '{}'", path.string());
    start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        // Each round starts a shell and the tool, and pclose waits for them to end, so all of that
        // is in the mean. If no pipe can be opened the function returns without printing its
        // table.
        std::FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return;
        char line[160] = {};
        // sha256sum prints the digest first, as 64 hex characters, and then the file name, so the
        // rest of the line is dropped. No output leaves an empty string, which shows up below as
        // DIFFER.
        theirs = std::fgets(line, sizeof line, pipe) ? std::string(line, 64) : std::string();
        ::pclose(pipe);
    }
    const double theirs_s = std::chrono::duration<double>(Clock::now() - start).count() / kRounds;

    fmt::print("\nSHA-256 over a {:.0f} MiB module (mean of {} rounds)\n", mib, kRounds);
    // Rates are in decimal megabytes while the heading uses MiB: 33,554,432 bytes in 0.02 s print
    // as 1677.7 MB/s.
    fmt::print("  bundle::sha256_digest  {:8.1f} MB/s  ({:.1f} ms, in memory)\n", bytes.size() / ours_s / 1e6,
               ours_s * 1e3);
    fmt::print("  sha256sum              {:8.1f} MB/s  ({:.1f} ms, file from page cache, process start included)\n",
               bytes.size() / theirs_s / 1e6, theirs_s * 1e3);
    // digest_hex puts our digest into the bare form the tool prints. A mismatch is only reported;
    // the exit code stays 0.
    fmt::print("  digests {}\n", bundle::digest_hex(ours) == theirs ? "agree" : "DIFFER");
}

} // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags out of argv first, so whatever remains is unknown and ends the
    // program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after the registered benchmarks whatever filter was given, as the library knows nothing
    // of it.
    compare_with_sha256sum();
    return 0;
}
