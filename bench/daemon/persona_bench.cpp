// Reading a persona draft out of a 1 MB brain reply: finding the object among
// prose and reading it must cost about what parsing the object alone costs.
// Yardstick in the same run: base::json::parse of the object by itself.
#include "base/json.hpp"
#include "daemon/persona/draft.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

struct Reply {
    std::string text;
    std::string object;
};

const Reply& reply() {
    static const Reply built = [] {
        const std::string prose = "Here is a thought about {curly} things, \"quoted\" words and more prose. ";
        std::string identity;
        while (identity.size() < (400u << 10))
            identity += R"(I keep {releases} calm and say \"no\" when a build is red. )";
        Reply r;
        r.object = R"({"name": "Quill", "identity_md": ")" + identity +
                   R"(", "sprite_subject": "a quill pen", "traits": {"blunt": 0.3, "focus": 0.9, "helpful": 0.8}})";
        std::string before;
        while (before.size() < (300u << 10)) before += prose;
        // The prose before the object must not open one: drop its braces.
        for (char& c : before)
            if (c == '{' || c == '}') c = '(';
        r.text = before + "```json\n" + r.object + "\n```\n";
        while (r.text.size() < (1u << 20)) r.text += prose;
        return r;
    }();
    return built;
}

void FindAndReadDraft(benchmark::State& state) {
    for (auto _ : state) {
        auto draft = tallowin::daemon::persona::read_draft(reply().text);
        if (!draft) {
            state.SkipWithError(draft.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(draft);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().text.size()));
}
BENCHMARK(FindAndReadDraft)->Unit(benchmark::kMillisecond);

void ParseObjectAloneYardstick(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(base::json::parse(reply().object));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().object.size()));
}
BENCHMARK(ParseObjectAloneYardstick)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
