// What the export-call discipline adds to a console exchange. Both run in the
// same process, so compare within the pair:
// - MachineInstance::exchange with empty input on a booted machine: the dead
//   check, arming fuel and deadlines, the call, the usage totals and the
//   statistics;
// - the same machine's `exchange` export called directly with canon values.
// Aim: the discipline at most 1.2 times the direct call.

#include "bench_components.hpp"

#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/file_disk.hpp"
#include "zemlar-workload/package.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/tests/fixture_text.hpp"

#include "base/rt.hpp"
#include "wasm/component/encode.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace zemlar_workload;
using wasm::canon::Val;

std::optional<MachineInstance> booted_machine() {
    wasm::component::wit::Resolve r = obrix_net().resolve;
    auto pkg = r.add("probes.wit", "package tallowin:probes;\n" + std::string(testing::kProbeWorlds));
    if (!pkg) return std::nullopt;
    auto core = bench_workload::wat2wasm(testing::core(testing::kMachineExports));
    auto image = wasm::component::encode_component(r, *r.select_world(*pkg, "both"), core);
    auto engine = WorkloadEngine::build(EngineOptions::driver(hardware_threads()), base::rt::runtime());
    auto disk = FileDisk::open(std::nullopt, kMachineDiskQuota);
    if (!image || !engine || !disk) return std::nullopt;
    auto booted = MachineBoot::boot(*engine, {}, std::make_shared<DiskNamespace>(*disk), *image, 80, 24);
    if (!booted) return std::nullopt;
    return std::move(*booted);
}

void DisciplinedExchange(benchmark::State& state) {
    auto m = booted_machine();
    if (!m) return state.SkipWithError("the machine does not boot");
    for (auto _ : state) {
        auto out = m->exchange({}, 0, 80, 24);
        if (!out.result) return state.SkipWithError(out.result.error().text().c_str());
        benchmark::DoNotOptimize(out.result->cursor);
    }
}

void DirectExchange(benchmark::State& state) {
    auto m = booted_machine();
    if (!m) return state.SkipWithError("the machine does not boot");
    for (auto _ : state) {
        const Val args[] = {Val::bytes({}), Val::u64(0), Val::u16(80), Val::u16(24)};
        auto answer = m->exports.exchange.call(m->store(), args);
        if (!answer) return state.SkipWithError("the exchange failed");
        benchmark::DoNotOptimize(answer->discriminant());
    }
}

BENCHMARK(DisciplinedExchange);
BENCHMARK(DirectExchange);

} // namespace

BENCHMARK_MAIN();
