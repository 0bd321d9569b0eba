// CPU time of one frame of the wide agents panel (aim: under 1 ms),
// headless: 50 Claude Code sessions here and 10 other computers of 20
// sessions each, a few runs of the agent service. The yardstick, in the same
// process, is one frame of Dear ImGui's own demo window. Beside it the same
// panel shown from its kept drawing, as in the frames of a flood.

#include "views/agents_panel/agents_panel.hpp"

#include "../support/headless_gui.hpp"
#include "../support/ratio.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <cfloat>

namespace {

using namespace tallowin;
using namespace std::chrono_literals;

// Builds one fixed set of panel inputs and times drawing it wide, wide from a kept drawing, and
// folded, with ImGui's demo window as the yardstick. The gui, the inputs, the places and the kept
// drawing sit in one static fixture that the benchmarks share. Each benchmark first warms the gui
// with the very frame it is about to time, then loops over that frame. At the end, main passes on
// the wide panel and the demo window as the pair to compare.
std::chrono::sys_time<std::chrono::nanoseconds> now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

claude::ClaudeSession session(int i) {
    claude::ClaudeSession s;
    s.session_id = fmt::format("0b6f{:04}-aa", i);
    s.name = fmt::format("task {} of the refactor", i);
    s.cwd = fmt::format("/home/me/code/project-{}", i % 9);
    s.pid = 1000 + i;
    s.title = fmt::format("move the parser of module {} behind its own interface", i);
    s.last_text = "Done: the tests pass and the diff is ready for review.";
    s.narration = "reading the callers to see which of them still need the old form";
    s.action = claude::SessionAction{.tool = "Edit", .summary = fmt::format("src/module_{}.cpp", i), .at = {}};
    // Every third session is idle: of numbers 0 to 49, 17 are idle and 33 busy.
    s.status = i % 3 == 0 ? claude::SessionStatus{claude::Idle{}} : claude::SessionStatus{claude::Busy{}};
    // Session 0 changed just now and session 49 was last touched 49 minutes ago, so the ages shown
    // differ from row to row.
    s.status_updated_at = std::chrono::time_point_cast<std::chrono::milliseconds>(now() - std::chrono::minutes(i));
    if (i % 4 == 0) s.helpers = {{.label = "reader", .active = true}};
    return s;
}

agents_panel::AgentsPanelInputs inputs() {
    agents_panel::AgentsPanelInputs in;
    in.claude_loaded = true;
    for (int i = 0; i < 50; ++i) in.sessions.push_back(session(i));
    in.fleet.name = "desk";
    in.fleet.watch = fleet::WatchLive{};
    in.fleet.share = fleet::Sharing{};
    for (int c = 0; c < 10; ++c) {
        fleet::FleetComputer computer{.instance_id = fmt::format("c-{}", c), .label = fmt::format("laptop {}", c),
                                      .app_version = "0.15.0"};
        std::vector<claude::ClaudeSession> sessions;
        // Starting at 100 keeps these ids clear of the local 0 to 49: computer 0 gets 100 to 119,
        // computer 9 gets 280 to 299.
        for (int i = 0; i < 20; ++i) sessions.push_back(session(100 + c * 20 + i));
        computer.sessions = std::move(sessions);
        in.fleet.computers.push_back(std::move(computer));
    }
    agents::TorvaneRuns runs;
    for (int r = 0; r < 5; ++r)
        runs.runs.push_back({.agent_name = fmt::format("scout {}", r), .message = "tidy the build", .tokens = 12500,
                             .turn_count = 3, .status = agents::RunStatus::Running});
    in.torvane = std::move(runs);
    return in;
}

struct Fixture {
    // Declared first, so the gui is built before the other members and destroyed after them.
    bench_support::HeadlessGui gui{1200, 800};
    agents_panel::AgentsPanelInputs in = inputs();
    agents_panel::SessionPlaces places;
    ui::KeptDrawing kept;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void panel_frame(bool narrow, bool kept = false) {
    Fixture& f = fixture();
    // Local to the frame, so a fold outcome written here is dropped and cannot change the width of
    // the next frame.
    agents_panel::FoldOutcome fold;
    ImGui::NewFrame();
    benchmark::DoNotOptimize(agents_panel::agents_panel_window(
        {.x = 0, .y = 0, .width = narrow ? 50.0f : 300.0f, .height = 800, .background = 0xff101010,
         .keeping = {.drawing = kept ? &f.kept : nullptr, .key = 1}},
        {.inputs = &f.in, .places = &f.places, .now = now(), .narrow = narrow, .folded = narrow, .width = 300, .fold = &fold}));
    // Render closes the frame and builds the draw data, so its cost is part of the time and the
    // vertex counters can read its result.
    ImGui::Render();
}

void BM_WidePanel(benchmark::State& state) {
    fixture().gui.warm([] { panel_frame(false); });
    for (auto _ : state) panel_frame(false);
    state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
}
BENCHMARK(BM_WidePanel)->Unit(benchmark::kMillisecond);

// The pointer away from the panel, nothing it shows changing.
void BM_KeptWidePanel(benchmark::State& state) {
    // ImGui takes -FLT_MAX on both axes as having no mouse, so no row can be hovered.
    ImGui::GetIO().MousePos = {-FLT_MAX, -FLT_MAX};
    // The warm-up frames already use the kept drawing, so the timed loop does not start with an
    // untouched one.
    fixture().gui.warm([] { panel_frame(false, true); });
    for (auto _ : state) panel_frame(false, true);
    state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
}
BENCHMARK(BM_KeptWidePanel)->Unit(benchmark::kMillisecond);

void BM_FoldedPanel(benchmark::State& state) {
    fixture().gui.warm([] { panel_frame(true); });
    for (auto _ : state) panel_frame(true);
}
BENCHMARK(BM_FoldedPanel)->Unit(benchmark::kMillisecond);

void BM_DemoWindow(benchmark::State& state) {
    const auto frame = bench_support::HeadlessGui::demo_window_frame;
    fixture().gui.warm(frame);
    for (auto _ : state) frame();
}
BENCHMARK(BM_DemoWindow)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The benchmarks are named by string here, so renaming a function means changing these too.
    return bench_support::run_with_ratio(argc, argv, "BM_WidePanel", "BM_DemoWindow", 1.0);
}
