// CPU time of one frame of the settings window at 660 × 560 on each page, and
// of the onboarding window's two pages, headless. Aim: under 1 ms. Yardstick
// in the same run and context: one frame of Dear ImGui's own demo window.

#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "views/settings/onboarding_window.hpp"
#include "views/settings/settings_window.hpp"

#include "base/log.hpp"

#include <benchmark/benchmark.h>
#include <imgui.h>

namespace {

using namespace tallowin;

struct Context {
    ImGuiContext* ctx = ImGui::CreateContext();
    Context() {
        base::log::set_filter("warn");
        ImGui::SetCurrentContext(ctx);
        app::style::install(ctx);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = {684, 584}; // the settings window's largest size, 660 × 560
        io.DeltaTime = 1.0f / 60;
        io.IniFilename = nullptr;
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        for (int i = 0; i < 3; ++i) {
            app::fonts::rebuild_if_needed();
            unsigned char* pixels = nullptr;
            int w = 0, h = 0;
            io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
            ImGui::NewFrame();
            ImGui::Render();
        }
    }
};

Context& context() {
    static Context c;
    return c;
}

void BM_SettingsFrame(benchmark::State& state) {
    (void)context();
    settings::SettingsDraft draft;
    draft.page = static_cast<settings::SettingsPage>(state.range(0));
    draft.app.machine_image = "/opt/vortel/build.wasm";
    settingsview::FleetChoices fleet;
    settingsview::Hooks hooks;
    hooks.theme_names = [] { return std::vector<std::string>{"obrix", "neonwire"}; };
    hooks.current_theme = [] { return std::string("obrix"); };
    hooks.machine_status = [] { return machines::UpdatesFields{}; };
    hooks.fleet = &fleet;
    // The Daemon page at its fullest: running, named, on a budget, the gateway ready.
    draft.daemon.watch_paths = {"/home/me/notes", "/home/me/src"};
    hooks.daemon_status = [] {
        settings::DaemonPageStatus status;
        status.running = true;
        status.name = "Pim";
        status.budget = settings::BudgetFigures{4.2, 5.0, 9, 20, false};
        status.memory_line = "memory: kept only until tallowin closes";
        status.gateway = ai::NexaryReady{"1.2", {{"small", 600'000'000, false}, {"big", 4'700'000'000, true}}, {}};
        return status;
    };
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    for (auto _ : state) {
        settingsview::Requests requests;
        ImGui::NewFrame();
        settingsview::settings_window(draft, hooks, requests, display.x, display.y);
        ImGui::Render();
        benchmark::DoNotOptimize(requests);
    }
}
BENCHMARK(BM_SettingsFrame)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// 0: the welcome page with a Daemon to bring back; 1: the interview, described by hand.
void BM_OnboardingFrame(benchmark::State& state) {
    (void)context();
    onboarding::OnboardingState onboarding;
    onboarding.open = true;
    onboarding.previous_name = "Pim";
    onboarding.interview = state.range(0) == 1;
    onboarding.character = onboarding::SomethingElse{};
    onboarding.character_description = "a weary noir detective";
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    for (auto _ : state) {
        ImGui::NewFrame();
        auto frame = settingsview::onboarding_window(onboarding, display.x, display.y);
        ImGui::Render();
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_OnboardingFrame)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

void BM_YardstickDemoWindow(benchmark::State& state) {
    (void)context();
    for (auto _ : state) {
        ImGui::NewFrame();
        ImGui::ShowDemoWindow();
        ImGui::Render();
    }
}
BENCHMARK(BM_YardstickDemoWindow)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
