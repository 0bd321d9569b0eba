// CPU time of one frame of the Daemon tile with a full transcript (200
// messages, every other body long enough to be boxed), headless. Aim: under
// 2 ms. The yardstick is Dear ImGui's demo window drawn in the same context,
// so the ratio holds on any machine.

#include "app/tests/quiet_daemon.hpp"
#include "base/log.hpp"
#include "daemon/daemon.hpp"
#include "tab/payloads.hpp"
#include "testing/temp_dir.hpp"
#include "views/daemon/tile.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include <functional>
#include <memory>

namespace {

using namespace tallowin;

// Prepares a Dear ImGui context without a window or renderer, plus a quiet daemon whose transcript
// is already full, then times whole frames. Each benchmark builds its own `Bench` before its timed
// loop, so the tile and the demo window face the same setup. `frame` wraps either one in the same
// full-size window, from `NewFrame` to `Render`. The context is a member, so it exists before the
// constructor body calls `GetIO`.
struct Bench {
    testing_support::TempDir dir{"daemon-tile-bench"};
    std::unique_ptr<ImGuiContext, void (*)(ImGuiContext*)> context{ImGui::CreateContext(), ImGui::DestroyContext};
    tab::DaemonView view;

    Bench() {
        base::log::set_filter("warn");
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = {1200, 900};
        io.DeltaTime = 1.0f / 60;
        // Keeps ImGui from loading or saving a layout file, which would let one run affect the
        // next.
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // Called for its side effect of building the font atlas, which `NewFrame` needs and no
        // renderer backend does here; the pixels go unused.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);

        daemon::DaemonConfig config;
        config.enabled = true;
        config.data_dir = dir.path() / "daemon";
        config.daemon_md_path = dir.path() / "daemon.md";
        config.reflect_cadence_min = 0;
        view.daemon = app::testing::start_quiet_daemon([] {}, std::move(config), true);
        view.avatar_mode = "none";
        // Held to the end of the constructor, because the running daemon shares this view.
        std::lock_guard lock(view.daemon->view->mutex);
        auto& transcript = view.daemon->view->data.transcript;
        for (int i = 0; i < 200; ++i) {
            std::string body;
            // Half the messages have 40 lines and half have 3, which makes 4,300 lines in all.
            const int lines = i % 2 ? 40 : 3;
            for (int l = 0; l < lines; ++l)
                body += fmt::format("message {} line {}: the quick brown fox jumps over the lazy dog\n", i, l);
            // Every third message is the user's, so both speakers get long and short bodies:
            // message 0 is short, message 3 long.
            transcript.push(daemon::new_line(i % 3 ? daemon::Speaker::Daemon : daemon::Speaker::User, std::move(body)));
        }
    }

    void frame(const std::function<void()>& draw) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1200, 900});
        ImGui::Begin("tile", nullptr, ImGuiWindowFlags_NoDecoration);
        draw();
        ImGui::End();
        ImGui::Render();
    }
};

void BM_DaemonTileFrame(benchmark::State& state) {
    Bench bench;
    const auto folder = [&] { return bench.dir.path(); };
    for (auto _ : state) bench.frame([&] { (void)views::daemon_view::daemon_view_ui(bench.view, folder); });
}
BENCHMARK(BM_DaemonTileFrame)->Unit(benchmark::kMicrosecond);

void BM_DemoWindowYardstick(benchmark::State& state) {
    Bench bench;
    for (auto _ : state) bench.frame([] { ImGui::ShowDemoWindow(); });
}
BENCHMARK(BM_DemoWindowYardstick)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
