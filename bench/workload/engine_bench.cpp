// What the engine's caches save. Each pair runs in the same process, so
// compare within a pair:
// - compile_component on a cached 256 KiB component beside base::sha256 of
//   the same bytes: a hit is a hash, a lock and a scan; aim: at most 1.1 times;
// - MachineImage::prepare of a cached image of the full `machine` world beside
//   one that misses (two images through a list of one, the compiled
//   components still cached); aim: the hit at least 50 times faster.

#include "bench_components.hpp"

#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/package.hpp"
#include "zemlar-workload/tests/fixture_text.hpp"

#include "base/rt.hpp"
#include "base/sha256.hpp"
#include "wasm/component/encode.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace zemlar_workload;
using bench_workload::padded;
using bench_workload::wat2wasm;

// A machine that is also a hosted service.
const std::string kCore = testing::core(testing::kMachineExports);

std::vector<uint8_t> machine() {
    wasm::component::wit::Resolve r = obrix_net().resolve;
    auto pkg = r.add("probes.wit", "package tallowin:probes;\n" + std::string(testing::kProbeWorlds));
    if (!pkg) return {};
    auto bytes = wasm::component::encode_component(r, *r.select_world(*pkg, "both"), wat2wasm(kCore));
    return bytes ? *bytes : std::vector<uint8_t>{};
}

// A machine of the package's own world, importing all of its 25 interfaces,
// told apart from its twins by a tag in a custom section.
std::vector<uint8_t> full_machine(uint8_t tag) {
    const ObrixNet& p = obrix_net();
    auto bytes =
        wasm::component::encode_component(p.resolve, *p.resolve.select_world(p.package, "machine"), wat2wasm(kCore));
    if (!bytes) return {};
    bytes->insert(bytes->end(), {0x00, 0x03, 0x01, 't', tag});
    return *bytes;
}

std::shared_ptr<WorkloadEngine> engine(size_t machine_images) {
    EngineOptions o = EngineOptions::driver(hardware_threads());
    o.machine_image_entries = machine_images;
    auto e = WorkloadEngine::build(o, base::rt::runtime());
    return e ? *e : nullptr;
}

void Sha256Of256KiB(benchmark::State& state) {
    auto bytes = padded(machine(), 262'144, 'a');
    for (auto _ : state)
        benchmark::DoNotOptimize(base::sha256(bytes));
    state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
}

void CompileHitOf256KiB(benchmark::State& state) {
    auto h = engine(8);
    auto bytes = padded(machine(), 262'144, 'a');
    if (!h || !compile_component(*h, bytes)) return state.SkipWithError("the component does not compile");
    for (auto _ : state)
        benchmark::DoNotOptimize(compile_component(*h, bytes));
    state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
}

void PrepareHit(benchmark::State& state) {
    auto h = engine(8);
    auto bytes = full_machine('a');
    if (!h || !MachineImage::prepare(*h, bytes)) return state.SkipWithError("the image does not prepare");
    for (auto _ : state)
        benchmark::DoNotOptimize(MachineImage::prepare(*h, bytes));
}

void PrepareMiss(benchmark::State& state) {
    auto h = engine(1);
    std::vector<uint8_t> images[2] = {full_machine('a'), full_machine('b')};
    if (!h || !MachineImage::prepare(*h, images[0])) return state.SkipWithError("the image does not prepare");
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(MachineImage::prepare(*h, images[++i % 2]));
}

BENCHMARK(Sha256Of256KiB);
BENCHMARK(CompileHitOf256KiB);
BENCHMARK(PrepareHit);
BENCHMARK(PrepareMiss);

} // namespace

BENCHMARK_MAIN();
