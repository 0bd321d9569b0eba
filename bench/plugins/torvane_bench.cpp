// The agent-service plug-in's runs verb over eight agents whose run lists
// each take 200 ms to answer (aim: at most 1.3 times the yardstick), beside
// one such run-list request alone in the same process.

#include "plugins/torvane/context.hpp"
#include "plugins/torvane/plugin.hpp"
#include "plugins/torvane/records.hpp"
#include "testing/http_server.hpp"

#include "../support/ratio.hpp"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

namespace pt = tallowin::plugins::torvane;
namespace ts = testing_support;

// Eight of these one after another would take 1.6 s, while 1.3 times a single request is about 260
// ms, so the aim can be met only when the run lists are fetched at the same time.
constexpr auto kRunListDelay = std::chrono::milliseconds(200);

// Zeros pad the number to twelve digits, which keeps the shape of a UUID: 3 ends in 000000000003.
std::string agent_id(int n) { return fmt::format("00000000-0000-0000-0000-{:012}", n); }

// Eight agents that all ran, each with one run.
ts::HttpServer& service() {
    static ts::HttpServer server;
    // The static flag puts the handler in once, on the first call, before any caller gets the
    // server.
    static const bool ready = [] {
        std::string agents = "[";
        // The number also fills one digit of the minute, 23:01 to 23:08, so the times stay valid
        // only up to nine agents.
        for (int i = 1; i <= 8; ++i)
            agents += fmt::format(R"({}{{"id":"{}","name":"a{}","lastExecutionAt":"2026-11-30T23:0{}:00Z"}})",
                                  i > 1 ? "," : "", agent_id(i), i, i);
        agents += "]";
        // The list is captured by copy because the handler outlives this local string.
        server.set_handler([agents](const ts::RecordedRequest& r) {
            // Only this exact target is answered at once; any other, whatever its agent or query,
            // waits the delay and gets the same single run.
            if (r.target == "/api/agent/agents") return ts::Response::json(200, agents);
            std::this_thread::sleep_for(kRunListDelay);
            return ts::Response::json(200, R"([{"status":"COMPLETED","startedAt":1796000000000,"turnCount":1}])");
        });
        return true;
    }();
    (void)ready;
    return server;
}

void BM_RunsOverEightAgents(benchmark::State& state) {
    const pt::TorvanePlugin plugin(pt::TorvanePlugin::Options{
        .own_endpoint = tallowin::plugins::PluginEndpoint{service().base_url(), ""},
        .client = [] { return std::shared_ptr<const tallowin::hub::HubClient>(); },
        .settings = {},
    });
    const base::json::Value args = base::json::Value::object();
    for (auto _ : state) {
        auto answer = plugin.call("torvane.runs", args, std::nullopt);
        // A failed or partial answer could come back sooner and flatter the ratio, so the text
        // must report all eight; the phrase is tied to the verb's own wording.
        if (!answer || answer->find("8 most recently active agents") == std::string::npos)
            state.SkipWithError("the runs verb did not list eight agents");
        benchmark::DoNotOptimize(answer);
    }
}
// Wall time is measured because a thread waiting for the delay uses almost no CPU time.
BENCHMARK(BM_RunsOverEightAgents)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_OneRunListRequest(benchmark::State& state) {
    const pt::TorvaneCallContext context{pt::TorvaneEndpoint{service().base_url(), "", {}, {}, pt::TokenSource::Own}};
    for (auto _ : state) {
        auto runs = pt::rest_call(context, "/api/agent/" + agent_id(1) + "/chat/runs?limit=10", &pt::read_runs);
        if (!runs) state.SkipWithError("the run list did not read");
        benchmark::DoNotOptimize(runs);
    }
}
BENCHMARK(BM_OneRunListRequest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(argc, argv, {{"BM_RunsOverEightAgents", "BM_OneRunListRequest", 1.3}});
}
