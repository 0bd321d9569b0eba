// What the budget checks and the host calls' waits cost. Each pair runs in the
// same process, so compare within a pair:
// - Grant::admit_call with all three figures set (never reached), on 1 and 8
//   threads against one meter, beside a std::mutex lock plus a sum over 85
//   slots on as many threads; aim: at most 2 times. The admitted path must
//   not allocate (counted; the run fails if it does);
// - a Pending answered by a runtime job and waited for, beside a
//   std::promise set by a runtime job and its std::future; aim: at most 1.5 times.

#include "../support/counting_alloc.hpp"
#include "zemlar-workload/grant.hpp"
#include "zemlar-workload/wait.hpp"

#include "base/rt.hpp"

#include "../support/ratio.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <future>
#include <limits>
#include <mutex>
#include <new>

namespace {

using namespace zemlar_workload;

const GrantContext& shared_context() {
    static const GrantContext context = [] {
        Grant g{.label = "bench", .is_signed = true};
        g.rungs.push_back({.name = "egress",
                           .budget = {.calls_per_minute = std::numeric_limits<uint32_t>::max(),
                                      .units_per_minute = std::numeric_limits<uint64_t>::max(),
                                      .units_per_day = std::numeric_limits<uint64_t>::max()}});
        return GrantContext{.grant = std::make_shared<const Grant>(std::move(g)),
                            .meter = std::make_shared<HostRecord>()};
    }();
    return context;
}

void AdmitCallAllFigures(benchmark::State& state) {
    const GrantContext& ctx = shared_context();
    const std::size_t before = bench_support::allocations();
    for (auto _ : state) {
        auto ticket = Grant::admit_call(ctx, RungKind::Egress, 1);
        benchmark::DoNotOptimize(ticket);
    }
    if (state.threads() == 1) {
        const std::size_t allocations = bench_support::allocations() - before;
        state.counters["allocations"] = double(allocations);
        if (allocations != 0) state.SkipWithError("the admitted path allocated");
    }
}

void MutexAndSlotSum(benchmark::State& state) {
    static std::mutex mutex;
    static std::array<RateSlot, 85> slots{};
    for (auto _ : state) {
        const std::scoped_lock lock(mutex);
        uint64_t sum = 0;
        for (const RateSlot& s : slots)
            sum += s.units;
        benchmark::DoNotOptimize(sum);
    }
}

// Named apart so that each thread count has its own ratio.
void AdmitCallAllFigures8Threads(benchmark::State& state) { AdmitCallAllFigures(state); }
void MutexAndSlotSum8Threads(benchmark::State& state) { MutexAndSlotSum(state); }

void PendingAnswered(benchmark::State& state) {
    for (auto _ : state) {
        auto pending = Pending<int>::spawn([](Completer<int>& done) { done.complete(1); });
        auto value = pending.wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(30));
        benchmark::DoNotOptimize(value);
    }
}

void PromiseFuture(benchmark::State& state) {
    for (auto _ : state) {
        auto promise = std::make_shared<std::promise<int>>();
        auto future = promise->get_future();
        base::rt::runtime().post([promise] { promise->set_value(1); });
        benchmark::DoNotOptimize(future.get());
    }
}

} // namespace

BENCHMARK(AdmitCallAllFigures)->UseRealTime();
BENCHMARK(MutexAndSlotSum)->UseRealTime();
BENCHMARK(AdmitCallAllFigures8Threads)->Threads(8)->UseRealTime();
BENCHMARK(MutexAndSlotSum8Threads)->Threads(8)->UseRealTime();
BENCHMARK(PendingAnswered)->UseRealTime();
BENCHMARK(PromiseFuture)->UseRealTime();

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(argc, argv,
                                          {{"AdmitCallAllFigures", "MutexAndSlotSum", 2.0},
                                           {"AdmitCallAllFigures8Threads", "MutexAndSlotSum8Threads", 2.0},
                                           {"PendingAnswered", "PromiseFuture", 1.5}});
}
