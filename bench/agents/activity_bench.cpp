// The activity log at its bounds: 100,000 events (one in ten a duplicate, a
// result for every third) through `ActivityLog::push`, in batches of ten as
// the watchers hand them over. Aim: under 2 µs an event, so 200 ms in all.
// The yardstick, in the same process, is what any bounded, de-duplicated
// store pays: a deque push and a hash-set insert per event.
//
// `BM_LineDiff400` diffs 400 lines against 400 with every third line
// changed; line_diff_vs_diff.sh runs it beside GNU diff on the same files
// (LINE_DIFF_OLD and LINE_DIFF_NEW name them).

#include "agents/activity/log.hpp"
#include "agents/activity/text.hpp"

#include "../support/ratio.hpp"

#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using namespace tallowin::activity;

constexpr int kEvents = 100'000;
constexpr int kBatch = 10;

struct Planned {
    std::string key;
    bool result = false; // a result for the step two events back
};

std::vector<Planned> plan() {
    std::vector<Planned> out;
    out.reserve(kEvents);
    for (int i = 0; i < kEvents; ++i) {
        const bool duplicate = i % 10 == 9;
        out.push_back({"cc/session/" + std::to_string(duplicate ? i - 5 : i), i % 3 == 2});
    }
    return out;
}

std::vector<std::vector<ActivityEvent>> batches(const std::vector<Planned>& planned, Time at) {
    std::vector<std::vector<ActivityEvent>> out;
    out.reserve(planned.size() / kBatch);
    for (std::size_t i = 0; i < planned.size(); i += kBatch) {
        auto& batch = out.emplace_back();
        for (std::size_t j = i; j < i + kBatch && j < planned.size(); ++j) {
            if (planned[j].result) {
                batch.push_back(ActivityEvent::Result{.key = planned[j - 2].key, .result = {.text = "exit 0"}});
                continue;
            }
            ActivityEvent::New e;
            e.text = "ran cargo test --workspace in the session's folder";
            e.steps = {{"command", Code{"cargo test --workspace --all-features 2>&1 | tail -n 40"}}};
            e.params = {{"folder", "/home/ada/src/tallowin"}};
            e.source.value = ClaudeSource{.session_id = "session", .label = "fixing the tests", .cwd = "/w", .helper = {}, .pid = 4711};
            e.at = at + std::chrono::milliseconds(j);
            e.dedup_key = planned[j].key;
            e.result_key = planned[j].key;
            batch.push_back(std::move(e));
        }
    }
    return out;
}

Time start_time() { return Time(std::chrono::sys_days(std::chrono::year(2026) / 12 / 19)); }

void BM_ActivityPush(benchmark::State& state) {
    const auto planned = plan();
    for (auto _ : state) {
        state.PauseTiming();
        auto all = batches(planned, start_time());
        ActivityLog log;
        std::atomic<std::uint64_t> newest{0};
        state.ResumeTiming();
        for (auto& b : all) benchmark::DoNotOptimize(log.push(std::move(b), start_time(), newest));
        benchmark::DoNotOptimize(log.entries().size());
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_ActivityPush)->Unit(benchmark::kMillisecond);

void BM_YardstickDequeAndSet(benchmark::State& state) {
    const auto planned = plan();
    for (auto _ : state) {
        state.PauseTiming();
        auto all = batches(planned, start_time());
        std::deque<ActivityEvent::New> kept;
        std::unordered_set<std::string> seen;
        state.ResumeTiming();
        for (auto& b : all)
            for (auto& e : b)
                if (auto* n = std::get_if<ActivityEvent::New>(&e.value)) {
                    seen.insert(n->dedup_key);
                    kept.push_back(std::move(*n));
                    if (kept.size() > ActivityLog::kMaxEntries) kept.pop_front();
                }
        benchmark::DoNotOptimize(kept.size());
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_YardstickDequeAndSet)->Unit(benchmark::kMillisecond);

std::string read_or_make(const char* env, bool changed) {
    if (const char* path = std::getenv(env)) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string out;
    for (int i = 1; i <= 400; ++i) out += (changed && i % 3 == 0 ? "changed " : "line ") + std::to_string(i) + "\n";
    return out;
}

void BM_LineDiff400(benchmark::State& state) {
    const std::string a = read_or_make("LINE_DIFF_OLD", false);
    const std::string b = read_or_make("LINE_DIFF_NEW", true);
    for (auto _ : state) benchmark::DoNotOptimize(line_diff(a, b));
}
BENCHMARK(BM_LineDiff400)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratio(argc, argv, "BM_ActivityPush", "BM_YardstickDequeAndSet", 200);
}
