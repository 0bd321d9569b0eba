// The tabs sidebar's rows are rebuilt every frame: 200 tabs with folders, a
// deck holding them, a tray tile, bells and idle tabs, and ten closed tabs.
// The rebuild alone, then a whole frame drawing the list (must stay < 1 ms).

#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "views/tabs/tabs_sidebar.hpp"
#include "deck/layout.hpp"
#include "tab/titles.hpp"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>
#include <vector>

namespace {

using namespace tallowin;
using namespace tallowin::app::tabs_sidebar;
using namespace std::chrono_literals;

// Times the tabs sidebar on a fixed set of made-up tabs, first the row rebuild alone and then a
// whole ImGui frame around it. Fixture keeps one entry per tab in parallel vectors, so index i
// means the same tab in each of them, and rows() joins them with the deck's order and tray into
// sidebar rows. frame() calls rows() itself, so the second benchmark's time includes the work of
// the first.
struct Fixture {
    std::vector<TabId> ids;
    std::vector<std::optional<std::string>> user_titles, cwds;
    std::vector<std::string> titles;
    std::vector<SteadyClock::time_point> activity;
    std::vector<std::optional<SteadyClock::time_point>> bells;
    deck::Deck deck;
    std::vector<ClosedRow> closed;

    // Needs n of at least 5, because ids[4] goes to the tray. The remainders mix the cases: tab
    // index 0 has an empty title, a user title, an hour of idleness and a bell, while index 1 has
    // only "vim main.cpp" and fresh activity. Of 200 tabs, 40 are idle and 19 have a bell.
    explicit Fixture(std::size_t n) {
        const auto now = SteadyClock::now();
        for (std::size_t i = 0; i < n; ++i) {
            ids.push_back(i + 1);
            titles.push_back(i % 3 ? "vim main.cpp" : "");
            user_titles.push_back(i % 7 == 0 ? std::optional<std::string>("build " + std::to_string(i)) : std::nullopt);
            cwds.push_back("/home/me/src/project-" + std::to_string(i) + "/app");
            // An hour is well past the 15 idle minutes that rows() passes on.
            activity.push_back(i % 5 ? now : now - 1h);
            bells.push_back(i % 11 == 0 ? std::optional(now) : std::nullopt);
        }
        deck = deck::Deck::preset_layout(0, ids);
        deck.minimize(ids[4]);
        // Ids from 1000 up stay clear of the open tabs' 1 to n.
        for (std::size_t i = 0; i < 10; ++i) closed.push_back({"closed " + std::to_string(i), "/tmp", 1000 + i, 3});
    }

    // Copies and titles are made anew on each call, so their cost is part of the measured rebuild.
    std::vector<SidebarRow> rows() const {
        std::vector<RowTab> listed;
        listed.reserve(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i)
            listed.push_back({ids[i], tab::display_title(user_titles[i], titles[i], cwds[i]), cwds[i], activity[i],
                              bells[i]});
        const RowInputs in{.reading_order = deck.reading_order(),
                           .tray = deck.tray_tabs(),
                           .active = ids[1],
                           .command_bar_focus = false,
                           .idle_after_min = 15,
                           .now = SteadyClock::now()};
        std::optional<std::chrono::milliseconds> repaint;
        return sidebar_rows(listed, in, &repaint);
    }
};

void BM_RebuildRows200(benchmark::State& state) {
    const Fixture f(200);
    for (auto _ : state) benchmark::DoNotOptimize(f.rows());
}
BENCHMARK(BM_RebuildRows200)->Unit(benchmark::kMicrosecond);

void frame(const Fixture& f, std::optional<float>& live, bool rail) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({rail ? 50.0f : 220.0f, 1000});
    ImGui::Begin("sidebar", nullptr, ImGuiWindowFlags_NoDecoration);
    const std::vector<SidebarRow> rows = f.rows();
    const SidebarInput in{.rows = rows,
                          .closed = f.closed,
                          .open_tabs = rows.size(),
                          .rail = rail,
                          .collapsed = rail,
                          .saved_width = 220,
                          .live_width = &live};
    PanelFold fold;
    benchmark::DoNotOptimize(tabs_sidebar_ui(in, fold));
    ImGui::End();
    ImGui::Render();
}

void BM_SidebarFrame200(benchmark::State& state) {
    ImGuiContext* ctx = ImGui::CreateContext();
    app::style::install(ctx);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {1200, 1000};
    io.DeltaTime = 1.0f / 60;
    io.IniFilename = nullptr;
    const Fixture f(200);
    std::optional<float> live;
    const bool rail = state.range(0) != 0;
    // The bake has to fall between frames: a frame asks for glyph sizes, then the atlas is rebuilt
    // before the next NewFrame.
    for (int i = 0; i < 3; ++i) {  // bake every size the list asks for
        frame(f, live, rail);
        app::fonts::rebuild_if_needed();
        io.Fonts->Build();
    }
    for (auto _ : state) frame(f, live, rail);
    ImGui::DestroyContext(ctx);
}
// Arg 0 draws the 220-point list, arg 1 the 50-point rail.
BENCHMARK(BM_SidebarFrame200)->Arg(0)->Arg(1)->ArgName("rail")->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
