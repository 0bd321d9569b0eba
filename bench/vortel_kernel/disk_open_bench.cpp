// Opening a machine's disk takes memory near what the disk holds, whatever
// the length of its file: a 64 MiB-quota disk holding 32 MiB, opened once as
// it is and once followed by 1.3 GB of zeros (what a file system leaves
// after a last save, read a piece at a time, lost nothing and copied
// nowhere, for the next save to write over). Each open runs in a child of its own, whose
// peak resident size the kernel reports; the aim is the long file's peak
// within 1.1x of the sound one's, and both within twice the quota.
//
// And damage never keeps a machine's prompt waiting: disks of 100, 1,000 and
// 20,000 saves and the largest disk a writer makes, every save damaged and
// full of head-like bytes, each opened beside its yardstick, the same saves
// sound. The aim is the damaged open within 2 s of the sound one's (the
// copy set aside is its cost; a ratio near 1) and the count after it within
// a second or two, a true "at least".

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

// A disk of an empty snapshot and `saves` saves of a value of `value_bytes`
// under one of 20,000 keys (so what it holds stays within the quota however
// many saves it has). When `damaged`, every save's digest is spoiled and its
// value is full of what looks like a block's head every 16 bytes: a length of
// 5, a deletion and a key of none, whose records read whole, so each is a
// head the count must hash.
fs::path saves_disk(std::size_t saves, std::size_t value_bytes, bool damaged) {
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
        if (spoil) b[8] = static_cast<char>(b[8] ^ 1);
        return b + body;
    };
    std::string head_like;
    while (head_like.size() < value_bytes) head_like += std::string("\x05\0\0\0\0\0\0\0\x02\0\0\0\0\0\0\0", 16);
    head_like.resize(value_bytes);
    const std::string plain(value_bytes, 'v');
    std::ofstream out(path, std::ios::binary);
    out << "VORTELDISK2\n" << block("", false);
    for (std::size_t i = 0; i < saves; ++i) {
        const std::string key = fmt::format("k{:05}", i % 20000);
        std::string body = "\x01";
        le(body, key.size(), 4);
        body += key;
        le(body, value_bytes, 4);
        body += damaged ? head_like : plain;
        out << block(body, damaged);
    }
    return path;
}

struct Opened {
    double open_s = 0;  // to the disk handed out: what the machine's prompt waits for
    double count_s = 0; // the count of what was lost, after the boot
    std::uint64_t lost = 0;
    bool at_least = false;
    bool ok = false;
};

Opened open_and_count(const fs::path& path) {
    Opened out;
    const auto start = std::chrono::steady_clock::now();
    auto disk = FileDisk::open(path, zemlar_workload::kMachineDiskQuota);
    const auto opened = std::chrono::steady_clock::now();
    out.open_s = std::chrono::duration<double>(opened - start).count();
    if (!disk) return out;
    out.ok = true;
    if (const auto lost = (*disk)->count_lost()) {
        out.lost = lost->changes;
        out.at_least = lost->at_least;
    }
    out.count_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
    return out;
}

// Every save damaged with head-like bytes, beside the same saves sound, in
// one process: the damaged disk's open (its prompt) against the sound one's,
// and the count after it, which its limits hold to a second or two however
// large the disk. The count must be a true "at least".
void count_head_like(benchmark::State& state, std::size_t saves, std::size_t value_bytes) {
    const fs::path sound = saves_disk(saves, value_bytes, false);
    const fs::path damaged = saves_disk(saves, value_bytes, true);
    Opened yardstick, measured;
    for (auto _ : state) {
        yardstick = open_and_count(sound);
        measured = open_and_count(damaged);
        // Each open of the damaged disk would find the copy the first one made.
        for (const auto& entry : fs::directory_iterator(damaged.parent_path()))
            if (entry.path().filename().string().find(".damaged-") != std::string::npos) fs::remove(entry.path());
        if (!yardstick.ok || !measured.ok) state.SkipWithError("a disk did not open");
        if (!measured.at_least || measured.lost < 1 || measured.lost > saves)
            state.SkipWithError("the count of damaged saves was not a true \"at least\"");
    }
    state.counters["sound_open_ms"] = yardstick.open_s * 1000;
    state.counters["damaged_open_ms"] = measured.open_s * 1000;
    state.counters["count_ms"] = measured.count_s * 1000;
    state.counters["open_ratio"] = yardstick.open_s > 0 ? measured.open_s / yardstick.open_s : 0;
    state.counters["lost_at_least"] = static_cast<double>(measured.lost);
    state.counters["file_mb"] = static_cast<double>(fs::file_size(damaged)) / 1e6;
}

void BM_CountHeadLikeDamage(benchmark::State& state) {
    count_head_like(state, static_cast<std::size_t>(state.range(0)), 3000);
}
// As many saves as the largest disk a writer makes holds (1.4 GB).
void BM_CountHeadLikeDamageOnTheLargestDisk(benchmark::State& state) { count_head_like(state, 467000, 2950); }

void BM_OpenSoundDisk(benchmark::State& state) { run(state, false); }
void BM_OpenDiskWithLongZeroTail(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_OpenSoundDisk)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenDiskWithLongZeroTail)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CountHeadLikeDamage)->Arg(100)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CountHeadLikeDamageOnTheLargestDisk)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
