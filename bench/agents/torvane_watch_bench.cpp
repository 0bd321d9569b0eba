// One cycle of the agent-service watcher: 40 agents listed, 8 of them with a
// running run (so 8 run lists, 8 runtimes and 4 active runs with 200 chunks
// each), against a loopback service that answers at once. Aim: under 5 ms
// of the watcher's own work. The yardstick, in the same process, makes the
// same requests back to back through the same client without the watcher:
// the ratio shows what listing, choosing, sorting and turning steps into
// activity add (the watcher runs its phases concurrently, so it may well
// come out below 1).
//
// `BM_Steps1000` turns 1,000 buffered chunks of one run into activity; aim
// under 2 ms.

#include "agents/torvane/activity.hpp"
#include "agents/torvane/runs.hpp"
#include "base/text.hpp"
#include "testing/http_server.hpp"
#include "torvane-sdk/client.hpp"
#include "torvane-sdk/records.hpp"

#include "../support/ratio.hpp"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace tallowin::agents::torvane;

// Sets the watcher's polling and activity steps against the bare requests, both through one client
// and one loopback server that answers with canned JSON. The first use of `service()` builds that
// server, and both request benchmarks share it. A watch cycle starts from a state with the running
// agents pinned, lists the runs with `poll_runs` and hands them to `runs_to_activity`.
// `BM_Steps1000` leaves the server out and converts chunks that were parsed beforehand.
constexpr int kAgents = 40;
constexpr int kRunning = 8;

// Agents use kind 'a' and runs 'b', so the same `n` gives two distinct ids: `bench_uuid(1, 'a')`
// is 00000001-0000-4000-8000-a00000000001. `kind` has to be a hex digit, or the id would not parse
// as a UUID.
std::string bench_uuid(int n, char kind) { return fmt::format("{:08x}-0000-4000-8000-{}{:011x}", n, kind, n); }

// Chunks repeat in fours: text, tool call, tool result, usage. A result names the call just before
// it, so chunk 5 calls with id "c5" and chunk 6 answers "c5". A count of 200 therefore gives 50
// complete call and result pairs.
std::string chunks_json(int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0) out += ",";
        switch (i % 4) {
        case 0: out += fmt::format(R"({{"type":"text","content":"Looking at part {} of the build.","metadata":{{"timestamp":{}}}}})", i, 1'700'000'000'000 + i); break;
        case 1: out += fmt::format(R"({{"type":"tool_call","toolName":"Bash","toolInput":{{"command":"make -j5 part{}"}},"metadata":{{"toolCallId":"c{}","timestamp":{}}}}})", i, i, 1'700'000'000'000 + i); break;
        case 2: out += fmt::format(R"({{"type":"tool_result","toolName":"Bash","toolOutput":"built part {}","metadata":{{"toolCallId":"c{}","executionTimeMs":12}}}})", i, i - 1); break;
        default: out += R"({"type":"usage"})"; break;
        }
    }
    return out + "]";
}

class BenchService {
public:
    BenchService() {
        // Taken once when the service is built; the start and end times of the runs are all
        // counted back from it.
        const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        std::string agents = "[";
        for (int n = 1; n <= kAgents; ++n) {
            if (n > 1) agents += ",";
            agents += fmt::format(
                R"({{"id":"{}","name":"agent {}","discriminator":"t","description":"","status":"ACTIVE","systemPrompt":"",)"
                R"("configuration":"{{}}","temperature":0,"autoStart":false,"apiEnabled":true,"heartbeatFrequency":0,)"
                R"("maxMemoryTokens":0,"totalExecutions":0,"successfulExecutions":0,"failedExecutions":0,"successRate":0,)"
                R"("createdAt":"c","updatedAt":"u","createdBy":"cb","updatedBy":"ub","scope":"PRIVATE",)"
                R"("publicNetworkEnabled":false,"lastExecutionAt":"2020-01-01T00:00:00Z"}})",
                bench_uuid(n, 'a'), n);
        }
        agents += "]";
        const std::string chunks = chunks_json(200);
        // Captures by copy, because the handler answers requests long after the constructor's
        // strings are gone. Both large JSON texts are built beforehand, so a request pays only for
        // copying or formatting them.
        server_.set_handler([=](const testing_support::RecordedRequest& r) {
            if (r.target == "/api/agent/agents") return testing_support::Response::json(200, agents);
            for (int n = 1; n <= kRunning; ++n) {
                const std::string agent = bench_uuid(n, 'a');
                const std::string run = bench_uuid(n, 'b');
                // A prefix match lets a query string follow the path. It cannot catch the
                // active-run route below, which has a slash where this one has the "s" of "runs".
                if (r.target.starts_with("/api/agent/" + agent + "/chat/runs"))
                    return testing_support::Response::json(
                        200, fmt::format(R"([{{"runId":"{}","sessionId":"s","status":"RUNNING","startedAt":{},"message":"build it"}},)"
                                         R"({{"runId":"{}","sessionId":"s","status":"COMPLETED","startedAt":{},"completedAt":{}}}])",
                                         run, now_ms - 60'000, bench_uuid(n + 100, 'b'), now_ms - 120'000, now_ms - 90'000));
                // This path begins with "/api/agents/", in the plural, unlike the two run routes
                // around it.
                if (r.target == "/api/agents/" + agent + "/runtime")
                    return testing_support::Response::json(200, R"({"mode":"MACHINE","machine":{"serviceId":"m","label":"desk"}})");
                if (r.target.starts_with("/api/agent/" + agent + "/chat/run/active"))
                    return testing_support::Response::json(
                        200, fmt::format(R"({{"runId":"{}","agentId":"{}","sessionId":"s","status":"RUNNING","sequenceNumber":1,"bufferedChunks":{}}})",
                                         run, agent, chunks));
            }
            // Agents 9 to 40 appear in the listing but have no routes of their own, so a request
            // for their runs ends here.
            return testing_support::Response::text(404, "no route");
        });
        // Replaces the client made by the member initializer with one that points at this server.
        client = *torvane_sdk::TorvaneClient::create({.base_url = server_.base_url(), .token = "pat"});
    }
    // The running agents pinned, as after a first cycle.
    [[nodiscard]] TorvaneWatchState pinned_state() const {
        TorvaneWatchState state;
        for (int n = 1; n <= kRunning; ++n) state.active_agents.insert(*base::parse_uuid(bench_uuid(n, 'a')));
        return state;
    }
    testing_support::HttpServer server_;
    // Declared after `server_`, so it is destroyed first and never outlives the server it talks
    // to.
    torvane_sdk::TorvaneClient client = *torvane_sdk::TorvaneClient::create({});
};

BenchService& service() {
    static BenchService s;
    return s;
}

void BM_WatchCycle(benchmark::State& state) {
    auto& s = service();
    for (auto _ : state) {
        // A new state for each iteration, so that nothing a cycle records in it can make the next
        // one cheaper.
        TorvaneWatchState watch = s.pinned_state();
        const Utc now = std::chrono::system_clock::now();
        auto runs = poll_runs(watch, s.client, now);
        // Each of the 8 running agents lists one running and one completed run, so a full listing
        // has 16.
        if (!runs || runs->size() != 2 * kRunning) state.SkipWithError("the listing failed");
        benchmark::DoNotOptimize(runs_to_activity(watch, s.client, *runs, now));
    }
}
// Real time, because the CPU time of this thread would leave out the waits for the server and work
// done on other threads.
BENCHMARK(BM_WatchCycle)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_YardstickRequestsBackToBack(benchmark::State& state) {
    auto& s = service();
    for (auto _ : state) {
        // One listing, 8 run lists, 8 runtimes and 4 active runs make 21 requests per iteration,
        // each sent after the previous one has returned.
        benchmark::DoNotOptimize(s.client.list_agents());
        for (int n = 1; n <= kRunning; ++n) {
            const auto agent = *torvane_sdk::Uuid::parse(bench_uuid(n, 'a'));
            benchmark::DoNotOptimize(s.client.list_agent_runs(agent, 3));
            benchmark::DoNotOptimize(s.client.agent_runtime(agent));
            if (n <= 4) benchmark::DoNotOptimize(s.client.active_run(agent, "s"));
        }
    }
}
BENCHMARK(BM_YardstickRequestsBackToBack)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 1,000 chunks are parsed before the loop, so only their conversion into activity is timed.
void BM_Steps1000(benchmark::State& state) {
    const auto chunks = torvane_sdk::read_active_run(fmt::format(
        R"({{"runId":"{}","agentId":"{}","sessionId":"s","status":"RUNNING","sequenceNumber":1,"bufferedChunks":{}}})",
        bench_uuid(1, 'b'), bench_uuid(1, 'a'), chunks_json(1000)));
    tallowin::agents::TorvaneRun run;
    run.agent_name = "agent 1";
    run.status = tallowin::agents::RunStatus::Running;
    const Utc now = std::chrono::system_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(steps_to_activity(run, (*chunks)->buffered_chunks, "desk", now));
}
BENCHMARK(BM_Steps1000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratio(argc, argv, "BM_WatchCycle", "BM_YardstickRequestsBackToBack", 5);
}
