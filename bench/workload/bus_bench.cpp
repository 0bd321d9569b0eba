// What the `bus.call` body adds to its carrier's own call. Both run in the
// same process on the same instant carrier, so compare the pair:
// - a 64 KiB request through the body (look and seal gates, the grant's
//   admission and settlement, the checks, the hop to the runtime and the
//   bounded wait) beside the carrier's `call` alone; aim: at most 2 times.

#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/messaging/bus_host.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/shared_bodies.hpp"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace zemlar_workload;
using wasm::canon::Val;

constexpr size_t kRequestBytes = 64 * 1024;

struct InstantSealed final : SealedCarrier {
    std::optional<std::string> refusal() const override { return std::nullopt; }
    Answer<HttpResponse> call(const bus::Recipient&, const HttpRequest& request, WaitDeadline) override {
        return HttpResponse{.status = 200, .headers = {}, .body = {request.body.begin(), request.body.begin() + 16}};
    }
};

Val bench_request() {
    return Val::record({Val::string("POST"), Val::string("/notes"), Val::list({}),
                        Val::bytes(std::vector<uint8_t>(kRequestBytes, 'b'))});
}

void BusCallThroughTheBody(benchmark::State& state) {
    RunHost run;
    run.machine = std::make_shared<MachineParts>();
    run.machine->bus = std::make_shared<InstantSealed>();
    const auto table = bus_bodies();
    const auto& body = table.functions.at("call");
    std::vector<Val> args = {Val::variant(0, Val::string("notes")), bench_request(), Val::u32(1000)};
    std::vector<Val> out(1);
    for (auto _ : state) {
        auto r = body(run, args, out);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(out[0]);
    }
}
BENCHMARK(BusCallThroughTheBody);

void BusCallOfTheCarrierAlone(benchmark::State& state) {
    InstantSealed carrier;
    const HttpRequest request{.method = "POST", .path = "/notes", .headers = {},
                              .body = std::vector<uint8_t>(kRequestBytes, 'b')};
    for (auto _ : state) {
        auto r = carrier.call({.kind = bus::RecipientKind::Machine, .name = "notes"}, request,
                              std::chrono::steady_clock::now() + std::chrono::seconds(1));
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BusCallOfTheCarrierAlone);

} // namespace

BENCHMARK_MAIN();
