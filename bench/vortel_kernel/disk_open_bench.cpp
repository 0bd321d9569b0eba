// Opening a machine's disk takes memory near what the disk holds, whatever
// the length of its file: a 64 MiB-quota disk holding 32 MiB, opened once as
// it is and once followed by 1.3 GB of zeros (a torn tail the file system
// filled in). Each open runs in a child of its own, whose peak resident size
// the kernel reports; the aim is the long file's peak within 1.1x of the
// sound one's, and both within twice the quota.

#include "testing/temp_dir.hpp"
#include "zemlar-workload/file_disk.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using zemlar_workload::FileDisk;

constexpr std::uintmax_t kZeros = 1'300'000'000;

// The disk, written once for every run of the benchmark.
const fs::path& sound_disk() {
    static testing_support::TempDir dir("disk-open-bench");
    static const fs::path path = [] {
        const fs::path p = dir / "m.disk";
        auto disk = *FileDisk::open(p, zemlar_workload::kMachineDiskQuota);
        const std::string value(1 << 20, 'v');
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
        for (int i = 0; i < 32; ++i) (void)disk->set(fmt::format("b:{}", i), bytes);
        (void)disk->persist();
        return p;
    }();
    return path;
}

// Peak resident kilobytes of a child that opens `path`; 0 when the open failed.
long open_in_child(const fs::path& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        auto disk = FileDisk::open(path, zemlar_workload::kMachineDiskQuota);
        ::_exit(disk && (*disk)->key_count() == 32 ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
    return usage.ru_maxrss;
}

void run(benchmark::State& state, bool zeros) {
    const fs::path& sound = sound_disk();
    const fs::path path = zeros ? fs::path(sound.string() + ".long") : sound;
    if (zeros) {
        fs::copy_file(sound, path, fs::copy_options::overwrite_existing);
        fs::resize_file(path, fs::file_size(sound) + kZeros); // sparse: no room taken
    }
    long peak = 0;
    for (auto _ : state) {
        peak = open_in_child(path);
        if (!peak) state.SkipWithError("the disk did not open with its 32 keys");
    }
    state.counters["peak_rss_mib"] = static_cast<double>(peak) / 1024.0;
    state.counters["quota_mib"] = static_cast<double>(zemlar_workload::kMachineDiskQuota >> 20);
    if (zeros) fs::remove(path);
}

void BM_OpenSoundDisk(benchmark::State& state) { run(state, false); }
void BM_OpenDiskWithLongZeroTail(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_OpenSoundDisk)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenDiskWithLongZeroTail)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
