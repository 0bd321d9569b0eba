// A warm shell check of a two-module image costs little more than hashing the
// image's header (aim: at most 2x), and a cold shell rewrite of a 1 MiB main
// module costs little more than encoding that module as a component (aim: at
// most 1.5x). Each pair runs in the same process; compare their times.

#include "../support/ratio.hpp"
#include "base/sha256.hpp"
#include "testing/qv_writer.hpp"
#include "vortel-qv/shell_check.hpp"
#include "vortel-qv/shell_host.hpp"
#include "vortel-qv/shell_rewrite.hpp"
#include "wasm/component/encode.hpp"
#include "wasm/component/wit.hpp"
#include "wasm/component/write.hpp"
#include "wasm/engine.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

using qv_testing::ImageWriter;
using wasm::component::ByteWriter;

// Wasm puts a section's byte length before its content, so each body is built in a writer of its
// own and appended when complete. Callers add sections in ascending id order, which the format
// requires.
void add_section(ByteWriter& module, uint8_t id, const ByteWriter& body) { module.section(id, body.out); }

// A `vortel-program` main module carrying `data_bytes` of data.
std::vector<uint8_t> main_module(size_t data_bytes) {
    ByteWriter m;
    // The wasm magic, a zero byte and "asm", then version 1 as four little-endian bytes.
    m.bytes(std::vector<uint8_t>{0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00});
    ByteWriter types;
    // Three function types, referred to by index below: 0 takes eight i32 and returns one, 1 takes
    // four and returns one, 2 takes two and returns nothing. 0x60 opens a function type and 0x7F
    // is i32.
    types.u32(3);
    types.byte(0x60), types.u32(8);
    for (int i = 0; i < 8; ++i)
        types.byte(0x7F);
    types.u32(1), types.byte(0x7F);
    types.byte(0x60), types.u32(4);
    for (int i = 0; i < 4; ++i)
        types.byte(0x7F);
    types.u32(1), types.byte(0x7F);
    types.byte(0x60), types.u32(2), types.byte(0x7F), types.byte(0x7F), types.u32(0);
    add_section(m, 1, types);
    ByteWriter imports;
    // Imported functions come first in the index space: write-out, of type 2, is function 0, so
    // the two functions defined below are 1 and 2. Another function import would shift the indices
    // in the export section.
    imports.u32(1), imports.name("obrix:net/program-io@0.1.0"), imports.name("write-out"), imports.byte(0),
        imports.u32(2);
    add_section(m, 2, imports);
    ByteWriter funcs;
    funcs.u32(2), funcs.u32(0), funcs.u32(1);
    add_section(m, 3, funcs);
    ByteWriter memory;
    // No maximum, and a minimum in 64 KiB pages that must cover the data segment at offset 0: 1
    // MiB gives 16 + 2 = 18 pages, 4096 bytes give 0 + 2 = 2.
    memory.u32(1), memory.byte(0), memory.u32(data_bytes / 65536 + 2);
    add_section(m, 5, memory);
    ByteWriter exports;
    exports.u32(3);
    exports.name("memory"), exports.byte(2), exports.u32(0);
    exports.name("run"), exports.byte(0), exports.u32(1);
    exports.name("cabi_realloc"), exports.byte(0), exports.u32(2);
    add_section(m, 7, exports);
    ByteWriter code;
    code.u32(2);
    // Each body has no locals and is just `i32.const value` and `end`: run returns 0 and
    // cabi_realloc returns 1024 whatever it is asked for. The constant is written signed, as
    // i32.const requires.
    for (int32_t value : {0, 1024}) {
        ByteWriter body;
        body.u32(0), body.byte(0x41), body.s33(value), body.byte(0x0B);
        code.u32(body.out.size()), code.bytes(body.out);
    }
    add_section(m, 10, code);
    if (data_bytes > 0) {
        ByteWriter data;
        // One active segment for memory 0, its offset expression `i32.const 0`, then the length,
        // which must equal the number of bytes the loop writes.
        data.u32(1), data.u32(0), data.byte(0x41), data.s33(0), data.byte(0x0B), data.u32(data_bytes);
        for (size_t i = 0; i < data_bytes; ++i)
            data.byte(static_cast<uint8_t>(i * 31));
        add_section(m, 11, data);
    }
    return m.out;
}

// A program over a runtime: it takes the runtime's memory.
std::vector<uint8_t> program_module() {
    ByteWriter m;
    m.bytes(std::vector<uint8_t>{0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00});
    ByteWriter imports;
    // Import kind 2 is a memory, here with no maximum and at least 1 page. The runtime module
    // built with 4096 data bytes exports one of 2 pages, which meets that.
    imports.u32(1), imports.name("qv:rt"), imports.name("memory"), imports.byte(2), imports.byte(0), imports.u32(1);
    add_section(m, 2, imports);
    return m.out;
}

std::string text_of(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Members are initialised in the order declared, and host is constructed from engine, so engine
// must stay first. The writer is kept because the yardstick hashes its header.
struct TwoModules {
    wasm::Engine engine;
    qv::ShellHost host{engine, {}, [](std::string_view t) { return std::string(t); }};
    ImageWriter writer = ImageWriter::program().clear_sections();
    std::shared_ptr<const qv::ProgramImage> image;
    TwoModules() {
        writer.section({.kind = 1, .name = "program", .raw = text_of(program_module()), .compress = true});
        writer.section({.kind = 1, .name = "runtime", .raw = text_of(main_module(4096)), .compress = true});
        auto parsed = qv::ProgramImage::parse(writer.shared());
        if (!parsed) std::abort();
        image = std::make_shared<const qv::ProgramImage>(std::move(*parsed));
        // This first check does the cold work, with the same arguments as the timed loop, so the
        // loop measures warm checks only. A failure aborts, since the timed results are not
        // examined.
        if (!qv::check_shell(host, image, qv::RunKind::program, 512ULL << 20)) std::abort();
    }
};

TwoModules& two_modules() {
    static TwoModules value;
    return value;
}

void BM_WarmShellCheckTwoModules(benchmark::State& state) {
    // Fetched before the loop, so that building the image and the first check are not timed.
    auto& t = two_modules();
    for (auto _ : state)
        benchmark::DoNotOptimize(qv::check_shell(t.host, t.image, qv::RunKind::program, 512ULL << 20));
}
BENCHMARK(BM_WarmShellCheckTwoModules);

void BM_Sha256OfTwoModuleHeader(benchmark::State& state) {
    const auto header = two_modules().writer.header();
    for (auto _ : state)
        benchmark::DoNotOptimize(base::sha256(header));
}
BENCHMARK(BM_Sha256OfTwoModuleHeader);

// Order matters here too: module is compiled from engine and bytes, and world is looked up in
// packages.
struct LargeMain {
    wasm::Engine engine;
    std::vector<uint8_t> bytes = main_module(1U << 20);
    wasm::Module module = *wasm::Module::compile(engine, bytes);
    qv::ShellPackages packages = *qv::shell_package_plain();
    uint32_t world = *packages.resolve->select_world(packages.shell_package, "vortel-program");
};

LargeMain& large_main() {
    static LargeMain value;
    return value;
}

// Module bytes, compiled module and packages are all ready before the loop, so only the rewrite is
// timed. `main_bytes` and `main` must describe the same module, and a null `second` means the main
// module stands alone.
void BM_ColdShellRewrite1MiB(benchmark::State& state) {
    auto& l = large_main();
    for (auto _ : state)
        benchmark::DoNotOptimize(qv::rewrite_shell({.packages = l.packages,
                                                    .world = "vortel-program",
                                                    .main_bytes = l.bytes,
                                                    .main_name = "qv-program",
                                                    .main = &l.module,
                                                    .second = nullptr}));
}
BENCHMARK(BM_ColdShellRewrite1MiB)->Unit(benchmark::kMillisecond);

void BM_EncodeComponent1MiB(benchmark::State& state) {
    auto& l = large_main();
    // Same packages, world and bytes as the rewrite, so the ratio shows what rewriting adds to
    // plain encoding.
    for (auto _ : state)
        benchmark::DoNotOptimize(wasm::component::encode_component(*l.packages.resolve, l.world, l.bytes));
}
BENCHMARK(BM_EncodeComponent1MiB)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(argc, argv,
                                          {{"BM_WarmShellCheckTwoModules", "BM_Sha256OfTwoModuleHeader", 2.0},
                                           {"BM_ColdShellRewrite1MiB", "BM_EncodeComponent1MiB", 1.5}});
}
