// CPU time of one headless frame of each machine window listing 500
// machines, against one frame of Dear ImGui's demo window in the same
// context (aim: at most 1×); and a model bridge's list_models with a client
// that costs nothing, against loading the AI settings alone (aim: at most
// 1.2×: reading the settings is what a listing costs).

#include "views/machines/machine_windows.hpp"

#include "ai/llm.hpp"
#include "ai/settings.hpp"
#include "machines/local_machines.hpp"
#include "machines/model_bridge.hpp"
#include "machines/new_local_machine.hpp"
#include "machines/picker.hpp"
#include "../support/ratio.hpp"
#include "../support/headless_gui.hpp"

#include <imgui.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace {

// Built in pieces: GCC 12 at -O3 takes `"x" + std::to_string(i)` for an overlapping copy.
std::string numbered(std::string_view prefix, int i) {
    std::string text(prefix);
    text += std::to_string(i);
    return text;
}

using namespace tallowin;

// Number of rows in the picker and in the local list. The new-machine dialog is given only a name.
constexpr int kListed = 500;

// Holds the state of the three windows beside one gui, so they and the demo window are drawn in
// the same context.
struct Fixture {
    bench_support::HeadlessGui gui{1200, 800};
    machines::MachinePicker picker;
    machines::LocalMachinesWindow local;
    machines::NewLocalMachine dialog;

    Fixture() {
        for (int i = 0; i < kListed; ++i) {
            hub::Machine m;
            m.label = numbered("machine-", i);
            // Every third machine runs: 167 of the 500, from number 0 to number 498. The others
            // have an empty status.
            m.status = i % 3 == 0 ? "RUNNING" : "";
            // The machines are spread over seven devices, so numbers 0, 7 and 14 all belong to d0.
            m.device = {numbered("d", i % 7), numbered("computer ", i % 7), i % 2 == 0};
            picker.machines.push_back(std::move(m));
            // The size grows by 1 MiB a row, from 0 bytes for local-0 to 523,239,424 for
            // local-499, so small and large sizes both get formatted.
            local.machines.push_back({numbered("local-", i), 1024ull * 1024 * static_cast<unsigned>(i)});
        }
        dialog.name = "scratch";
    }
    void warm(const std::function<void()>& frame) { gui.warm(frame); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Wraps a drawing call in NewFrame and Render. The windows and the demo window all go through it,
// so each side of a ratio carries the same fixed cost.
template <class Draw>
void window_frame(Draw&& draw) {
    ImGui::NewFrame();
    draw();
    ImGui::Render();
}

void picker_frame() {
    Fixture& f = fixture();
    window_frame([&] {
        // Set again before each draw: should the window clear the flag, the next frame would
        // otherwise time a closed window.
        f.picker.open = true;
        benchmark::DoNotOptimize(machine_windows::machine_picker_window(f.picker, 1200, 800, false));
    });
}

void local_frame() {
    Fixture& f = fixture();
    window_frame([&] {
        f.local.open = true;
        benchmark::DoNotOptimize(machine_windows::local_machines_window(f.local, 1200, 800, false));
    });
}

void dialog_frame() {
    Fixture& f = fixture();
    window_frame([&] {
        f.dialog.open = true;
        // The folder is only named here, not created. Its path is put together anew in each frame,
        // so the lookup of the temporary directory counts towards the dialog's time.
        benchmark::DoNotOptimize(machine_windows::new_local_machine_window(
            f.dialog, std::filesystem::temp_directory_path() / "tallowin-bench-no-machines", 1200, 800, false));
    });
}

void BM_YourMachines(benchmark::State& state) {
    fixture().warm(picker_frame);
    for (auto _ : state) picker_frame();
}
BENCHMARK(BM_YourMachines)->Unit(benchmark::kMillisecond);

void BM_LocalMachines(benchmark::State& state) {
    fixture().warm(local_frame);
    for (auto _ : state) local_frame();
}
BENCHMARK(BM_LocalMachines)->Unit(benchmark::kMillisecond);

void BM_NewLocalMachine(benchmark::State& state) {
    fixture().warm(dialog_frame);
    for (auto _ : state) dialog_frame();
}
BENCHMARK(BM_NewLocalMachine)->Unit(benchmark::kMillisecond);

void BM_DemoWindow(benchmark::State& state) {
    const auto frame = [] { window_frame([] { ImGui::ShowDemoWindow(); }); };
    fixture().warm(frame);
    for (auto _ : state) frame();
}
BENCHMARK(BM_DemoWindow)->Unit(benchmark::kMillisecond);

// A brain client whose every call is free: what remains is the bridge's own work.
class FreeBrain final : public ai::LlmClient {
public:
    ai::ProviderKind kind() const override { return ai::ProviderKind::Ollama; }
    std::string label() const override { return "ollama :: " + model_; }
    const std::string& model() const override { return model_; }
    ai::LlmResult<ai::LlmResponse> chat(const ai::LlmRequest&) const override { return ai::LlmResponse{}; }
    ai::LlmResult<void> stream(const ai::LlmRequest&, const ai::TextSink&) const override { return {}; }
    ai::LlmResult<void> ping() const override { return {}; }

private:
    // A member because model() returns a reference, which has to stay valid after the call.
    std::string model_ = "ornith:35b";
};

void BM_ListModels(benchmark::State& state) {
    // Made once and captured by the resolver, which hands out this same client each time, so
    // creating a client is not part of the timing.
    const auto brain = std::make_shared<FreeBrain>();
    // Resolving loads the settings each time, as the real resolver does.
    auto bridge = machines::ModelBridge::make([brain]() -> machines::BrainClient {
        // The loaded settings are thrown away, and DoNotOptimize keeps the compiler from dropping
        // them as unused.
        benchmark::DoNotOptimize(ai::AiSettings::load());
        return brain;
    });
    for (auto _ : state) {
        // Each turn has its own shared state, so an answer from an earlier turn cannot be mistaken
        // for this one. The allocation is timed along with the call.
        auto shared = std::make_shared<zemlar_workload::wait_detail::Shared<
            zemlar_workload::EngineAnswer<std::vector<zemlar_workload::ModelInfo>>>>();
        bridge->list_models(zemlar_workload::Completer<
                            zemlar_workload::EngineAnswer<std::vector<zemlar_workload::ModelInfo>>>(shared));
        // Read straight after the call, without waiting, so the loop times list_models itself.
        benchmark::DoNotOptimize(shared->value);
    }
}
BENCHMARK(BM_ListModels)->Unit(benchmark::kMicrosecond);

void BM_SettingsLoad(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ai::AiSettings::load());
}
BENCHMARK(BM_SettingsLoad)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // The three windows share one yardstick. For the bridge, 1.2 leaves a fifth on top of the
    // settings load: if loading took 10 µs, a listing could take 12.
    return bench_support::run_with_ratios(argc, argv,
                                          {{"BM_YourMachines", "BM_DemoWindow", 1.0},
                                           {"BM_LocalMachines", "BM_DemoWindow", 1.0},
                                           {"BM_NewLocalMachine", "BM_DemoWindow", 1.0},
                                           {"BM_ListModels", "BM_SettingsLoad", 1.2}});
}
