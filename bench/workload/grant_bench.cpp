// What charging the grant and waking a machine cost. Each pair runs in the
// same process, so compare within a pair:
// - Grant::admit_call of one mail call on a signed grant listing four rungs,
//   booked into the meter, beside one uncontended mutex lock and unlock; aim:
//   at most 3 times (the meter reads the wall clock under its lock);
// - WakeSlot::wake on a machine's slot with a driver beside a bare
//   condition_variable::notify_all with nobody waiting; aim: at most 2 times.

#include "zemlar-workload/grant.hpp"
#include "zemlar-workload/wake.hpp"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

namespace {

using namespace zemlar_workload;

void AdmitCallSigned(benchmark::State& state) {
    Grant g{.label = "bench", .is_signed = true};
    for (const char* name : {"disk", "fabric", "infer", "mail"})
        g.rungs.push_back({.name = name, .budget = {.calls_per_minute = 1000}});
    const GrantContext ctx{.grant = std::make_shared<const Grant>(std::move(g)),
                           .meter = std::make_shared<HostRecord>()};
    for (auto _ : state) {
        auto ticket = Grant::admit_call(ctx, RungKind::Mail, 1);
        benchmark::DoNotOptimize(ticket);
    }
}

void MutexLockUnlock(benchmark::State& state) {
    std::mutex m;
    uint64_t n = 0;
    for (auto _ : state) {
        const std::scoped_lock lock(m);
        benchmark::DoNotOptimize(++n);
    }
}

void WakeSlotWake(benchmark::State& state) {
    auto handle = std::make_shared<WakeHandle>();
    handle->driver = std::make_shared<Notifier>();
    WakeSlot slot(handle);
    for (auto _ : state)
        slot.wake();
    benchmark::DoNotOptimize(handle->wakes.load());
}

void BareNotifyAll(benchmark::State& state) {
    std::condition_variable cv;
    for (auto _ : state) {
        cv.notify_all();
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(AdmitCallSigned);
BENCHMARK(MutexLockUnlock);
BENCHMARK(WakeSlotWake);
BENCHMARK(BareNotifyAll);
BENCHMARK_MAIN();
