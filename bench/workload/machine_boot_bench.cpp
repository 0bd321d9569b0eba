// What the pool adds to a machine's boot. Both run in the same process, so
// compare within the pair:
// - MachineBoot::boot of a small machine whose image is in the cache: the
//   host state, limits environment, grant links, store, instantiation and
//   the `boot` call;
// - the same cached image instantiated into a bare store with fuel and an
//   epoch deadline, and its `boot` called directly.
// Aim: the pool's boot at most 1.3 times the direct one.

#include "bench_components.hpp"

#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/file_disk.hpp"
#include "zemlar-workload/package.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/tests/fixture_text.hpp"

#include "base/rt.hpp"
#include "wasm/component/encode.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace zemlar_workload;
using wasm::canon::Val;

std::vector<uint8_t> machine() {
    wasm::component::wit::Resolve r = obrix_net().resolve;
    auto pkg = r.add("probes.wit", "package tallowin:probes;\n" + std::string(testing::kProbeWorlds));
    if (!pkg) return {};
    auto core = bench_workload::wat2wasm(testing::core(testing::kMachineExports));
    auto bytes = wasm::component::encode_component(r, *r.select_world(*pkg, "both"), core);
    return bytes ? *bytes : std::vector<uint8_t>{};
}

struct Setup {
    std::shared_ptr<WorkloadEngine> engine;
    std::shared_ptr<KvNamespace> disk;
    std::vector<uint8_t> image;

    static std::optional<Setup> make() {
        auto e = WorkloadEngine::build(EngineOptions::driver(hardware_threads()), base::rt::runtime());
        auto d = FileDisk::open(std::nullopt, kMachineDiskQuota);
        if (!e || !d) return std::nullopt;
        Setup s{*e, std::make_shared<DiskNamespace>(*d), machine()};
        if (s.image.empty() || !MachineImage::prepare(*s.engine, s.image)) return std::nullopt;
        return s;
    }
};

void PoolBoot(benchmark::State& state) {
    auto s = Setup::make();
    if (!s) return state.SkipWithError("the machine does not prepare");
    for (auto _ : state) {
        auto booted = MachineBoot::boot(s->engine, {}, s->disk, s->image, 80, 24);
        if (!booted) return state.SkipWithError(booted.error().text().c_str());
        benchmark::DoNotOptimize(booted->fuel_per_call);
    }
}

void DirectBoot(benchmark::State& state) {
    auto s = Setup::make();
    if (!s) return state.SkipWithError("the machine does not prepare");
    const Val args[] = {Val::u16(80), Val::u16(24)};
    for (auto _ : state) {
        auto image = MachineImage::prepare(*s->engine, s->image);
        wasm::Store store(s->engine->engine, RunHost{.kv = s->disk});
        (void)store.set_fuel(kMachineFuelPerCall);
        store.set_epoch_deadline(epoch_ticks(kMachineDeadlineMs));
        auto inst = image->pre.instantiate(store);
        if (!inst) return state.SkipWithError("the machine does not instantiate");
        auto answer = inst->func(store, image->exports.boot)->call(store, args);
        if (!answer) return state.SkipWithError("the machine does not boot");
        benchmark::DoNotOptimize(answer->discriminant());
    }
}

BENCHMARK(PoolBoot);
BENCHMARK(DirectBoot);

} // namespace

BENCHMARK_MAIN();
