// Reading the agents list of a large account, 5,000 agents in about 10 MB,
// into Agent records, against a yardstick run on the same bytes in the same
// process: nlohmann::json::parse, which builds a document and checks nothing
// of the records. The ratio ReadAgents / NlohmannParse is the figure to watch.

#include "torvane-sdk/records.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <string>

namespace {

// Times two readers over one shared JSON array of agents: the SDK's read_agents, which yields
// records, and nlohmann's general parser as the yardstick. The text is generated on the first call
// and kept, and each benchmark fetches it before its loop, so generation stays out of the timings.
// Both report bytes processed, which gives throughput on the same input.
const std::string& agents_text() {
    static const std::string text = [] {
        // The prompt dominates the input: 1,500 characters in 5,000 agents make 7.5 MB of the
        // text.
        const std::string prompt(1500, 'p');
        std::string out = "[";
        for (int i = 0; i < 5000; ++i) {
            if (i) out += ',';
            // Doubled braces are fmt's escape for literal ones. The index in twelve hex digits
            // ends each id and keeps it unique: agent 255 ends in 0000000000ff.
            out += fmt::format(
                R"({{"id":"0f3c2a9e-5b7d-4c1e-9a2b-{:012x}","name":"agent {}","discriminator":"d{}",)"
                R"("description":"an agent that looks after things","avatarUrl":null,"status":"ACTIVE",)"
                R"("ownerUserId":"00000000-0000-0000-0000-000000000001","ownerGroupId":null,"aiIntegrationId":null,)"
                R"("toolAiIntegrationId":null,"toolModelOverrides":{{}},"systemPrompt":"{}","configuration":"{{}}",)"
                R"("temperature":0.7,"autoStart":false,"apiEnabled":true,"heartbeatFrequency":60,"maxMemoryTokens":4096,)"
                R"("totalExecutions":{},"successfulExecutions":{},"failedExecutions":1,"successRate":0.9,)"
                R"("lastExecutionAt":"2026-01-02T03:04:05Z","lastStartError":null,"lastStartErrorAt":null,)"
                R"("createdAt":"2025-01-01T00:00:00Z","updatedAt":"2025-06-01T00:00:00Z","createdBy":"me","updatedBy":"me",)"
                R"("scope":"PRIVATE","publicNetworkEnabled":false,"publicSlug":null,"publicWelcomeMessage":null,)"
                R"("publicFirstPrompt":null,"followerDataInstructions":null,)"
                R"("limits":{{"maxToolRoundtrips":5,"effective":{{"maxToolRoundtrips":5,"maxContinuations":2}}}}}})",
                i, i, i, prompt, i * 3, i * 2);
        }
        return out + "]";
    }();
    return text;
}

void ReadAgents(benchmark::State& state) {
    const std::string& text = agents_text();
    for (auto _ : state) {
        auto agents = torvane_sdk::read_agents(text);
        // The count must follow the loop bound in agents_text(); checking it keeps a reader that
        // drops agents from passing as a fast one.
        if (!agents || agents->size() != 5000) state.SkipWithError("the agents did not read");
        benchmark::DoNotOptimize(agents);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ReadAgents)->Unit(benchmark::kMillisecond);

void NlohmannParse(benchmark::State& state) {
    const std::string& text = agents_text();
    for (auto _ : state) {
        // parse throws on malformed text, so no result check is needed here. The document is
        // destroyed within the iteration, and that is timed too.
        auto doc = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(NlohmannParse)->Unit(benchmark::kMillisecond);

} // namespace

// The stock main prints the two times but no ratio, which has to be worked out from them.
BENCHMARK_MAIN();
