// A 4 MiB insights reply of the forge (thousands of risk factors, focus areas
// and fixes) read into its records, beside a bare nlohmann::json::parse of
// the same bytes (aim: at most 1.5×).

#include "plugins/kilnor/code/records.hpp"
#include "plugins/kilnor/read_record.hpp"

#include <nlohmann/json.hpp>

#include "../support/ratio.hpp"

#include <string>

namespace {

namespace code = tallowin::plugins::kilnor_code;

std::string insights_reply() {
    std::string out = R"({"vibeId":"0b6f3c1e-8d2a-4c7e-9f10-5a4b3c2d1e0f","headSha":"9f1c2e","riskScore":71,)"
                      R"("riskTier":"high","unknown":{"nested":[1,2,{"a":null}]},"riskFactors":[)";
    // Called before an entry with its index. Index 0 writes nothing, so no comma stands before the
    // first entry or after the last, where JSON forbids it.
    const auto comma = [&](int i) {
        if (i) out += ',';
    };
    int i = 0;
    for (; out.size() < 1'400'000; ++i) {
        comma(i);
        out +=
            R"({"ruleKey":"rule-)" + std::to_string(i) +
            R"(","ruleName":"Touches a sensitive path",)"
            R"("points":)" +
            std::to_string(i % 40 - 5) +
            R"(,"severity":"medium","explanation":"The change edits src/auth/session.rs near the token check \u2014 look closely.","source":"static"})";
    }
    out += R"(],"focusAreas":[)";
    // The counter starts again at 0, which the comma helper needs to recognise the first entry of
    // this array.
    for (i = 0; out.size() < 2'800'000; ++i) {
        comma(i);
        out += R"({"filePath":"src/module_)" + std::to_string(i) + R"(/file.rs","lineStart":)" + std::to_string(i) +
               R"(,"lineEnd":null,"severity":"low","reason":"A branch without a test","source":"agent"})";
    }
    out +=
        R"(],"analysis":{"id":"a","headSha":"9f1c2e","status":"DONE","stats":{"filesChanged":12,"linesAdded":400,"linesRemoved":3}},)"
        R"("fixes":[)";
    for (i = 0; out.size() < 4'150'000; ++i) {
        comma(i);
        out += R"({"id":"fix-)" + std::to_string(i) +
               R"(","title":"Check the length first","status":"PENDING",)"
               R"("severity":"high","filePath":"src/x.rs","lineStart":10,"lineEnd":12,"explanation":null,)"
               R"("headSha":"9f1c2e","agentReviewId":"r","appliedCommitSha":null,"autoApplied":false})";
    }
    out += R"(],"settings":{"agentReviewEnabled":true,"fixMode":"SUGGEST","minMergeConfidence":0.8,)"
           R"("humanReviewRiskThreshold":60,"resolveConflicts":false,"origins":{"fixMode":"repository"}},)"
           R"("analysisStale":false,"canApplyFixes":true,"canRerun":true,"quorvelSpend":null})";
    return out;
}

// The text is built once and shared, so both benchmarks read the same bytes.
const std::string& reply() {
    static const std::string text = insights_reply();
    return text;
}

void BM_DecodeInsights(benchmark::State& state) {
    // Fetched before the loop, so building several megabytes of text is not timed.
    const std::string& text = reply();
    for (auto _ : state) {
        auto insights = tallowin::plugins::kilnor::read_record<code::Insights>(text);
        // Two layers are tested: the read itself, then the value inside it. A read that reports no
        // error but holds nothing still counts as a failure.
        if (!insights || !*insights) state.SkipWithError("the insights did not read");
        benchmark::DoNotOptimize(insights);
    }
    // The library expects the total over all iterations, from which it derives bytes per second:
    // 10 passes over 4,150,000 bytes count as 41,500,000.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeInsights)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
    const std::string& text = reply();
    for (auto _ : state) {
        // With its default arguments parse throws on malformed text, so no result check follows.
        auto json = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(json);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // With 1.5, a plain parse of 20 ms corresponds to 30 ms for reading the records.
    return bench_support::run_with_ratios(argc, argv, {{"BM_DecodeInsights", "BM_NlohmannParse", 1.5}});
}
