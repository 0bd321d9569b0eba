// What a machine's trace costs. Each pair runs in the same process, so
// compare within a pair:
// - TraceBuffer::push of an event of 200 bytes of cost into a full buffer
//   (it evicts one per push) beside the same event copied into a std::deque
//   under a std::mutex, kept as long; aim: at most 2 times;
// - TraceHost::counters over a table where every family and outcome has
//   calls beside formatting as many pairs with std::to_chars into a reserved
//   vector; aim: at most 2 times.

#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/trace/buffer.hpp"
#include "zemlar-workload/trace/host.hpp"

#include <benchmark/benchmark.h>

#include <charconv>
#include <deque>
#include <mutex>

namespace {

using namespace zemlar_workload;

TraceEvent event_of_200() {
    TraceEvent e = TraceEvent::host("egress.fetch", {{"name", "api.example.com"}, {"port", "443"}, {"verdict", "ok"}});
    const uint64_t have = TraceBuffer::cost(e) + 6; // the "detail" field's name
    e.fields.emplace_back("detail", std::string(200 - have, 'x'));
    return e;
}

void BufferPush(benchmark::State& state) {
    TraceBuffer buffer;
    const TraceEvent e = event_of_200();
    for (size_t i = 0; i < TraceBuffer::kMaxEvents; ++i)
        buffer.push(e);
    for (auto _ : state)
        buffer.push(e);
    benchmark::DoNotOptimize(buffer.dropped());
}

void DequePushUnderMutex(benchmark::State& state) {
    std::mutex lock;
    std::deque<TraceEvent> queue;
    const TraceEvent e = event_of_200();
    for (size_t i = 0; i < TraceBuffer::kMaxEvents; ++i)
        queue.push_back(e);
    for (auto _ : state) {
        TraceEvent copy = e;
        const std::scoped_lock held(lock);
        queue.pop_front();
        queue.push_back(std::move(copy));
    }
    benchmark::DoNotOptimize(queue.size());
}

CallStatsTable full_table() {
    CallStatsTable t;
    for (size_t f = 0; f < kCallFamilies; ++f)
        for (size_t o = 0; o < kCallOutcomes; ++o)
            t.add(CallFamily(f), CallOutcome(o), 100 * (f + o) + 7);
    return t;
}

void HostCounters(benchmark::State& state) {
    const CallStatsTable table = full_table();
    const StatsFigures figures{.fuel_total = 1, .mem_held = 2, .mem_peak = 3};
    size_t pairs = 0;
    for (auto _ : state) {
        auto out = TraceHost::counters(table, ExportTable{}, AppStats{}, figures, {});
        pairs = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["pairs"] = double(pairs);
}

void ToCharsPairs(benchmark::State& state) {
    // As many pairs as the full table renders: per family four calls and three us.
    const size_t pairs = kCallFamilies * (kCallOutcomes + 3) + 4;
    for (auto _ : state) {
        std::vector<std::pair<std::string, uint64_t>> out;
        out.reserve(pairs);
        for (size_t i = 0; i < pairs; ++i) {
            char name[32] = "calls.family.";
            auto end = std::to_chars(name + 13, name + sizeof name, i).ptr;
            out.emplace_back(std::string(name, end), i);
        }
        benchmark::DoNotOptimize(out.data());
    }
}

} // namespace

BENCHMARK(BufferPush);
BENCHMARK(DequePushUnderMutex);
BENCHMARK(HostCounters);
BENCHMARK(ToCharsPairs);
BENCHMARK_MAIN();
