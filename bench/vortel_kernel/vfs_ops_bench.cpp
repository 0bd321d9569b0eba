// The machine file system's ranged operations against the system calls a
// program would make on a plain file, pair by pair in the same process, on
// tmpfs when there is one:
// - 10,000 stat + 4 KiB read_at on a warm tree vs stat() + pread() (aim 2x);
// - 10,000 4 KiB write_at inside one chunk vs pwrite() (aim 3x).

#include "../support/ratio.hpp"
#include "testing/temp_dir.hpp"
#include "vortel-kernel/vfs/vfs.hpp"
#include "zemlar-workload/file_disk.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vortel_kernel::Vfs;

constexpr int kCalls = 10000;
constexpr std::size_t kPiece = 4096;
constexpr std::size_t kFileBytes = 16 << 20;

// A file system with /srv/app/data/file of 16 MiB, its records read once.
struct WarmTree {
    std::shared_ptr<zemlar_workload::FileDisk> disk =
        *zemlar_workload::FileDisk::open(std::nullopt, zemlar_workload::kMachineDiskQuota);
    std::optional<Vfs> vfs;

    WarmTree() {
        auto opened = Vfs::open(std::make_shared<zemlar_workload::DiskStore>(disk), {}, 1);
        vfs.emplace(std::move(opened->vfs));
        (void)vfs->make_dirs("/", "/srv/app/data", 1);
        (void)vfs->write_file("/", "/srv/app/data/file", std::vector<std::uint8_t>(kFileBytes, 'f'), 1);
        (void)vfs->read_at("/", "/srv/app/data/file", 0, kPiece);
    }
};

// A plain file of 16 MiB, on tmpfs when the machine has one.
struct PlainFile {
    std::optional<testing_support::TempDir> dir;
    fs::path path;
    int fd = -1;

    PlainFile() {
        if (fs::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 0);
        dir.emplace("vfs-ops-bench");
        path = *dir / "file";
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        const std::vector<char> bytes(kFileBytes, 'f');
        (void)::pwrite(fd, bytes.data(), bytes.size(), 0);
    }
    ~PlainFile() { ::close(fd); }
};

std::uint64_t offset_of(int i) { return (static_cast<std::uint64_t>(i) * 7919 * kPiece) % (kFileBytes - kPiece); }

void BM_VfsStatAndReadAt(benchmark::State& state) {
    WarmTree tree;
    for (auto _ : state)
        for (int i = 0; i < kCalls; ++i) {
            auto ino = tree.vfs->lookup("/", "/srv/app/data/file");
            benchmark::DoNotOptimize(tree.vfs->inode_by_number(*ino));
            benchmark::DoNotOptimize(tree.vfs->read_at("/", "/srv/app/data/file", offset_of(i), kPiece));
        }
}
BENCHMARK(BM_VfsStatAndReadAt)->Unit(benchmark::kMillisecond);

void BM_StatAndPread(benchmark::State& state) {
    PlainFile file;
    std::vector<char> buffer(kPiece);
    for (auto _ : state)
        for (int i = 0; i < kCalls; ++i) {
            struct stat info {};
            benchmark::DoNotOptimize(::stat(file.path.c_str(), &info));
            std::vector<std::uint8_t> out(kPiece);
            benchmark::DoNotOptimize(::pread(file.fd, out.data(), kPiece, static_cast<off_t>(offset_of(i))));
        }
}
BENCHMARK(BM_StatAndPread)->Unit(benchmark::kMillisecond);

void BM_VfsWriteAtInsideOneChunk(benchmark::State& state) {
    WarmTree tree;
    const std::vector<std::uint8_t> piece(kPiece, 'w');
    for (auto _ : state)
        for (int i = 0; i < kCalls; ++i)
            benchmark::DoNotOptimize(tree.vfs->write_at("/", "/srv/app/data/file", (i % 15) * kPiece, piece, 2,
                                                        vortel_kernel::kMaxWholeWrite));
}
BENCHMARK(BM_VfsWriteAtInsideOneChunk)->Unit(benchmark::kMillisecond);

void BM_Pwrite(benchmark::State& state) {
    PlainFile file;
    const std::vector<char> piece(kPiece, 'w');
    for (auto _ : state)
        for (int i = 0; i < kCalls; ++i)
            benchmark::DoNotOptimize(::pwrite(file.fd, piece.data(), kPiece, static_cast<off_t>((i % 15) * kPiece)));
}
BENCHMARK(BM_Pwrite)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(argc, argv,
                                          {{"BM_VfsStatAndReadAt", "BM_StatAndPread", 2.0},
                                           {"BM_VfsWriteAtInsideOneChunk", "BM_Pwrite", 3.0}});
}
