// What starting a program costs before its guest runs. Each pair runs in the
// same process, so compare within a pair:
// - on_program_thread of an empty `work` beside std::thread create and join:
//   the 8 MiB stack and the name are set up on top; aim: at most 1.3 times;
// - prepare_program of a 256 KiB component prepared before beside base::sha256
//   of the same bytes: a hit is a hash, a lock and a scan; aim: at most 1.2 times.

#include "bench_components.hpp"

#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/package.hpp"
#include "zemlar-workload/prepare.hpp"
#include "zemlar-workload/program_thread.hpp"
#include "zemlar-workload/tests/fixture_text.hpp"

#include "base/rt.hpp"
#include "base/sha256.hpp"
#include "wasm/component/encode.hpp"

#include <benchmark/benchmark.h>

#include <thread>

namespace {

using namespace zemlar_workload;

void OnProgramThreadEmpty(benchmark::State& state) {
    for (auto _ : state)
        on_program_thread([] {});
}

void StdThreadCreateJoin(benchmark::State& state) {
    for (auto _ : state)
        std::thread([] {}).join();
}

// Programs here are components; no image reaches the reader.
struct NoImages final : QvImages {
    std::expected<std::unique_ptr<QvImage>, QvRefusal> parse(std::span<const uint8_t>) const override {
        return std::unexpected(QvRefusal{"qv_not_an_image", "no images here"});
    }
};

std::vector<uint8_t> program() {
    const ObrixNet& p = obrix_net();
    auto core = bench_workload::wat2wasm(testing::core(R"(
  (func (export "run") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32) (i32.const 0)))"));
    auto bytes = wasm::component::encode_component(p.resolve, *p.resolve.select_world(p.package, "vortel-program"), core);
    return bytes ? bench_workload::padded(*bytes, 262'144, 'p') : std::vector<uint8_t>{};
}

void Sha256Of256KiB(benchmark::State& state) {
    auto bytes = program();
    for (auto _ : state)
        benchmark::DoNotOptimize(base::sha256(bytes));
    state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
}

void PrepareProgramHit(benchmark::State& state) {
    auto e = WorkloadEngine::build(EngineOptions::driver(hardware_threads()), base::rt::runtime());
    auto bytes = program();
    NoImages images;
    if (!e || !prepare_program(*(*e)->program_worlds, images, bytes))
        return state.SkipWithError("the program does not prepare");
    for (auto _ : state)
        benchmark::DoNotOptimize(prepare_program(*(*e)->program_worlds, images, bytes));
    state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
}

} // namespace

BENCHMARK(OnProgramThreadEmpty);
BENCHMARK(StdThreadCreateJoin);
BENCHMARK(Sha256Of256KiB);
BENCHMARK(PrepareProgramHit);
BENCHMARK_MAIN();
