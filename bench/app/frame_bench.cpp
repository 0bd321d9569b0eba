// CPU time to build one frame of the application with 20 shell tabs on the
// deck (real shells on real pseudo-terminals, each showing a screen of
// output), headless: the frame order, the chords, the deck and every tile.
// Aim: under 8 ms. The frame never waits on a worker; a tile only drains what
// its shell already sent.

#include "app/app.hpp"
#include "../support/headless_app.hpp"
#include "ui/window_host.hpp"
#include "base/log.hpp"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {

using namespace tallowin::app;

constexpr int kTabs = 20;

struct Bench {
    ImGuiContext* ctx = ImGui::CreateContext();
    WindowHost host;
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tallowin-appbench-" + std::to_string(::getpid()));
    std::unique_ptr<App> app;

    Bench() {
        base::log::set_filter("warn");
        host.gui = ctx;
        host.headless_size = {2400, 1300};
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = {2400, 1300};
        io.DeltaTime = 1.0f / 60;
        io.IniFilename = nullptr;  // no imgui.ini in the working folder
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        AppDeps deps = tallowin::bench::headless_app_deps(dir);
        Frame creation(host);
        app = std::make_unique<App>(creation, std::move(deps));
        while (app->tab_deck.tabs().size() < kTabs) app->new_shell_tab();
        // A screen of coloured text in every tile.
        for (auto& t : app->tab_deck.tabs())
            t.terminal()->write("i=0; while [ $i -lt 60 ]; do printf '\\033[3%dm%s line %d\\033[0m\\n' $((i%8)) "
                                "'the quick brown fox jumps over the lazy dog' $i; i=$((i+1)); done\n");
        for (int i = 0; i < 100; ++i) {
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Bench() {
        app.reset();
        ImGui::DestroyContext(ctx);
        std::filesystem::remove_all(dir);
    }
    void frame() {
        tallowin::bench::headless_frame(host, [this](Frame& f) { app->update(f); });
    }
};

void BM_FrameWith20Tabs(benchmark::State& state) {
    Bench bench;
    for (auto _ : state) bench.frame();
    state.counters["tabs"] = static_cast<double>(bench.app->tab_deck.tabs().size());
}
BENCHMARK(BM_FrameWith20Tabs)->Unit(benchmark::kMillisecond);

// Every tile's rows rebuilt (as after a font change or a full-screen redraw).
void BM_FrameWith20TabsAllDamaged(benchmark::State& state) {
    Bench bench;
    for (auto _ : state) {
        for (auto& t : bench.app->tab_deck.tabs()) bench.app->views.tiles.of(t.id).cache_valid = false;
        bench.frame();
    }
}
BENCHMARK(BM_FrameWith20TabsAllDamaged)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
