// What binding from the package text costs at run time. Each pair runs in the
// same process, so compare within a pair:
// - a guest loop of 10,000 calls of clock.now-ms, bound from the text (the body
//   reached through the run state) beside the same function registered by hand
//   with a typed canon::FuncType; aim: at most 1.05 times the hand-made one;
// - refusal::kind_of_code over every code of the table beside std::lower_bound
//   on a plain sorted array of the same codes; aim: at most 1.2 times.

#include "obrixnet-wire/refusal.hpp"
#include "zemlar-workload/bindings.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using namespace wasm::canon;

constexpr uint32_t calls_per_run = 10'000;

struct RunState {
    uint64_t now = 1;
};

std::vector<uint8_t> guest_bytes() {
    const char* s = std::getenv("TALLOWIN_SOURCE_DIR");
    std::filesystem::path root = s ? s : TALLOWIN_SOURCE_DIR_FALLBACK;
    std::ifstream f(root / "libs/zemlar-workload/tests/guests/clock_spin.wasm", std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void spin(benchmark::State& state, const Linker& linker, const wasm::Engine& engine) {
    auto component = Component::compile(engine, guest_bytes());
    if (!component) return state.SkipWithError(component.error().text().c_str());
    auto pre = linker.instantiate_pre(*component);
    if (!pre) return state.SkipWithError(pre.error().text().c_str());
    wasm::Store store(engine, RunState{});
    auto inst = pre->instantiate(store);
    if (!inst) return state.SkipWithError(inst.error().text().c_str());
    auto f = inst->func(store, "spin");
    if (!f) return state.SkipWithError(f.error().text().c_str());
    const Val n = Val::u32(calls_per_run);
    for (auto _ : state) {
        auto r = f->call(store, std::span(&n, 1));
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * calls_per_run);
}

void HostCallBoundFromText(benchmark::State& state) {
    wasm::Engine engine;
    Linker linker(engine);
    zemlar_workload::BodyTable<RunState> clock;
    clock.functions["now-ms"] = [](RunState& run, std::span<Val>, std::span<Val> out) -> wasm::Result<void> {
        out[0] = Val::u64(run.now);
        return {};
    };
    if (auto ok = zemlar_workload::bind_interface(linker, "clock", std::move(clock)); !ok)
        return state.SkipWithError(ok.error().text().c_str());
    spin(state, linker, engine);
}

void HostCallByHand(benchmark::State& state) {
    wasm::Engine engine;
    Linker linker(engine);
    auto inst = *linker.instance("obrix:net/clock@0.1.0");
    (void)inst.func("now-ms", FuncType{{}, Type::u64()},
                    [](CallContext& cx, std::span<Val>, std::span<Val> out) -> wasm::Result<void> {
                        out[0] = Val::u64(cx.data<RunState>()->now);
                        return {};
                    });
    spin(state, linker, engine);
}

void KindOfCode(benchmark::State& state) {
    std::vector<std::string> codes;
    for (auto c : obrixnet::refusal::table_codes()) codes.emplace_back(c);
    for (auto _ : state)
        for (const auto& c : codes) benchmark::DoNotOptimize(obrixnet::refusal::kind_of_code(c));
    state.SetItemsProcessed(int64_t(state.iterations() * codes.size()));
}

void LowerBoundPlain(benchmark::State& state) {
    std::vector<std::string> codes;
    std::vector<std::string_view> sorted;
    for (auto c : obrixnet::refusal::table_codes()) {
        codes.emplace_back(c);
        sorted.push_back(c);
    }
    for (auto _ : state)
        for (const auto& c : codes) {
            auto it = std::lower_bound(sorted.begin(), sorted.end(), std::string_view(c));
            benchmark::DoNotOptimize(it);
        }
    state.SetItemsProcessed(int64_t(state.iterations() * codes.size()));
}

} // namespace

BENCHMARK(HostCallBoundFromText);
BENCHMARK(HostCallByHand);
BENCHMARK(KindOfCode);
BENCHMARK(LowerBoundPlain);
BENCHMARK_MAIN();
