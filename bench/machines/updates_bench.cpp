// The digest a look for a newer vortel release takes of a module, beside
// coreutils' sha256sum of the same file, both in this process:
// - ModuleDigests::of on a fresh cache: the 64 MiB module read and hashed;
// - `sha256sum` of the same file, started through the shell.
// Aim: at most 1.5 times sha256sum. The peak memory of the digest (getrusage)
// is printed beside the module's size: a look holds the module once.

#include "machines/updates/updates_state.hpp"

#include "../support/ratio.hpp"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace {

constexpr std::size_t kModuleBytes = std::size_t(64) << 20;

const std::filesystem::path& module_file() {
    static const std::filesystem::path path = [] {
        const auto file = std::filesystem::temp_directory_path() / ("updates-bench-" + std::to_string(::getpid()) + ".wasm");
        // Written a MiB at a time, so that only the digest counts in the peak memory.
        std::mt19937_64 random(7);
        std::string chunk(std::size_t(1) << 20, '\0');
        std::ofstream out(file, std::ios::binary);
        for (std::size_t done = 0; done < kModuleBytes; done += chunk.size()) {
            for (std::size_t i = 0; i + 8 <= chunk.size(); i += 8) {
                const std::uint64_t v = random();
                std::memcpy(chunk.data() + i, &v, 8);
            }
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
        return file;
    }();
    return path;
}

void ModuleDigest(benchmark::State& state) {
    for (auto _ : state) {
        tallowin::machines::ModuleDigests digests; // fresh: nothing cached
        benchmark::DoNotOptimize(digests.of(module_file()));
    }
}

void Sha256sum(benchmark::State& state) {
    const std::string command = "sha256sum '" + module_file().string() + "' > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum did not run");
}

BENCHMARK(ModuleDigest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

long peak_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int main(int argc, char** argv) {
    (void)module_file();
    const long before = peak_kib();
    const int status = bench_support::run_with_ratios(argc, argv, {{"ModuleDigest", "Sha256sum", 1.5}});
    std::printf("peak memory: %.1f MiB more for a %zu MiB module (aim: under %.1f MiB)\n",
                double(peak_kib() - before) / 1024, kModuleBytes >> 20, 1.2 * double(kModuleBytes >> 20));
    std::error_code ec;
    std::filesystem::remove(module_file(), ec);
    return status;
}
