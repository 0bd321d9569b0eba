// A comparison reply of about 4 MiB (190 files of 400 lines) read and laid
// out for the AI (aim: at most 2 times) beside nlohmann::json::parse of the
// same text, a general JSON reader's own cost.

#include "hub/kilnor_repos/records_diff.hpp"
#include "plugins/kilnor_repos/diff/render.hpp"

#include "../support/ratio.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

namespace kr = tallowin::plugins::kilnor_repos;
namespace records = tallowin::hub::kilnor_repos;

// Built once, on the first call, and kept for the life of the process, so both benchmarks read
// exactly the same bytes.
const std::string& compare_json() {
    static const std::string text = [] {
        std::string out = R"({"baseRef":"main","headRef":"feature/index","baseSha":"0123456789abcdef",)"
                          R"("headSha":"fedcba9876543210","totalAdded":40000,"totalDeleted":40000,"files":[)";
        for (int f = 0; f < 190; ++f) {
            out += fmt::format(R"({}{{"oldPath":"src/module_{}/file.cpp","newPath":"src/module_{}/file.cpp",)"
                               R"("changeKind":"MODIFIED","addedLines":200,"deletedLines":200,"hunks":[)",
                               f ? "," : "", f, f);
            // Hunks start 50 lines apart and claim 40, so they never overlap: hunk 3 begins at 150
            // and hunk 4 at 200.
            for (int h = 0; h < 10; ++h) {
                // The second literal needs its j delimiter: the closing parenthesis of step_{}()
                // is followed by a quote, and that pair would end a plain raw string early.
                out += fmt::format(R"({}{{"oldStart":{},"oldCount":40,"newStart":{},"newCount":40,)"
                                   R"j("header":"@@ -{},40 +{},40 @@ void step_{}()","lines":[)j",
                                   h ? "," : "", h * 50, h * 50, h * 50, h * 50, h);
                // Even lines are deletions and odd ones additions, 20 of each a hunk, so ten hunks
                // give the 200 and 200 the file declares. The escaped quotes mean that no line's
                // text can be taken from the JSON byte for byte.
                for (int l = 0; l < 40; ++l)
                    out += fmt::format(R"j({}"{}    total += weights[{}] * values[{}]; // \"{}\"")j", l ? "," : "",
                                       l % 2 ? '+' : '-', l, l, h);
                out += "]}";
            }
            out += "]}";
        }
        return out + "]}";
    }();
    return text;
}

void BM_CompareReadRender(benchmark::State& state) {
    for (auto _ : state) {
        // The record is read anew and freed within each pass, as the parsed value is in the
        // yardstick, so both times include the teardown.
        auto compare = records::read_forge_record<records::Compare>(compare_json());
        benchmark::DoNotOptimize(kr::render_compare(**compare, "acme/web", std::nullopt, 3'500));
    }
}
BENCHMARK(BM_CompareReadRender)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(compare_json()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The names repeat the functions registered above, so a rename has to be made here too.
    return bench_support::run_with_ratios(argc, argv, {{"BM_CompareReadRender", "BM_NlohmannParse", 2.0}});
}
