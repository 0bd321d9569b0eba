// What a worker costs, and what it buys. Each pair runs in the same process,
// so compare within a pair:
// - spawn and join of an "echo" worker beside std::thread create and join
//   plus one InstancePre::instantiate of the same component: aim at most 1.2 times;
// - four "work" workers of equal work beside the same work run four times in
//   the caller's own store: aim at least 3 times faster on 4 or more cores
//   (the label names the core count; below 4 the ratio says nothing).

#include "bench_components.hpp"

#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/guest_state.hpp"
#include "zemlar-workload/memory_account.hpp"
#include "zemlar-workload/package.hpp"
#include "zemlar-workload/prepare.hpp"
#include "zemlar-workload/tests/worker_guest_text.hpp"
#include "zemlar-workload/workers.hpp"

#include "base/rt.hpp"
#include "wasm/canon/val.hpp"
#include "wasm/component/encode.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>

namespace {

using namespace zemlar_workload;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWorkCount = 20'000'000;

struct NoImages final : QvImages {
    std::expected<std::unique_ptr<QvImage>, QvRefusal> parse(std::span<const uint8_t>) const override {
        return std::unexpected(QvRefusal{"qv_not_an_image", "no images here"});
    }
};

struct Bench {
    std::shared_ptr<WorkloadEngine> engine;
    std::shared_ptr<WorkersHost> host;
};

std::optional<Bench> bench_host() {
    EngineOptions o = EngineOptions::driver(hardware_threads());
    o.workers_per_call = 4;
    o.worker_threads = 8;
    auto e = WorkloadEngine::build(o, base::rt::runtime());
    if (!e) return std::nullopt;
    const ObrixNet& p = obrix_net();
    auto core = bench_workload::wat2wasm(testing::kWorkerGuestCore);
    auto bytes =
        wasm::component::encode_component(p.resolve, *p.resolve.select_world(p.package, "vortel-program-par"), core);
    if (!bytes) return std::nullopt;
    NoImages images;
    auto pre = prepare_program(*(*e)->program_worlds, images, *bytes);
    if (!pre) return std::nullopt;
    return Bench{*e, std::make_shared<WorkersHost>((*e)->engine, pre->pre, (*e)->worker_limits)};
}

// A caller's store in an export call, with fuel to spare.
struct BenchCaller {
    std::unique_ptr<wasm::Store> store;
    std::shared_ptr<Workers> workers;
};

BenchCaller bench_caller(const Bench& b) {
    auto workers = std::make_shared<Workers>(b.host);
    // Made in place: GCC 12 takes the members of a state moved into the store for unset.
    BenchCaller c{std::make_unique<wasm::Store>(b.engine->engine, std::any(std::in_place_type<GuestState>)), workers};
    c.store->data<GuestState>()->workers = workers;
    MemoryAccount account;
    account.own_limit = account.ceiling = 1ull << 30;
    c.store->set_limiter(std::make_unique<MemoryLimiter>(std::move(account)));
    (void)c.store->set_fuel(uint64_t(1) << 62);
    c.workers->begin_call(Clock::now() + std::chrono::hours(1));
    return c;
}

void WorkerSpawnJoinEcho(benchmark::State& state) {
    auto b = bench_host();
    if (!b) return state.SkipWithError("the parallel program does not prepare");
    BenchCaller c = bench_caller(*b);
    uint32_t in_call = 0;
    for (auto _ : state) {
        auto h = c.workers->spawn(*c.store, "echo", {}, std::nullopt);
        if (!h || !*h) return state.SkipWithError("spawn was refused");
        benchmark::DoNotOptimize(c.workers->join(*c.store, **h));
        if (++in_call == 250) { // a call starts at most 256
            (void)c.workers->end_call(*c.store);
            c.workers->begin_call(Clock::now() + std::chrono::hours(1));
            in_call = 0;
        }
    }
}

void ThreadAndInstantiate(benchmark::State& state) {
    auto b = bench_host();
    if (!b) return state.SkipWithError("the parallel program does not prepare");
    for (auto _ : state)
        std::thread([&] {
            wasm::Store store(b->engine->engine, std::any(std::in_place_type<GuestState>));
            (void)store.set_fuel(1'000'000'000);
            benchmark::DoNotOptimize(b->host->pre.instantiate(store));
        }).join();
}

std::vector<uint8_t> work_input() {
    std::vector<uint8_t> in(4);
    std::memcpy(in.data(), &kWorkCount, 4);
    return in;
}

void FourWorkersOfWork(benchmark::State& state) {
    auto b = bench_host();
    if (!b) return state.SkipWithError("the parallel program does not prepare");
    BenchCaller c = bench_caller(*b);
    const auto input = work_input();
    for (auto _ : state) {
        uint32_t handles[4];
        for (auto& h : handles) {
            auto r = c.workers->spawn(*c.store, "work", input, std::nullopt);
            if (!r || !*r) return state.SkipWithError("spawn was refused");
            h = **r;
        }
        for (uint32_t h : handles)
            benchmark::DoNotOptimize(c.workers->join(*c.store, h));
        (void)c.workers->end_call(*c.store);
        c.workers->begin_call(Clock::now() + std::chrono::hours(1));
    }
    state.SetLabel(std::to_string(hardware_threads()) + " cores");
}

void SameWorkSerially(benchmark::State& state) {
    auto b = bench_host();
    if (!b) return state.SkipWithError("the parallel program does not prepare");
    wasm::Store store(b->engine->engine, std::any(std::in_place_type<GuestState>));
    (void)store.set_fuel(uint64_t(1) << 62);
    store.set_epoch_deadline(uint64_t(1) << 40);
    auto instance = b->host->pre.instantiate(store);
    if (!instance) return state.SkipWithError("the program does not instantiate");
    auto func = instance->func(store, "run-worker");
    if (!func) return state.SkipWithError("no run-worker");
    const wasm::canon::Val params[] = {wasm::canon::Val::string("work"), wasm::canon::Val::bytes(work_input())};
    for (auto _ : state)
        for (int i = 0; i < 4; ++i)
            benchmark::DoNotOptimize(func->call(store, params));
    state.SetLabel(std::to_string(hardware_threads()) + " cores");
}

} // namespace

BENCHMARK(WorkerSpawnJoinEcho);
BENCHMARK(ThreadAndInstantiate);
BENCHMARK(FourWorkersOfWork)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SameWorkSerially)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
