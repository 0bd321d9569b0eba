// The nexary gateway client on loopback, against a fake gateway on a real
// Unix-domain socket:
//  - exchange: one request and its final reply on an open connection (the
//    gateway round trip, the fake's own work included);
//  - chat_run: a whole one-shot run: connect, "studio.chat", one token and
//    "studio.done", through the run's worker thread;
//  - connect_exchange: the same on a new connection, as a status check or a
//    cancellation makes it (the fake gateway starts a thread per connection);
//  - drop_run: how long the consumer's thread spends dropping a streamed run
//    that is still going (the "studio.cancel" goes out on a thread of its own);
//    drop_cpu_us is the thread's own work, the time is wall clock.
//
// On a busy machine the wall-clock figures of the runs are mostly threads
// waiting for a CPU: compare the CPU column.

#include "ai/nexary.hpp"
#include "ai/nexary_provider.hpp"
#include "testing/line_server.hpp"
#include "testing/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <thread>

namespace {

using nlohmann::json;
using tallowin::ai::Nexary;
using tallowin::ai::NexaryProvider;

std::string ok(const json& req, json result) { return json{{"id", req["id"]}, {"ok", true}, {"result", result}}.dump(); }

struct FakeGateway {
    testing_support::TempDir dir{"roles-bench"};
    testing_support::LineServer server{dir.path() / "nexary"};
    std::string path() const { return (dir.path() / "nexary").string(); }

    explicit FakeGateway(bool finish_runs) {
        server.set_handler([finish_runs](const std::string& line) -> std::vector<std::string> {
            json req = json::parse(line);
            if (req["op"] != "studio.chat") return {ok(req, {{"version", "1"}})};
            std::vector<std::string> out{ok(req, {{"run_id", "r"}}),
                                         R"({"event":"studio.token","run_id":"r","text":"hi"})"};
            if (finish_runs) out.push_back(R"({"event":"studio.done","run_id":"r"})");
            return out;
        });
    }
};

void exchange(benchmark::State& state) {
    FakeGateway gateway(true);
    auto conn = Nexary::connect(gateway.path());
    if (!conn) {
        state.SkipWithError(conn.error().text().c_str());
        return;
    }
    for (auto _ : state) {
        auto r = conn->exchange("status", ::halvane::JsonValue());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(exchange)->Unit(benchmark::kMicrosecond);

// A new connection per request: what a status check or a cancellation pays.
void connect_exchange(benchmark::State& state) {
    FakeGateway gateway(true);
    for (auto _ : state) {
        auto conn = Nexary::connect(gateway.path());
        auto r = conn->exchange("status", ::halvane::JsonValue());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(connect_exchange)->Iterations(500)->Unit(benchmark::kMicrosecond);

::halvane::ChatRequest ask() {
    ::halvane::ChatRequest r;
    r.messages.push_back(::halvane::RequestMessage::user("hello"));
    return r;
}

void chat_run(benchmark::State& state) {
    FakeGateway gateway(true);
    auto provider = NexaryProvider::create("m", {gateway.path(), std::chrono::seconds(600), std::chrono::seconds(5)});
    for (auto _ : state) {
        auto r = provider->chat(ask()).wait();
        if (!r) state.SkipWithError(r.error().text().c_str());
    }
}
BENCHMARK(chat_run)->Iterations(500)->Unit(benchmark::kMicrosecond);

double thread_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void drop_run(benchmark::State& state) {
    FakeGateway gateway(false);
    auto provider = NexaryProvider::create("m", {gateway.path(), std::chrono::seconds(600), std::chrono::seconds(5)});
    double cpu_seconds = 0;
    for (auto _ : state) {
        auto stream = std::make_unique<::halvane::EventStream>(provider->chat_stream(ask()));
        auto first = stream->next(); // the run is going: one delta read
        benchmark::DoNotOptimize(first);
        const double cpu_before = thread_cpu_seconds();
        auto start = std::chrono::steady_clock::now();
        stream.reset();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpu_seconds += thread_cpu_seconds() - cpu_before;
    }
    // The dropping thread's own work, without the time it waited for a CPU.
    state.counters["drop_cpu_us"] = benchmark::Counter(cpu_seconds * 1e6 / static_cast<double>(state.iterations()));
    // Let the last cancellations reach the gateway before it goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}
BENCHMARK(drop_run)->Iterations(500)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
