// Reading an image costs what its header costs, whatever its size: parsing a
// 64 MiB image against hashing its header bytes alone (aim: at most 2x).
// Reading a 16 MiB compressed section costs what decoding and hashing it
// cost: `section_bytes` against ZSTD_decompress and SHA-256 (aim: 1.05x).
// Each pair runs in the same process; compare their times.

#include "../support/ratio.hpp"
#include "base/sha256.hpp"
#include "testing/qv_writer.hpp"
#include "vortel-qv/image.hpp"

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstring>
#include <random>
#include <string>

namespace {

using qv_testing::ImageWriter;
using qv_testing::SectionSpec;

// The generator has a fixed seed, so equal arguments give equal bytes in each call and each run.
// Words of 8 bytes are filled in turn; when size is no multiple of 8, the last size % 8 bytes stay
// zero.
std::string noise(std::size_t size, bool compressible) {
    std::string bytes(size, '\0');
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        std::uint64_t v = random();
        // The mask clears the high half of each byte, leaving 4 random bits in 8, so an entropy
        // coder can bring the data to about half its size.
        if (compressible) v &= 0x0F0F0F0F0F0F0F0FULL; // text-like entropy
        std::memcpy(bytes.data() + i, &v, 8);
    }
    return bytes;
}

ImageWriter large_image() {
    auto writer = ImageWriter::program().clear_sections();
    writer.text(1, "bench").text(5, "@argv\n@cwd\nr /data").text(14, "mail mail.read /pkg.Mail/List");
    // Stored without `compress`, and 4096 bytes short of 64 MiB to leave room for what surrounds
    // the section.
    writer.section(SectionSpec{.kind = 1, .name = "program", .raw = noise((64U << 20) - 4096, false)});
    writer.section(SectionSpec{.kind = 16, .name = "srcmap", .raw = std::string(1, '\x01') + std::string(2, '\0'), .flags = 1});
    return writer;
}

void BM_ParseImage64MiB(benchmark::State& state) {
    const auto bytes = large_image().shared();
    for (auto _ : state) benchmark::DoNotOptimize(qv::ProgramImage::parse(bytes));
}
BENCHMARK(BM_ParseImage64MiB);

void BM_Sha256OfHeaderOnly(benchmark::State& state) {
    // Built from the same writer calls as the image parsed above, so the digest covers the header
    // of that very image.
    const auto header = large_image().header();
    for (auto _ : state) benchmark::DoNotOptimize(base::sha256(header));
}
BENCHMARK(BM_Sha256OfHeaderOnly);

struct Packed {
    std::string raw;
    std::string frame;
    std::shared_ptr<const qv::ProgramImage> image;
};

const Packed& packed() {
    // Built on the first call and kept, so the compression is done once, outside both timed loops.
    static const Packed value = [] {
        Packed p;
        p.raw = noise(16U << 20, true);
        p.frame = qv_testing::zstd_frame(p.raw);
        // The frame is handed over ready-made through `stored`, so both benchmarks decode the same
        // compressed bytes. The writer's sections are not cleared first here, and section_bytes(1)
        // below counts on this one landing at index 1.
        const auto writer = ImageWriter::program().section(
            SectionSpec{.kind = 32, .name = "data", .raw = p.raw, .compress = true, .flags = 1, .stored = p.frame});
        p.image = std::make_shared<const qv::ProgramImage>(*qv::ProgramImage::parse(writer.shared()));
        return p;
    }();
    return value;
}

void BM_SectionBytes16MiBZstd(benchmark::State& state) {
    const auto& p = packed();
    for (auto _ : state) benchmark::DoNotOptimize(p.image->section_bytes(1));
}
BENCHMARK(BM_SectionBytes16MiBZstd)->Unit(benchmark::kMillisecond);

void BM_ZstdDecompressAndSha256(benchmark::State& state) {
    const auto& p = packed();
    // One buffer serves all iterations, so the yardstick pays for decoding and hashing, not for
    // allocation.
    std::string out(p.raw.size(), '\0');
    for (auto _ : state) {
        const auto n = ZSTD_decompress(out.data(), out.size(), p.frame.data(), p.frame.size());
        benchmark::DoNotOptimize(base::sha256(std::string_view(out.data(), n)));
    }
}
BENCHMARK(BM_ZstdDecompressAndSha256)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Benchmarks are paired by name, so renaming a function above means changing its string here.
    return bench_support::run_with_ratios(argc, argv,
                                          {{"BM_ParseImage64MiB", "BM_Sha256OfHeaderOnly", 2.0},
                                           {"BM_SectionBytes16MiBZstd", "BM_ZstdDecompressAndSha256", 1.05}});
}
