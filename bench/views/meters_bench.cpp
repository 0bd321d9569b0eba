// CPU time of one headless frame of the meter rows (CPU with 16 cores, GPU,
// MEMORY) and the folded rail's three tiles, every history at its full 240
// points (aim: at most twice the yardstick). The yardstick, in the same
// process, is one frame of Dear ImGui's own demo window.

#include "views/meters/meter_rows.hpp"
#include "views/meters/meter_tiles.hpp"

#include "metrics/meter_state.hpp"

#include "../support/headless_gui.hpp"
#include "../support/ratio.hpp"

#include <imgui.h>

#include <cmath>

namespace {

using namespace tallowin;

// Makes up a meter state with full histories, then draws it into two windows within one frame: the
// rows in a dock and the tiles in a rail. The state is built once before the loop and passed as
// const, so the timed frames all show the same data. The demo window is timed in the same gui, and
// main allows the meters twice its time.
std::vector<metrics::HistoryPoint> history(float phase) {
    std::vector<metrics::HistoryPoint> h;
    for (std::size_t i = 0; i < metrics::kHistoryPoints; ++i) {
        // Points lie 0.75 apart and end at 300, the state's own now. With 240 points the first one
        // falls at 120.75.
        const double t = 300.0 - 0.75 * static_cast<double>(metrics::kHistoryPoints - 1 - i);
        // The wave swings between 5 and 95, inside a percentage scale, and repeats about every 57
        // points. The phase sets the three meters' curves apart.
        h.push_back({t, 50 + 45 * std::sin(static_cast<float>(i) * 0.11f + phase)});
    }
    return h;
}

metrics::MeterState full_state() {
    metrics::MeterState s;
    s.samples = 240;
    s.now = 300;
    s.cpu = metrics::CpuView{history(0), std::vector<float>(16, 42.0f)};
    // The ull suffix matters: 9 << 30 does not fit in a 32-bit int.
    s.memory = metrics::MemoryView{history(1), 9ull << 30, 16ull << 30, 1ull << 30, 4ull << 30};
    metrics::GpuBusiest gpu;
    gpu.adapter.memory_used = 3ull << 30;
    gpu.adapter.memory_total = 8ull << 30;
    gpu.adapter.name = "Iris Xe";
    gpu.adapter.drawing = 12;
    gpu.adapter.tiling = 3;
    gpu.history = history(2);
    gpu.others = 1;
    s.gpu = std::move(gpu);
    s.load_average = std::array<float, 3>{0.52f, 0.61f, 0.70f};
    return s;
}

struct Fixture {
    bench_support::HeadlessGui gui{1200, 800};
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void meters_frame(const metrics::MeterState& state) {
    ImGui::NewFrame();
    // The dock spans 860 to 1200, the right edge of the gui, and the rail spans 0 to 50, so the
    // two windows do not overlap.
    ImGui::SetNextWindowPos({860, 0});
    ImGui::SetNextWindowSize({340, 800});
    ImGui::Begin("dock", nullptr, ImGuiWindowFlags_NoDecoration);
    metrics_panel::cpu_row(state);
    metrics_panel::gpu_row(state);
    metrics_panel::memory_row(state);
    ImGui::End();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({50, 800});
    ImGui::Begin("rail", nullptr, ImGuiWindowFlags_NoDecoration);
    metrics_panel::metrics_panel_ui(state);
    ImGui::End();
    ImGui::Render();
}

void BM_MeterRowsAndTiles(benchmark::State& state) {
    // Called for its side effect: warm is static here, so the fixture holding the gui has to exist
    // before it runs.
    fixture();
    const metrics::MeterState meters = full_state();
    bench_support::HeadlessGui::warm([&] { meters_frame(meters); });
    for (auto _ : state) meters_frame(meters);
    state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
}
BENCHMARK(BM_MeterRowsAndTiles)->Unit(benchmark::kMillisecond);

void BM_DemoWindow(benchmark::State& state) {
    const auto frame = bench_support::HeadlessGui::demo_window_frame;
    fixture();
    bench_support::HeadlessGui::warm(frame);
    for (auto _ : state) frame();
}
BENCHMARK(BM_DemoWindow)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(argc, argv, {{"BM_MeterRowsAndTiles", "BM_DemoWindow", 2.0}});
}
