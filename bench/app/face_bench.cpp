// CPU time of the Daemon's face on a headless frame: the face gallery with its
// six animated previews, and the floating face's section with 200 agents
// waiting on 5 computers. Aim: both together under 1 ms. The yardstick, run
// in the same process and context, is a frame holding one empty modal window;
// compare the face frames against it rather than against a fixed time.

#include "app/app.hpp"
#include "../support/headless_app.hpp"
#include "app/face_handoff.hpp"
#include "ui/window_host.hpp"
#include "base/log.hpp"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <filesystem>
#include <unistd.h>

namespace {

using namespace tallowin::app;

// Computer 0 fills the local agent list and computers 1 to 4 go into the fleet. That makes 5 × 40
// = 200 agents, of which those with an even index, 20 per computer, have their waiting flag set.
constexpr int kComputers = 5;
constexpr int kAgentsEach = 40;

// Each benchmark function builds its own Bench and drops it on return. ImGui::CreateContext makes
// a new context current only when none is, and GetIO works on the current one, so two of these
// must not be alive at once. They would also share the same folder, which is named after the
// process id alone.
struct Bench {
    ImGuiContext* ctx = ImGui::CreateContext();
    WindowHost host;
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tallowin-facebench-" + std::to_string(::getpid()));
    std::unique_ptr<App> app;

    Bench() {
        base::log::set_filter("warn");
        host.gui = ctx;
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = {1600, 1000};
        io.DeltaTime = 1.0f / 60;
        io.IniFilename = nullptr;
        // No renderer backend is there to set this flag. It lets one draw list pass 65,535
        // vertices with 16-bit indices.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        AppDeps deps = tallowin::bench::headless_app_deps(dir);
        Frame creation(host);
        app = std::make_unique<App>(creation, std::move(deps));
        app->views.onboarding.open = false;
        // Has to be set before load_presence, which is handed face_handoff on the next line. The
        // folder lies under dir, so the destructor removes it too.
        app->views.face_handoff.default_folder = [this] { return dir / "daemon"; };
        app->views.presence = load_presence(app->workers, app->views.face_handoff);
        // Read once, so the waiting times of all agents are measured from the same instant.
        const auto now = std::chrono::system_clock::now();
        for (int c = 0; c < kComputers; ++c) {
            std::vector<AgentRecord> agents;
            // For c = 2 and a = 6 this gives "agent-2-6", waiting for 6 minutes, with process id
            // 100000 + 2000 + 6 = 102006. Computers are 1000 ids apart and use 40 each, so no id
            // occurs twice.
            for (int a = 0; a < kAgentsEach; ++a)
                agents.push_back({.name = "agent-" + std::to_string(c) + "-" + std::to_string(a),
                                  .waiting = a % 2 == 0,
                                  .waiting_since = now - std::chrono::minutes(a),
                                  .processes = {static_cast<std::uint32_t>(100000 + c * 1000 + a)},
                                  .label = "agent " + std::to_string(a)});
            if (c == 0)
                app->views.face_handoff.agents = std::move(agents);
            else
                app->views.face_handoff.fleet.push_back({"computer-" + std::to_string(c), false, std::move(agents)});
        }
        // Three empty frames before any timing keep first-frame work out of the figures, for the
        // yardstick as well.
        for (int i = 0; i < 3; ++i) run([](Frame&) {});
    }
    // The app goes first, while the ImGui context it was built under still exists, and the folder
    // goes last, once the app no longer runs.
    ~Bench() {
        app.reset();
        ImGui::DestroyContext(ctx);
        std::filesystem::remove_all(dir);
    }
    template <class F> void run(F&& body) { tallowin::bench::headless_frame(host, std::forward<F>(body)); }
};

void BM_YardstickEmptyModalFrame(benchmark::State& state) {
    Bench bench;
    for (auto _ : state)
        bench.run([](Frame&) {
            const ImVec2 display = ImGui::GetIO().DisplaySize;
            ImGui::GetBackgroundDrawList()->AddRectFilled({0, 0}, display, IM_COL32(0, 0, 0, 140));
            // The pivot of 0.5 centres the window: on 1600 × 1000 it spans 578 to 1022 across and
            // 220 to 780 down.
            ImGui::SetNextWindowPos({display.x / 2, display.y / 2}, ImGuiCond_Always, {0.5f, 0.5f});
            ImGui::SetNextWindowSize({444, 560}, ImGuiCond_Always);
            ImGui::Begin("yardstick", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
            ImGui::End();
        });
}
BENCHMARK(BM_YardstickEmptyModalFrame)->Unit(benchmark::kMicrosecond);

void BM_GalleryFrame(benchmark::State& state) {
    Bench bench;
    // Opened once ahead of the loop, so only the per-frame step is timed.
    bench.app->views.face_gallery.open_on(0);
    App& app = *bench.app;
    for (auto _ : state) bench.run([&](Frame& f) { face_gallery_step(f, app.views, app.prefs, app.workers); });
}
BENCHMARK(BM_GalleryFrame)->Unit(benchmark::kMicrosecond);

void BM_FaceSection200Agents(benchmark::State& state) {
    Bench bench;
    for (auto _ : state) bench.run([&](Frame& f) { bench.app->floating_face_step(f); });
    // Read after the loop, so the report shows how many notices the face held at the end.
    state.counters["notices"] = static_cast<double>(bench.app->views.presence->waiting.size());
}
BENCHMARK(BM_FaceSection200Agents)->Unit(benchmark::kMicrosecond);

// What the aim is about: both in one frame.
void BM_GalleryAndFaceSection(benchmark::State& state) {
    Bench bench;
    bench.app->views.face_gallery.open_on(0);
    App& app = *bench.app;
    // Both steps share one frame, so its fixed cost counts once and the result is not the sum of
    // the two benchmarks above.
    for (auto _ : state)
        bench.run([&](Frame& f) {
            app.floating_face_step(f);
            face_gallery_step(f, app.views, app.prefs, app.workers);
        });
}
BENCHMARK(BM_GalleryAndFaceSection)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
