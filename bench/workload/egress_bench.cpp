// What the host side of `egress.fetch` adds to the request it hands on. Both
// run in the same process, so compare the pair:
// - a guest's request (its headers and a 1 KiB body copied in, as the guest
//   hands them over) through egress::fetch with a carrier that answers at
//   once (URL rules, access, site, headers, charge, window, slot, settle,
//   trace event) beside only copying the URL, the headers and the body into
//   a new request; aim: at most 5×.
// - the same with a 1 MiB body: past the copy in, the body is moved, so the
//   fetch adds about what it adds to the 1 KiB one.

#include "zemlar-workload/egress/fetch.hpp"
#include "zemlar-workload/egress/state.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/run_host.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace zemlar_workload;
using namespace std::chrono_literals;

class InstantCarrier final : public EgressCarrier {
  public:
    EgressAllowance standing() const override { return {EgressAllowance::State::Available, 0s}; }
    PendingFetch fetch(EgressTarget, EgressRequest, FetchContext) override {
        return ready_fetch(EgressResponse{.status = 204, .headers = {}, .body = {}});
    }
    void report_refusal(const EgressRefusalReport&) override {}
};

const HeaderList kBenchHeaders = {{"Accept", "application/json"},
                                  {"Content-Type", "application/json"},
                                  {"Authorization", "Bearer 0123456789abcdef"},
                                  {"X-Request-Id", "42"}};
constexpr std::string_view kBenchUrl = "https://api.example.com/v1/items?limit=10";

RunHost bench_run() {
    Grant g;
    g.is_signed = true;
    g.rungs = {Rung{"egress", {}}};
    g.sites = {{"api.example.com", 443, {"fetch"}, {"203.0.113.7"}, 0}};
    RunHost run;
    run.machine = std::make_shared<MachineParts>();
    run.machine->egress = std::make_shared<EgressHost>(std::make_shared<InstantCarrier>());
    run.grant = GrantContext{.grant = std::make_shared<const Grant>(std::move(g)),
                             .meter = std::make_shared<HostRecord>(),
                             .flags_taken_at = {}};
    run.trace = std::make_shared<TraceBuffer>();
    return run;
}

void fetch_with_body(benchmark::State& state, size_t body_bytes) {
    RunHost run = bench_run();
    run.machine->call_deadline = std::chrono::steady_clock::now() + 1h;
    const std::vector<uint8_t> body(body_bytes, 'b');
    for (auto _ : state) {
        // The minute's window would refuse after 8 MiB; that refusal is not what is measured.
        run.machine->egress->out->window = OutWindow{};
        EgressRequest req{"POST", "", kBenchHeaders, body};
        auto r = egress::fetch(run, kBenchUrl, std::move(req));
        benchmark::DoNotOptimize(r);
    }
}

void EgressFetchWithAnInstantCarrier(benchmark::State& state) { fetch_with_body(state, 1024); }
BENCHMARK(EgressFetchWithAnInstantCarrier);

void EgressFetchOfAMebibyteBody(benchmark::State& state) { fetch_with_body(state, 1 << 20); }
BENCHMARK(EgressFetchOfAMebibyteBody);

void copy_with_body(benchmark::State& state, size_t body_bytes) {
    const std::vector<uint8_t> body(body_bytes, 'b');
    for (auto _ : state) {
        EgressRequest req{"POST", std::string(kBenchUrl), kBenchHeaders, body};
        benchmark::DoNotOptimize(req);
    }
}

void CopyingTheRequest(benchmark::State& state) { copy_with_body(state, 1024); }
BENCHMARK(CopyingTheRequest);

void CopyingAMebibyteRequest(benchmark::State& state) { copy_with_body(state, 1 << 20); }
BENCHMARK(CopyingAMebibyteRequest);

} // namespace

BENCHMARK_MAIN();
