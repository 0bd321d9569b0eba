// Tool calls are read from every model reply and every stored schedule line:
// reading and writing a million mixed tool-call texts should cost at most
// twice nlohmann's parse + dump of the same texts, run beside it. A persona
// save (atomic, fsynced) should stay under a millisecond.
#include "daemon/brain/tool_call.hpp"
#include "daemon/persona.hpp"
#include "testing/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using namespace tallowin::daemon;

// The texts cycle through the 8 calls in texts(), so a million of them holds 125,000 of each kind.
constexpr std::size_t kTexts = 1'000'000;

// Builds the texts on first use and keeps them for the whole process, so both benchmarks read the
// same strings. Each takes the reference before its timed loop, which keeps the building out of
// the measurement.
const std::vector<std::string>& texts() {
    static const std::vector<std::string> all = [] {
        std::vector<ToolCall> kinds{
            {ReadFile{"daemon.md", std::vector<std::string>{"notes/a.md", "notes/b.md"}}},
            {Shell{"cargo test --workspace -- --nocapture", "run the tests"}},
            {Terminal{"make -j4", std::nullopt, 120, "~/src", std::map<std::string, std::string>{{"CC", "gcc"}}, true,
                      "bash", "build"}},
            {SaveMemory{"preference", "likes short answers — no fluff", {"style", "tone"}}},
            {AdjustTraits{{0.02f, -0.01f, 0, 0, 0.05f, 0, 0, 0, -0.03f, "the build went green"}}},
            {ScheduleEvery{3600, "tool", std::nullopt, NestedToolCall(ToolCall{SetActivity{"watching", "CI"}}),
                           std::nullopt, 24, 60, "hourly look"}},
            {SetActivity{"thinking", "about the flaky test"}},
            {Now{}},
        };
        std::vector<std::string> out;
        out.reserve(kTexts);
        // Round robin over the kinds: texts 0, 8 and 16 are equal, and neighbours differ, so a
        // reader meets a new shape on each text.
        for (std::size_t i = 0; i < kTexts; ++i) out.push_back(kinds[i % kinds.size()].serialize());
        return out;
    }();
    return all;
}

// Counts input bytes once per text, though each text is both read and written. Both benchmarks
// report their rate on this same figure, which keeps the rates comparable.
std::size_t total_bytes() {
    std::size_t n = 0;
    for (const auto& t : texts()) n += t.size();
    return n;
}

void ToolCallReadWrite(benchmark::State& state) {
    const auto& all = texts();
    for (auto _ : state) {
        for (const auto& text : all) {
            auto call = ToolCall::from_text(text, ToolCallSource::Stored);
            // One unreadable text ends the benchmark with its error, since a time that included
            // failed reads could not be set against the yardstick.
            if (!call) {
                state.SkipWithError(call.error().message.c_str());
                return;
            }
            benchmark::DoNotOptimize(call->serialize());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
}
// The count is fixed at three because one iteration already covers a million texts.
BENCHMARK(ToolCallReadWrite)->Unit(benchmark::kMillisecond)->Iterations(3);

void NlohmannParseDumpYardstick(benchmark::State& state) {
    const auto& all = texts();
    for (auto _ : state)
        for (const auto& text : all) benchmark::DoNotOptimize(nlohmann::json::parse(text).dump());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
}
BENCHMARK(NlohmannParseDumpYardstick)->Unit(benchmark::kMillisecond)->Iterations(3);

void PersonaSave(benchmark::State& state) {
    testing_support::TempDir dir("persona-bench");
    PersonaSnapshot persona;
    for (auto _ : state) {
        // A new revision each time means that no two saves are given the same persona.
        ++persona.revision;
        if (auto saved = save_persona(persona, dir / "persona.json"); !saved) state.SkipWithError(saved.error().message.c_str());
    }
}
BENCHMARK(PersonaSave)->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
