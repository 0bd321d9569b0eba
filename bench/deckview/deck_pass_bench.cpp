// CPU time of one deck view pass over 24 tiles, with a tray of minimized
// tiles and the gutters between rows and cells, headless and without any
// tile's cells (no body painter). Aim: under 2 ms.

#include "views/deck/deck_view.hpp"
#include "ui/style.hpp"
#include "base/log.hpp"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

using namespace tallowin::app::deckview;
namespace deck = tallowin::deck;

constexpr int kTiles = 24;
constexpr int kMinimized = 6;
constexpr float kWidth = 2560, kHeight = 1400;

struct Bench {
    ImGuiContext* ctx = ImGui::CreateContext();
    deck::Deck d;
    std::vector<DeckTab> tabs;
    std::optional<TabId> zoomed;
    std::optional<DeckDrag> drag;
    DeckHooks hooks{.draw_body = nullptr,
                    .pump = [](TabId) {},
                    .focus = [](TabId) {},
                    .close = [](TabId) {},
                    .minimize = [](TabId) {},
                    .save = [] {}};

    Bench() {
        base::log::set_filter("warn");
        tallowin::app::style::install(ctx);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = {kWidth, kHeight};
        io.DeltaTime = 1.0f / 60.0f;
        io.IniFilename = nullptr;
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        std::vector<TabId> ids(kTiles + kMinimized);
        std::iota(ids.begin(), ids.end(), TabId{1});
        for (TabId id : ids)
            tabs.push_back({.id = id, .title = "shell " + std::to_string(id) + " · ~/src/tallowin", .idle_seconds = 30});
        d = deck::Deck::preset_layout(deck::kPresetEven, ids);
        for (int i = 0; i < kMinimized; ++i) d.minimize(ids[static_cast<std::size_t>(kTiles + i)]);
    }
    ~Bench() { ImGui::DestroyContext(ctx); }

    void begin(bool shift) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = {kWidth / 2, kHeight / 2};  // over a tile: its header buttons show
        io.KeyShift = shift;                       // Shift: the grab handles are registered too
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({kWidth, kHeight});
        ImGui::Begin("deck", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    }
    void pass() {
        DeckState state{.deck = d, .tabs = tabs, .active = TabId{1}, .zoomed = zoomed, .drag = drag};
        benchmark::DoNotOptimize(deck_ui(state, hooks, {14, 12, kWidth - 14, kHeight - 12}));
    }
    void end() {
        ImGui::End();
        ImGui::Render();
    }
};

// The pass alone: the frame around it is outside the timing.
void BM_DeckPass24Tiles(benchmark::State& state) {
    Bench b;
    const bool shift = state.range(0) != 0;
    for (int i = 0; i < 3; ++i) b.begin(shift), b.pass(), b.end();
    for (auto _ : state) {
        state.PauseTiming();
        b.begin(shift);
        state.ResumeTiming();
        b.pass();
        state.PauseTiming();
        b.end();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DeckPass24Tiles)->ArgName("shift")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The whole ImGui frame around the pass, Render included.
void BM_DeckFrame24Tiles(benchmark::State& state) {
    Bench b;
    for (int i = 0; i < 3; ++i) b.begin(false), b.pass(), b.end();
    for (auto _ : state) {
        b.begin(false);
        b.pass();
        b.end();
    }
}
BENCHMARK(BM_DeckFrame24Tiles)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
