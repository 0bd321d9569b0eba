// What the `infer` host adds to one step of a generation. Both run in the
// same process against the same instant engine, so compare the pair:
// - one next-tokens step of 256 tokens through the host (grant charge and
//   settle, the minute window, the counters, the wait on the runtime) beside
//   the engine's next_tokens answered directly; aim: at most 2 times.
// The allocations of each step are counted beside the token list's own.

#include "../support/counting_alloc.hpp"

#include "zemlar-workload/infer/session.hpp"
#include "zemlar-workload/run_host.hpp"

#include <benchmark/benchmark.h>

#include <atomic>

namespace {

using namespace zemlar_workload;

// Answers every step at once with all the tokens asked for.
struct InstantEngine final : InferenceEngine {
    void list_models(Completer<EngineAnswer<std::vector<ModelInfo>>> a) override { a.complete({}); }
    void open(std::string, GenParams, Completer<EngineAnswer<uint64_t>> a) override { a.complete(1); }
    void prompt(uint64_t, std::string, Completer<EngineAnswer<uint64_t>> a) override { a.complete(1); }
    void next_tokens(uint64_t, uint32_t n, Completer<EngineAnswer<Tokens>> a) override {
        a.complete(Tokens(n, "tok"));
    }
    void embed(std::string, std::vector<std::string>, Completer<EngineAnswer<Embeddings>> a) override {
        a.complete(Embeddings{});
    }
    void close(uint64_t, Completer<EngineAnswer<void>> a) override { a.complete({}); }
};

// A minute passes between two steps, so the window always has room and is walked every time.
struct MinutePerRead final : ClockSource {
    mutable std::atomic<int64_t> minutes{0};
    MonotonicInstant monotonic() const override { return MonotonicInstant(std::chrono::minutes(minutes++)); }
    SystemInstant system() const override { return SystemInstant{}; }
};

void InferStepThroughTheHost(benchmark::State& state) {
    RunHost run;
    Grant g{.label = "m", .is_signed = true};
    g.rungs.push_back({.name = "infer", .budget = {}});
    run.grant = {.grant = std::make_shared<const Grant>(std::move(g)), .meter = std::make_shared<HostRecord>()};
    run.infer = infer::machine_state(
        {.engine = std::make_shared<InstantEngine>(), .clock = std::make_shared<MinutePerRead>(), .token_budget = {}},
        std::chrono::steady_clock::now() + std::chrono::hours(1));
    auto id = infer::open(run, "sha256:bench", GenParams{.max_tokens = UINT32_MAX});
    if (!id || !infer::prompt(run, *id, "hello")) return state.SkipWithError("the session did not open");
    uint64_t allocations = 0;
    for (auto _ : state) {
        run.infer->infer_calls = 0; // the run's call cap is not what is measured
        run.infer->sessions.at(*id).tokens_out = 0;
        const uint64_t before = bench_support::allocations();
        auto tokens = infer::next_tokens(run, *id, 256);
        allocations += bench_support::allocations() - before;
        if (!tokens || tokens->size() != 256) return state.SkipWithError("a step was refused");
        benchmark::DoNotOptimize(tokens);
    }
    state.counters["allocations"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(InferStepThroughTheHost)->UseRealTime();

void InferStepFromTheEngine(benchmark::State& state) {
    InstantEngine engine;
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = bench_support::allocations();
        auto answer = std::make_shared<wait_detail::Shared<EngineAnswer<Tokens>>>();
        engine.next_tokens(1, 256, Completer<EngineAnswer<Tokens>>(answer));
        allocations += bench_support::allocations() - before;
        if (!answer->value || !*answer->value || (*answer->value)->size() != 256)
            return state.SkipWithError("the engine did not answer");
        benchmark::DoNotOptimize(answer);
    }
    state.counters["allocations"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(InferStepFromTheEngine)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
