// How fast a tile in the tray drains a flood: `yes | head -c 16M` in a
// minimized tile of the headless application, framed as fast as it goes,
// against the same command read straight from a pseudo-terminal by a plain
// read loop in the same process (the kernel's own limit, the yardstick).
// Aim: at most twice the read loop.
//
//   minimized_drain_bench [--benchmark_repetitions=n]

#include "../support/headless_app.hpp"
#include "../support/headless_gui.hpp"
#include "../support/ratio.hpp"
#include "app/app.hpp"
#include "base/log.hpp"
#include "platform/pty.hpp"
#include "ui/window_host.hpp"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace tallowin::app;
namespace fs = std::filesystem;

constexpr int kFloodMib = 16;
const std::string kFlood = "yes | head -c " + std::to_string(kFloodMib) + "M";

void BM_FloodReadFromABarePty(benchmark::State& state) {
    for (auto _ : state) {
        auto p = tallowin::platform::PtyProcess::spawn({"/bin/sh", {"-c", kFlood}, {}, {}}, {30, 100});
        if (!p) {
            state.SkipWithError(p.error().message.c_str());
            return;
        }
        std::vector<std::byte> buffer(64 * 1024);
        for (;;) {
            auto n = p->reader.read(buffer);
            if (!n || *n == 0) break;
        }
        (void)p->child.wait();
    }
    state.SetBytesProcessed(state.iterations() * (std::int64_t{kFloodMib} << 20));
}
BENCHMARK(BM_FloodReadFromABarePty)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

struct MinimizedTile {
    bench_support::HeadlessGui gui{1100, 720};
    WindowHost host;
    fs::path dir = fs::temp_directory_path() / ("tallowin-drainbench-" + std::to_string(::getpid()));
    std::unique_ptr<App> app;
    TabId flooded = 0;

    MinimizedTile() {
        base::log::set_filter("warn");
        host.gui = ImGui::GetCurrentContext();
        host.headless_size = {1100, 720};
        Frame creation(host);
        app = std::make_unique<App>(creation, tallowin::bench::headless_app_deps(dir));
        frame();
        app->new_shell_tab();
        frame();
        flooded = app->tab_deck.tabs().back().id;
        app->minimize_tile(flooded);
        frame();
    }
    ~MinimizedTile() {
        app.reset();
        fs::remove_all(dir);
    }
    void frame() {
        tallowin::bench::headless_frame(host, [this](Frame& f) { app->update(f); });
    }
    // The flood, framed until the shell has touched `marker` after it.
    bool drain(const fs::path& marker) {
        app->tab_deck.find_tab(flooded)->terminal()->write(kFlood + "; touch " + marker.string() + "\n");
        // A drain that stops never touches it: a ceiling far above any machine's run.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (std::chrono::steady_clock::now() < give_up) {
            frame();
            if (fs::exists(marker)) return true;
        }
        return false;
    }
};

void BM_FloodDrainedByAMinimizedTile(benchmark::State& state) {
    MinimizedTile tile;
    int round = 0;
    for (auto _ : state) {
        if (!tile.drain(tile.dir / ("done-" + std::to_string(round++)))) {
            state.SkipWithError("the flood never finished in the minimized tile");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * (std::int64_t{kFloodMib} << 20));
}
BENCHMARK(BM_FloodDrainedByAMinimizedTile)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(argc, argv,
                                          {{"BM_FloodDrainedByAMinimizedTile", "BM_FloodReadFromABarePty", 2.0}});
}
