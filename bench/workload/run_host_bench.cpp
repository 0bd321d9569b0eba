// What the run host's busiest steps cost. Each pair runs in the same process,
// so compare within a pair:
// - TraceStats::observe_call beside two steady_clock::now() reads (the call's
//   start is read by its caller); aim: at most 1.5 times, no allocation;
// - logging::log of a short line under the caps beside base::log::write of the
//   same text to the same target; aim: at most 1.2 times. The guest's record
//   asks the log's filter first, which costs about as much as the write, so
//   the write behind the filter is timed too;
// - MemoryAccount::grow in mode 0, borrowing every byte from the lender,
//   beside one compare-and-swap loop on an atomic counter; aim: at most 3 times.

#include "zemlar-workload/logging.hpp"
#include "zemlar-workload/memory_account.hpp"
#include "zemlar-workload/run_host.hpp"

#include "base/log.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <limits>

namespace {

using namespace zemlar_workload;

void ObserveCall(benchmark::State& state) {
    RunHost run;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        TraceStats::observe_call(run, CallFamily::KvGet, start, CallOutcome::Ok);
    }
    benchmark::DoNotOptimize(run.stats.reported.cell(CallFamily::KvGet, CallOutcome::Ok).count);
}

void TwoClockReads(benchmark::State& state) {
    for (auto _ : state) {
        const auto a = std::chrono::steady_clock::now();
        const auto b = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(b - a);
    }
}

constexpr std::string_view kLine = "guest :: answered 12 requests in 3 ms";

void GuestLogLine(benchmark::State& state) {
    RunHost run;
    for (auto _ : state) {
        logging::log(run, LogLevel::Info, kLine);
        // Stay under the caps.
        run.log_calls = 0;
        run.log_bytes = 0;
    }
}

void FacadeWrite(benchmark::State& state) {
    for (auto _ : state)
        base::log::write(base::log::Level::Info, logging::kGuestTarget, kLine);
}

// What base::log::info does: the filter asked, then the record written.
void FilteredFacadeWrite(benchmark::State& state) {
    for (auto _ : state)
        if (base::log::enabled(base::log::Level::Info, logging::kGuestTarget))
            base::log::write(base::log::Level::Info, logging::kGuestTarget, kLine);
}

void GrowBorrowing(benchmark::State& state) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    auto lender = std::make_shared<MemoryLender>(kMax);
    MemoryAccount account;
    account.mode = MemoryAccount::kBorrowBeyondOwn;
    account.ceiling = kMax;
    account.borrow_cap = kMax;
    account.lender = lender;
    for (auto _ : state)
        benchmark::DoNotOptimize(account.grow(account.held, account.held + 1));
}

void CasLoop(benchmark::State& state) {
    std::atomic<uint64_t> counter{0};
    for (auto _ : state) {
        uint64_t now = counter.load(std::memory_order_relaxed);
        while (!counter.compare_exchange_weak(now, now + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
        }
    }
    benchmark::DoNotOptimize(counter.load());
}

} // namespace

BENCHMARK(ObserveCall);
BENCHMARK(TwoClockReads);
BENCHMARK(GuestLogLine);
BENCHMARK(FacadeWrite);
BENCHMARK(FilteredFacadeWrite);
BENCHMARK(GrowBorrowing);
BENCHMARK(CasLoop);
BENCHMARK_MAIN();
