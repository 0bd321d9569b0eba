// Opening a machine's disk takes memory near what the disk holds, whatever
// the length of its file: a 64 MiB-quota disk holding 32 MiB, opened once as
// it is and once followed by 1.3 GB of zeros (damage the file system filled
// in, copied aside as holes). Each open runs in a child of its own, whose
// peak resident size the kernel reports; the aim is the long file's peak
// within 1.1x of the sound one's, and both within twice the quota.
//
// And the count of what damage lost takes a few passes over the file: disks
// of 500, 1,000 and 2,000 saves of 30 KB, every one damaged, each opened
// beside its yardstick, the same saves sound. The aim is a ratio that stays
// near the same few times as the saves grow, where one pass a damaged save
// would grow with them.

#include "base/sha256.hpp"
#include "testing/temp_dir.hpp"
#include "zemlar-workload/file_disk.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

// A disk of an empty snapshot and `saves` saves of a 30 KB value, each with
// a body byte flipped when `damaged`.
fs::path saves_disk(std::size_t saves, bool damaged) {
    static testing_support::TempDir dir("disk-count-bench");
    const fs::path path = dir / fmt::format("{}-{}.disk", saves, damaged ? "damaged" : "sound");
    if (fs::exists(path)) return path;
    const auto le = [](std::string& out, std::uint64_t n, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFFU));
    };
    const auto block = [&](const std::string& body, bool spoil) {
        std::string b;
        le(b, body.size(), 8);
        const auto digest = base::sha256(body);
        b.append(reinterpret_cast<const char*>(digest.data()), digest.size());
        b += body;
        if (spoil) b.back() = static_cast<char>(b.back() ^ 1);
        return b;
    };
    std::ofstream out(path, std::ios::binary);
    out << "VORTELDISK2\n" << block("", false);
    for (std::size_t i = 0; i < saves; ++i) {
        const std::string key = fmt::format("k{:05}", i);
        std::string body = "\x01";
        le(body, key.size(), 4);
        body += key;
        le(body, 30000, 4);
        body += std::string(30000, 'v');
        out << block(body, damaged);
    }
    return path;
}

double open_seconds(const fs::path& path, std::size_t& lost) {
    const auto start = std::chrono::steady_clock::now();
    auto disk = FileDisk::open(path, zemlar_workload::kMachineDiskQuota);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    lost = disk && (*disk)->lost_changes() ? static_cast<std::size_t>(*(*disk)->lost_changes()) : 0;
    return seconds;
}

void BM_CountDamagedSaves(benchmark::State& state) {
    const auto saves = static_cast<std::size_t>(state.range(0));
    const fs::path sound = saves_disk(saves, false);
    const fs::path damaged = saves_disk(saves, true);
    double sound_s = 0, damaged_s = 0;
    std::size_t lost = 0;
    for (auto _ : state) {
        std::size_t none = 0;
        sound_s = open_seconds(sound, none);
        damaged_s = open_seconds(damaged, lost);
        // Each open of the damaged disk would find the copy the first one made.
        for (const auto& entry : fs::directory_iterator(damaged.parent_path()))
            if (entry.path().filename().string().find(".damaged-") != std::string::npos) fs::remove(entry.path());
        if (lost != saves) state.SkipWithError("the count of damaged saves was not exact");
    }
    state.counters["sound_ms"] = sound_s * 1000;
    state.counters["damaged_ms"] = damaged_s * 1000;
    state.counters["ratio"] = sound_s > 0 ? damaged_s / sound_s : 0;
    state.counters["lost"] = static_cast<double>(lost);
}

void BM_OpenSoundDisk(benchmark::State& state) { run(state, false); }
void BM_OpenDiskWithLongZeroTail(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_OpenSoundDisk)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenDiskWithLongZeroTail)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CountDamagedSaves)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
