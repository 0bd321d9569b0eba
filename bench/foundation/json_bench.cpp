// The strict JSON reader against nlohmann's json::parse on the same 10 MB
// document (records of strings, numbers, nested objects and arrays).
#include "base/json.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

const std::string& document() {
    static const std::string text = [] {
        std::string out = "[";
        for (int i = 0; out.size() < 10u * 1024 * 1024; ++i) {
            if (i) out += ',';
            out += "{\"id\":" + std::to_string(i) + ",\"name\":\"agent-" + std::to_string(i) +
                   " \\u00e9 runs \\\"builds\\\"\",\"weight\":" + std::to_string(i * 0.37) +
                   ",\"active\":true,\"tags\":[\"ci\",\"fast\",\"linux\"],\"limits\":{\"cpu\":4,\"memory\":" +
                   std::to_string(1024 + i) + ",\"note\":null},\"history\":[1.5,2.25,-3e-4,12345678901]}";
        }
        out += "]";
        // Warm the heap once so that neither reader pays the process's first page faults.
        auto warm_ours = base::json::parse(out);
        auto warm_theirs = nlohmann::json::parse(out);
        return out;
    }();
    return text;
}

void StrictReader(benchmark::State& state) {
    const auto& text = document();
    for (auto _ : state) {
        auto v = base::json::parse(text);
        if (!v) state.SkipWithError(v.error().message.c_str());
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(StrictReader)->Unit(benchmark::kMillisecond);

void NlohmannParse(benchmark::State& state) {
    const auto& text = document();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(NlohmannParse)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
