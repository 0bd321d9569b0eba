// The session fingerprint runs every frame: 50 shell tabs, each with a folder,
// a title and a last command, on a deck with a side column and a tray tile.

#include "app/app.hpp"
#include "../support/headless_app.hpp"
#include "ui/window_host.hpp"
#include "base/log.hpp"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <filesystem>
#include <unistd.h>

namespace {

using namespace tallowin::app;

// The whole app is built and torn down on each call, and the library may call this more than once;
// only the fingerprint itself is timed.
void BM_FingerprintFiftyTabs(benchmark::State& state) {
    base::log::set_filter("warn");
    ImGuiContext* ctx = ImGui::CreateContext();
    WindowHost host;
    host.gui = ctx;
    // The process id keeps two runs at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("tallowin-fpbench-" + std::to_string(::getpid()));
    {
        // The inner block ends the lives of the app and its frame before the ImGui context is
        // destroyed and the folder removed below.
        AppDeps deps = tallowin::bench::headless_app_deps(dir);
        Frame creation(host);
        App app(creation, std::move(deps));
        while (app.tab_deck.tabs().size() < 50) app.new_shell_tab();
        // Text made from the id gives every tab its own folder and title, while the last command
        // is the same for all.
        for (auto& t : app.tab_deck.tabs()) {
            t.cwd = "/home/me/src/project-" + std::to_string(t.id);
            t.user_title = "build " + std::to_string(t.id);
            t.last_command = "make -j8 test && ./run --verbose";
        }
        // Two different tabs, the fourth and the eighth, so that one change doesn't undo the
        // other; the deck needs at least eight tabs for these indexes.
        app.tab_deck.edit_layout([&](tallowin::deck::Deck& d) { (void)d.toggle_column(app.tab_deck.tabs()[3].id); });
        app.tab_deck.edit_layout([&](tallowin::deck::Deck& d) { (void)d.minimize(app.tab_deck.tabs()[7].id); });
        // Read once ahead of the loop, so looking it up isn't part of the measured time.
        const bool face_floats = app.views.presence.has_value();
        for (auto _ : state)
            benchmark::DoNotOptimize(tallowin::session::fingerprint(app.tab_deck, app.saving, face_floats));
    }
    ImGui::DestroyContext(ctx);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FingerprintFiftyTabs)->Unit(benchmark::kMicrosecond);

}  // namespace
