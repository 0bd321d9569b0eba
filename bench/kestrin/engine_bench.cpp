// Two costs of the kestrin engine, each beside its yardstick in the same run:
// - an import call through the kestrin frame (fuel charge, numbers as
//   doubles, the body) against a bare host function of the wasm engine
//   (aim: at most 2x);
// - starting built-in kestrins' modules and a ~1 MiB one from their sealed
//   cache files, and from memory, against compiling them (aim: 10x faster
//   or better).

#include "base/files.hpp"
#include "bench_helpers.hpp"
#include "kestrin-runtime/bundle.hpp"
#include "kestrin-runtime/engine/runtime.hpp"
#include "kestrin-runtime/host_state.hpp"
#include "kestrin-runtime/linker.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace kestrin_runtime;

using kestrin_bench::seconds;
using kestrin_bench::wat;

constexpr int kCalls = 2'000'000;

// The guest calls host.epoch_ms (no arguments, one answer) in a tight loop.
std::string call_loop() {
    return fmt::format(R"((module (import "host" "epoch_ms" (func $f (result f64)))
        (memory (export "memory") 1)
        (func (export "run") (local $i i32)
          (loop $l (drop (call $f)) (local.set $i (i32.add (local.get $i) (i32.const 1)))
            (br_if $l (i32.lt_u (local.get $i) (i32.const {}))))))
        )",
                       kCalls);
}

void compare_import_calls() {
    testing_support::TempDir dir("kestrin-engine-bench");
    const auto bytes = wat(dir, call_loop());
    const wasm::Engine engine(kestrin_engine_config());
    auto module = wasm::Module::compile(engine, bytes);
    if (!module) return;

    auto run_with = [&](const wasm::Linker& linker) {
        wasm::Store store(engine, std::any(HostState({}, std::make_shared<SystemClock>(), "tallowin")));
        (void)store.set_fuel(std::uint64_t(1) << 62);
        store.set_epoch_deadline(std::uint64_t(1) << 40);
        auto instance = linker.instantiate(store, *module);
        if (!instance) return 0.0;
        auto run = instance->get_func("run");
        return seconds([&] { (void)run->call(store, {}); });
    };

    auto kestrin = Linker::link(engine, *module, "tallowin");
    wasm::Linker bare(engine);
    (void)bare.func_new("host", "epoch_ms", wasm::FuncType{{}, {wasm::ValType::F64}},
                        [](wasm::Caller&, std::span<const wasm::Value>, std::span<wasm::Value> results) {
                            results[0] = wasm::Value::f64(0);
                            return wasm::Result<void>{};
                        });
    double ours = 1e9, theirs = 1e9;
    for (int round = 0; round < 5; ++round) {
        ours = std::min(ours, run_with(*kestrin));
        theirs = std::min(theirs, run_with(bare));
    }
    fmt::print("\nImport call, best of 5 rounds of {} calls\n", kCalls);
    fmt::print("  kestrin frame (fuel, doubles, body)  {:7.1f} ns/call\n", ours / kCalls * 1e9);
    fmt::print("  bare wasm::Linker::func_new          {:7.1f} ns/call\n", theirs / kCalls * 1e9);
    fmt::print("  ratio {:.2f}x (aim: at most 2x)\n", ours / theirs);
}

// About 1 MiB of code: many small functions with some arithmetic each.
std::string large_module() {
    std::string text = "(module (memory (export \"memory\") 1)\n";
    for (int i = 0; i < 20000; ++i)
        text += fmt::format(
            "(func (export \"f{0}\") (param i32 i32) (result i32) (local i32)"
            " (local.set 2 (i32.mul (local.get 0) (i32.const {0})))"
            " (if (i32.gt_s (local.get 2) (local.get 1)) (then (local.set 2 (i32.sub (local.get 2) (local.get 1)))))"
            " (i32.add (i32.xor (local.get 2) (i32.const {1})) (i32.load (i32.and (local.get 1) (i32.const 1020)))))\n",
            i, i * 7 + 3);
    return text + ")";
}

// One module started three ways, each the best of `rounds`: compiled, from
// its sealed cache file in a fresh runtime, and from the runtime's memory;
// then the parts of the start from the file, and the full check of the same
// bytes that the load skips.
void compare_module_loads(std::string_view name, const std::vector<std::uint8_t>& bytes, int rounds) {
    testing_support::TempDir dir("kestrin-engine-bench");
    const auto cache = dir / "cache";
    RuntimeSettings settings;
    settings.cache_key = std::string(32, 'k');
    settings.cache_dir = cache;

    // As the app starts a kestrin: its bundle made the digest as it read the module.
    const std::string digest(bundle::digest_hex(bundle::sha256_digest(bytes)));
    double compile = 1e9, from_file = 1e9, from_memory = 1e9;
    for (int round = 0; round < rounds; ++round) {
        std::filesystem::remove_all(cache);
        Runtime cold;
        cold.configure(settings);
        (void)cold.engine(EngineKind::Compiled); // made once per process, not per start
        compile =
            std::min(compile, seconds([&] { (void)cold.load_or_compile(false, std::nullopt, bytes, digest); }));
        Runtime writer;
        writer.configure(settings);
        (void)writer.load_or_compile(false, cache, bytes, digest); // compiles again and writes the file
        Runtime warm;
        warm.configure(settings);
        (void)warm.engine(EngineKind::Compiled);
        from_file = std::min(from_file, seconds([&] {
                                 if (!warm.load_or_compile(false, cache, bytes, digest)) std::exit(1);
                             }));
        from_memory =
            std::min(from_memory, seconds([&] { (void)warm.load_or_compile(false, cache, bytes, digest); }));
    }
    const wasm::Engine engine(kestrin_engine_config());
    auto compiled = wasm::Module::compile(engine, bytes);
    auto serialized = compiled->serialize();
    double seal = 1e9, vouched = 1e9, checked = 1e9, read = 1e9;
    const auto file = *std::filesystem::directory_iterator(cache);
    for (int round = 0; round < rounds; ++round) {
        read = std::min(read, seconds([&] { (void)base::read_file(file.path()); }));
        seal = std::min(seal, seconds([&] { (void)ModuleCache::seal(std::string(64, 'a'), *serialized, "key"); }));
        vouched = std::min(vouched, seconds([&] { (void)wasm::Module::deserialize_vouched(engine, *serialized); }));
        checked = std::min(checked, seconds([&] { (void)wasm::Module::deserialize(engine, *serialized); }));
    }
    fmt::print("\nStarting {} ({:.0f} KiB of module, {:.0f} KiB of .cwasm), best of {}\n", name,
               double(bytes.size()) / 1024.0, double(serialized->size()) / 1024.0, rounds);
    fmt::print("  compile                  {:8.3f} ms\n", compile * 1e3);
    fmt::print("  sealed .cwasm file       {:8.3f} ms  ({:.1f}x faster; aim: 10x)\n", from_file * 1e3,
               compile / from_file);
    fmt::print("  memory                   {:8.3f} ms  ({:.0f}x faster)\n", from_memory * 1e3, compile / from_memory);
    fmt::print("    of which the read      {:8.3f} ms\n", read * 1e3);
    fmt::print("    then the seal          {:8.3f} ms (GHASH of the bytes as they are read, then its pad)\n",
               seal * 1e3);
    fmt::print("    beside the load        {:8.3f} ms (the machine code copied in and its addresses written)\n",
               vouched * 1e3);
    fmt::print("  yardstick: a full check  {:8.3f} ms (wasm::Module::deserialize validates and compiles again)\n",
               checked * 1e3);
}

// A built-in kestrin's module as this build made it.
std::vector<std::uint8_t> builtin_module(std::string_view slug) {
    const auto path = std::filesystem::path(KESTRIN_MODULE_DIR) / fmt::format("{}.wasm", slug);
    auto bytes = base::read_file(path);
    if (!bytes) {
        fmt::print(stderr, "no built-in module at {}: {}\n", path.string(), bytes.error().message);
        std::exit(1);
    }
    return {bytes->begin(), bytes->end()};
}

} // namespace

int main() {
    compare_import_calls();
    for (const char* slug : {"regex", "whiteboard", "notes"})
        compare_module_loads(fmt::format("the {} kestrin", slug), builtin_module(slug), 20);
    testing_support::TempDir dir("kestrin-engine-bench");
    compare_module_loads("a large module of 20,000 functions", wat(dir, large_module()), 3);
    return 0;
}
