// A brain reply is searched for JSON spans and read into an envelope on every
// turn: a 1 MB reply should cost at most 1.5× nlohmann's parse of the same
// bytes, run beside it. Building the five prompt blocks with a 40-line
// daemon.md and 8 memories should stay under a millisecond.
#include "daemon/brain/envelope.hpp"
#include "daemon/brain/prompt.hpp"
#include "testing/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using namespace tallowin::daemon;

// A reply of about 1 MB: prose, then one fenced envelope with many effects.
const std::string& big_reply() {
    static const std::string reply = [] {
        std::string json = R"({"speak":true,"body":"done","actions":[{"label":"Go","kind":"dismiss"}],"effects":[)";
        for (int i = 0; json.size() < 1'000'000; ++i) {
            if (i) json += ',';
            json += R"({"kind":"write_file","path":"notes/)" + std::to_string(i) +
                    R"(.md","contents":"line with \"quotes\" and {braces} ü"})";
        }
        json += "]}";
        return "Here is the plan:\n```json\n" + json + "\n```\n";
    }();
    return reply;
}

std::string_view fenced_json() {
    const std::string& r = big_reply();
    const auto start = r.find('{');
    return std::string_view(r).substr(start, r.rfind('}') - start + 1);
}

void EnvelopeRead(benchmark::State& state) {
    for (auto _ : state) {
        auto e = BrainEnvelope::parse(big_reply());
        benchmark::DoNotOptimize(e);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * big_reply().size()));
}
BENCHMARK(EnvelopeRead)->Unit(benchmark::kMillisecond);

void YardstickNlohmannParse(benchmark::State& state) {
    const std::string_view json = fenced_json();
    for (auto _ : state) {
        auto v = nlohmann::json::parse(json);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * big_reply().size()));
}
BENCHMARK(YardstickNlohmannParse)->Unit(benchmark::kMillisecond);

void BuildFiveBlocks(benchmark::State& state) {
    testing_support::TempDir dir("envelope-bench");
    std::string card;
    for (int i = 0; i < 40; ++i) card += "I care about tidy diffs and short answers, line " + std::to_string(i) + "\n";
    auto persona = std::make_shared<PersonaState>();
    persona->daemon_md = dir.write("daemon.md", card);
    auto knowledge = std::make_shared<KnowledgeView>();
    knowledge->recent = [](std::size_t n) {
        return std::vector<RecentMemory>(n, RecentMemory{"preference", {"style", "tone"}, "likes short answers"});
    };
    TurnContext ctx;
    ctx.persona = persona;
    ctx.knowledge = knowledge;
    ctx.wall_clock = "2026-05-04 18:30";
    ctx.active_tail = std::string(4000, 'x');
    ctx.chat_tail = "Ossel: hi";
    ctx.schedule_text = "(no scheduled entries)";
    DaemonConfig config;
    for (auto _ : state) {
        auto r = build_brain_request("m", config, ctx, OperatorInput{"what broke?", false}, "");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BuildFiveBlocks)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
