// A repository's full vibe list of 20,000 vibes (about 4 MiB) read, narrowed
// to the live ones and listed for the AI (aim: at most 1.5 times) beside
// nlohmann::json::parse of the same text, a general JSON reader's own cost.

#include "plugins/kilnor/read_record.hpp"
#include "plugins/kilnor/vibes/records.hpp"
#include "plugins/kilnor_vibes/lists.hpp"

#include "../support/ratio.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

namespace kv = tallowin::plugins::kilnor_vibes;

const std::string& vibes_json() {
    static const std::string text = [] {
        static constexpr const char* kStatuses[] = {"OPEN", "MERGED", "CLOSED", "DRAFT", "APPROVED"};
        std::string out = "[";
        // Each field follows from i, so the text is the same in every run: 255 gives an id
        // starting 000000ff, status OPEN (255 % 5 = 0), risk 55, author u3 (255 % 7 = 3) and day
        // 04 (1 + 255 % 9). The day stays within 1 to 9, which the written zero before it relies
        // on.
        for (int i = 0; i < 20'000; ++i)
            out += fmt::format(
                R"({}{{"id":"{:08x}-7b4d-4e8a-9c2f-1a2b3c4d5e6f","title":"Change {} of the index",)"
                R"("status":"{}","sourceBranch":"feature/{}","targetBranch":"main","riskScore":{},)"
                R"("authorRefUrn":"urn:t:user:u{}","updatedAt":"2026-01-0{}T04:04:05Z"}})",
                i ? "," : "", i, i, kStatuses[i % 5], i, i % 100, i % 7, 1 + i % 9);
        return out + "]";
    }();
    return text;
}

void BM_VibeListReadNarrowRender(benchmark::State& state) {
    const kv::Asker asker{"u3", "dev3"};
    // Three of the five statuses in the text are listed here, so by status 12,000 of the 20,000
    // vibes qualify and the 8,000 merged or closed ones do not; CHANGES_REQUESTED and MERGING
    // match none.
    const std::vector<std::string> live{"DRAFT", "OPEN", "CHANGES_REQUESTED", "APPROVED", "MERGING"};
    for (auto _ : state) {
        auto vibes = tallowin::plugins::kilnor::read_record<std::vector<kv::Vibe>>(vibes_json());
        const auto kept = kv::repo_vibes_matching(**vibes, live, false, asker);
        // The size of the whole list goes in separately, since the kept vibes alone no longer tell
        // how many there were.
        benchmark::DoNotOptimize(kv::repo_list_text("o/n", kept, (*vibes)->size(), kv::ListShape{}));
    }
}
BENCHMARK(BM_VibeListReadNarrowRender)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
    // The parsed value is a temporary freed within each pass, so the yardstick's time includes
    // tearing it down.
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(vibes_json()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(argc, argv, {{"BM_VibeListReadNarrowRender", "BM_NlohmannParse", 1.5}});
}
