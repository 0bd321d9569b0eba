// CPU time of one frame of the dock's open activity stream holding 4,000
// entries (aim: under 1 ms), headless. Only the rows in view are laid out,
// so the frame's vertex count stays that of a screenful whatever the feed
// holds; `BM_StreamOf40` shows it. The yardstick, in the same process, is
// one frame of Dear ImGui's own demo window.

#include "views/activity/activity_view.hpp"
#include "views/meters/meters_strip.hpp"

#include "../support/headless_gui.hpp"
#include "../support/ratio.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <memory>

namespace {

using namespace tallowin;

// Measures whole ImGui frames of the activity stream with a long feed, a short feed and the demo
// window as yardstick. feed_of() builds the entries, run_stream() warms the GUI and then repeats
// stream_frame() on that same feed, and main prints the long feed's time against the demo
// window's. All three benchmarks draw in one shared headless GUI.
activity::Time now() { return std::chrono::time_point_cast<activity::Duration>(std::chrono::system_clock::now()); }

// Entries come oldest first, a second apart, with seq rising from 1. With n = 4000 the first is
// dated 4,000 seconds back and the last one second back, so the batch is already in time order
// when it is inserted.
activity::ActivityFeed feed_of(int n) {
    activity::ActivityFeed feed;
    std::vector<activity::EntryPtr> batch;
    for (int i = 0; i < n; ++i) {
        auto e = std::make_shared<activity::ActivityEntry>();
        e->text = fmt::format("ran step {} of the build, reading src/module_{}.cpp", i, i % 97);
        e->source.value = activity::TorvaneSource{.label = fmt::format("agent {}", i % 7), .machine = {}, .agent_id = {}, .run_id = {}};
        e->at = now() - std::chrono::seconds(n - i);
        e->seq = static_cast<std::uint64_t>(i + 1);
        e->expects_result = i % 3 == 0;
        batch.push_back(std::move(e));
    }
    feed.insert_sorted(std::move(batch));
    return feed;
}

struct Fixture {
    bench_support::HeadlessGui gui{1200, 800};
    void warm(const std::function<void()>& frame) { gui.warm(frame); }
};

// Created on first use and kept until the process ends, so the benchmarks share one GUI.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// The meters and places are static so that their construction stays out of the frame time. The
// window starts at 860 and is 340 wide, which ends it at the display's right edge of 1200.
void stream_frame(activity::ActivityFeed& feed) {
    static const metrics_panel::MetersStripInput meters;
    static const activity_view::SessionPlaces places;
    activity_view::FoldOutcome fold;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({860, 0});
    ImGui::SetNextWindowSize({340, 800});
    ImGui::Begin("dock", nullptr, ImGuiWindowFlags_NoDecoration);
    benchmark::DoNotOptimize(activity_view::activity_view_ui({.meters_shown = false,
                                                              .stream_shown = true,
                                                              .feed = &feed,
                                                              .meters = &meters,
                                                              .places = &places,
                                                              .now = now(),
                                                              .narrow = false,
                                                              .folded = false,
                                                              .width = 340,
                                                              .frame_number = 0,
                                                              .fold = &fold}));
    ImGui::End();
    ImGui::Render();
}

// The feed is filled and the GUI warmed before the loop, so only drawing is timed.
void run_stream(benchmark::State& state, int entries) {
    fixture();
    activity::ActivityFeed feed = feed_of(entries);
    fixture().warm([&] { stream_frame(feed); });
    for (auto _ : state) stream_frame(feed);
    // Read after the loop, this is the last frame's count; ImGui keeps the draw data valid until
    // the next NewFrame.
    state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
}

void BM_StreamOf4000(benchmark::State& state) { run_stream(state, 4000); }
BENCHMARK(BM_StreamOf4000)->Unit(benchmark::kMillisecond);

void BM_StreamOf40(benchmark::State& state) { run_stream(state, 40); }
BENCHMARK(BM_StreamOf40)->Unit(benchmark::kMillisecond);

void BM_DemoWindow(benchmark::State& state) {
    const auto frame = bench_support::HeadlessGui::demo_window_frame;
    fixture().warm(frame);
    for (auto _ : state) frame();
}
BENCHMARK(BM_DemoWindow)->Unit(benchmark::kMillisecond);

} // namespace

// Both names must match the functions above, else the line says they did not run. The 1.0 is an
// aim in milliseconds, not a ratio, and missing it does not fail the process.
int main(int argc, char** argv) {
    return bench_support::run_with_ratio(argc, argv, "BM_StreamOf4000", "BM_DemoWindow", 1.0);
}
