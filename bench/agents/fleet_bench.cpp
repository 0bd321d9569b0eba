// The fleet view of 200 other computers with 20 Claude Code sessions each,
// built as the fleet worker builds it every round. Aim: under 2 ms. The
// yardstick, in the same process, copies the same sessions into a vector:
// what any hand-over of that many sessions pays.
//
// Then the idle worker's wake-ups over ten injected minutes, driven through
// the worker's own wait with an injected clock: it should wake only when a
// computer turns stale or is pruned, and every 600 s when nothing does.

#include "agents/fleet/fleet_map.hpp"
#include "agents/fleet/wire.hpp"

#include "../support/ratio.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace tallowin;

constexpr int kComputers = 200;
constexpr int kSessions = 20;
constexpr std::int64_t kStartMs = 1'766'000'000'000;

hub::bridge::AgentSession bench_session(int computer, int index) {
    hub::bridge::AgentSession s;
    s.session_id = "5e55" + std::to_string(computer) + "-" + std::to_string(index) + "-4000-8000-00000000beef";
    s.name = "fixing the flaky watcher tests";
    s.cwd = "~/src/tallowin/src/agents";
    s.status = index % 3 == 0 ? "idle" : "busy";
    s.status_since_ms = kStartMs - 40'000;
    s.started_at_ms = kStartMs - 3'600'000;
    s.title = "Make the watcher tests wait for events instead of sleeping";
    s.last_prompt = "the watcher tests still fail on a loaded machine; make every wait an event with a 30 s ceiling";
    s.action = hub::bridge::ToolAction{.tool = "Bash", .summary = "ctest -j 4 -R watcher --output-on-failure",
                                       .at_ms = kStartMs - 2'000};
    s.narration = "Running the watcher tests again after the change";
    s.last_text = "All 14 watcher tests pass now; the longest wait was 1.2 s.";
    s.model = "opus";
    s.output_tokens = 48'213;
    s.commits = 3;
    s.helpers = {{"reads the test logs", "explorer", true}, {"", "general-purpose", false}};
    s.last_event_at_ms = kStartMs - 1'000;
    return s;
}

fleet::FleetMap bench_map() {
    fleet::FleetMap map;
    map.own_id = "0e0e0e0e-0000-4000-8000-000000000001";
    for (int c = 0; c < kComputers; ++c) {
        hub::bridge::AgentReport report;
        report.instance = hub::bridge::Instance{.instance_id = "c0" + std::to_string(1000 + c) + "-4000-8000-000000000000",
                                                .host = c % 2 ? "Studio " + std::to_string(c) : "laptop-" + std::to_string(c),
                                                .platform = "linux",
                                                .app_version = "0.15.0",
                                                .started_at_ms = kStartMs - 7'200'000};
        report.seq = 40;
        report.received_at_ms = kStartMs - 5'000;
        report.heartbeat_s = 60;
        report.detail = hub::bridge::Detail::Everything;
        for (int i = 0; i < kSessions; ++i)
            report.sessions.push_back(bench_session(c, i));
        map.apply_report(std::move(report));
    }
    return map;
}

const std::string kBenchName = "desk";

void BM_FleetBuildView(benchmark::State& state) {
    auto map = bench_map();
    for (auto _ : state) {
        auto view = fleet::build_view(map, {.name = kBenchName, .show = true, .share = fleet::Sharing{false},
                                            .watch = fleet::WatchLive{}, .now_ms = kStartMs});
        benchmark::DoNotOptimize(view.computers.data());
    }
    state.SetItemsProcessed(state.iterations() * kComputers * kSessions);
}
BENCHMARK(BM_FleetBuildView)->Unit(benchmark::kMillisecond);

void BM_YardstickCopySessions(benchmark::State& state) {
    std::vector<claude::ClaudeSession> sessions;
    for (int c = 0; c < kComputers; ++c)
        for (int i = 0; i < kSessions; ++i)
            sessions.push_back(fleet::session_from_wire(bench_session(c, i)));
    for (auto _ : state) {
        std::vector<claude::ClaudeSession> copy;
        copy.reserve(sessions.size());
        for (const auto& s : sessions)
            copy.push_back(s);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations() * kComputers * kSessions);
}
BENCHMARK(BM_YardstickCopySessions)->Unit(benchmark::kMillisecond);

struct IdleWakes {
    int wakes = 0;
    int changed = 0; // wakes at which the view changed: a computer turned stale or was pruned
};

// Ten minutes of an idle worker from `start_ms`: it sleeps as long as it may
// and rebuilds the view at every wake.
IdleWakes idle_wakes(fleet::FleetMap map, std::int64_t start_ms) {
    constexpr std::int64_t kIdleWakeMs = 600'000;
    const auto view_at = [&](std::int64_t now) {
        return fleet::build_view(map, {.name = kBenchName, .show = true, .share = fleet::ShareOff{},
                                       .watch = fleet::WatchLive{}, .now_ms = now});
    };
    IdleWakes out;
    auto view = view_at(start_ms);
    for (std::int64_t now = start_ms;;) {
        now += fleet::idle_wait_ms(map, now, kIdleWakeMs);
        if (now > start_ms + kIdleWakeMs) break;
        ++out.wakes;
        auto next = view_at(now);
        if (next != view) ++out.changed;
        view = std::move(next);
    }
    return out;
}

void print_idle_wakes() {
    // Twenty computers, the i-th last heard i × 45 s before the start.
    fleet::FleetMap staggered;
    staggered.own_id = "0e0e0e0e-0000-4000-8000-000000000001";
    for (int i = 0; i < 20; ++i) {
        hub::bridge::AgentReport report;
        report.instance = hub::bridge::Instance{.instance_id = "idle-" + std::to_string(100 + i), .host = "box",
                                                .platform = "linux", .app_version = "0.15.0", .started_at_ms = 1};
        report.seq = 1;
        report.received_at_ms = kStartMs - i * 45'000;
        report.heartbeat_s = 60;
        staggered.apply_report(std::move(report));
    }
    const auto busy = idle_wakes(staggered, kStartMs);
    // 4 turn stale (those heard within 150 s), 13 are pruned (heard over 300 s before).
    std::printf("idle, 20 silent computers, 600 s injected: %d wakes, %d with the view changed (expected 17, 17)\n",
                busy.wakes, busy.changed);
    fleet::FleetMap empty;
    const auto none = idle_wakes(empty, kStartMs);
    std::printf("idle, no other computer, 600 s injected: %d wakes (expected 1, at 600 s)\n", none.wakes);
}

} // namespace

int main(int argc, char** argv) {
    const int rc = bench_support::run_with_ratio(argc, argv, "BM_FleetBuildView", "BM_YardstickCopySessions", 2);
    print_idle_wakes();
    return rc;
}
