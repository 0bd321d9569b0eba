// A machine's disk against what its file work costs done by hand, pair by
// pair in the same process:
// - 10,000 small sets and one persist vs write + fsync of the same block (aim 1.3x);
// - a 64 MiB rewrite vs writing 64 MiB to a new file and renaming it (aim 1.2x);
// - a 16 MiB file written and read warm through the file system's chunks vs
//   copying it into 64 KiB buffers (aim 3x).

#include "../support/ratio.hpp"
#include "base/disk_file.hpp"
#include "testing/temp_dir.hpp"
#include "vortel-kernel/vfs/vfs.hpp"
#include "zemlar-workload/file_disk.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstring>

namespace {

namespace fs = std::filesystem;
using zemlar_workload::FileDisk;

std::span<const std::uint8_t> span_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void write_and_sync(const fs::path& path, std::span<const std::uint8_t> bytes) {
    auto file = base::DiskFile::create(path);
    (void)file->write_all(bytes);
    (void)file->sync();
}

void BM_DiskSmallSetsAndPersist(benchmark::State& state) {
    testing_support::TempDir dir("disk-bench");
    auto disk = *FileDisk::open(dir / "m.disk", zemlar_workload::kMachineDiskQuota);
    (void)disk->set("seed", span_of("x"));
    (void)disk->persist(); // the first persist is a rewrite; the measured ones append
    int round = 0;
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i) (void)disk->set(fmt::format("k{}:{}", round % 8, i), span_of("value"));
        ++round;
        if (auto done = disk->persist(); !done) state.SkipWithError(done.error().text().c_str());
    }
}
BENCHMARK(BM_DiskSmallSetsAndPersist)->Unit(benchmark::kMillisecond);

void BM_WriteAndSyncOneBlock(benchmark::State& state) {
    testing_support::TempDir dir("disk-bench");
    std::string block(40 + 10000 * 20, 'b');
    for (auto _ : state) write_and_sync(dir / "block", span_of(block));
}
BENCHMARK(BM_WriteAndSyncOneBlock)->Unit(benchmark::kMillisecond);

void BM_DiskRewrite64MiB(benchmark::State& state) {
    testing_support::TempDir dir("disk-bench");
    auto disk = *FileDisk::open(dir / "m.disk", zemlar_workload::kMachineDiskQuota + 4096);
    const std::string value(1 << 20, 'v');
    for (int i = 0; i < 64; ++i) (void)disk->set(fmt::format("b:{}", i), span_of(value));
    for (auto _ : state) {
        // A disk that opened empty is rewritten whole by its first persist.
        if (auto done = disk->persist(); !done) state.SkipWithError(done.error().text().c_str());
        state.PauseTiming();
        disk.reset();
        fs::remove(dir / "m.disk");
        disk = *FileDisk::open(dir / "m.disk", zemlar_workload::kMachineDiskQuota + 4096);
        for (int i = 0; i < 64; ++i) (void)disk->set(fmt::format("b:{}", i), span_of(value));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DiskRewrite64MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Write64MiBAndRename(benchmark::State& state) {
    testing_support::TempDir dir("disk-bench");
    const std::string bytes(64 << 20, 'v');
    for (auto _ : state) {
        write_and_sync(dir / "m.tmp", span_of(bytes));
        (void)base::rename_over(dir / "m.tmp", dir / "m.disk");
    }
}
BENCHMARK(BM_Write64MiBAndRename)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_VfsWriteAndRead16MiB(benchmark::State& state) {
    auto disk = *FileDisk::open(std::nullopt, zemlar_workload::kMachineDiskQuota);
    auto opened = vortel_kernel::Vfs::open(std::make_shared<zemlar_workload::DiskStore>(disk), {}, 0);
    auto& vfs = opened->vfs;
    const std::string content(16 << 20, 'c');
    for (auto _ : state) {
        const auto ino = vfs.replace_file("/", "/f", span_of(content), 1);
        const auto inode = vfs.read_inode(*ino);
        vfs.cache_evict(*ino); // read through the chunks, not the content cache
        benchmark::DoNotOptimize(vfs.read_content(*inode));
    }
}
BENCHMARK(BM_VfsWriteAndRead16MiB)->Unit(benchmark::kMillisecond);

void BM_Copy16MiBInto64KiBBuffers(benchmark::State& state) {
    const std::string content(16 << 20, 'c');
    for (auto _ : state) {
        std::vector<std::vector<std::uint8_t>> chunks;
        for (std::size_t at = 0; at < content.size(); at += 65536) {
            chunks.emplace_back(65536);
            std::memcpy(chunks.back().data(), content.data() + at, 65536);
        }
        std::vector<std::uint8_t> back;
        back.reserve(content.size());
        for (const auto& chunk : chunks) back.insert(back.end(), chunk.begin(), chunk.end());
        benchmark::DoNotOptimize(back.data());
    }
}
BENCHMARK(BM_Copy16MiBInto64KiBBuffers)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(argc, argv,
                                          {{"BM_DiskSmallSetsAndPersist", "BM_WriteAndSyncOneBlock", 1.3},
                                           {"BM_DiskRewrite64MiB", "BM_Write64MiBAndRename", 1.2},
                                           {"BM_VfsWriteAndRead16MiB", "BM_Copy16MiBInto64KiBBuffers", 3.0}});
}
