// CPU time of one frame of the new-machine dialog, headless, while the hub
// never answers its device list (aim: under 1 ms, and never a wait). The
// yardstick, in the same process, is one frame of Dear ImGui's demo window.

#include "views/machine_dialogs/new_machine_dialog.hpp"

#include "../support/headless_gui.hpp"
#include "../support/ratio.hpp"

#include <imgui.h>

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

struct Fixture {
    bench_support::HeadlessGui gui{1200, 800};
    std::shared_ptr<hub::HubClient> client = hub::HubClient::create(
        hub::HubConfig{"https://hub.example", std::nullopt, std::nullopt},
        std::make_shared<const std::function<void()>>([] {}));
    // The sending end stays here and never sends: a hub that does not answer.
    base::ChannelPtr<hub::WorkerReply<std::vector<hub::EligibleDevice>>> never =
        base::make_channel<hub::WorkerReply<std::vector<hub::EligibleDevice>>>(1);
    hub::NewMachineState state;

    Fixture() {
        state.open = true;
        state.label = "web-1";
        state.devices_reply.emplace(never);
        for (int i = 0; i < 6; ++i)
            state.devices.push_back({numbered("d", i), numbered("device ", i), "Linux", i % 2 == 0, 0, 0});
        state.selected_device = "d0";
    }
    void warm(const std::function<void()>& frame) { gui.warm(frame); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void dialog_frame() {
    Fixture& f = fixture();
    ImGui::NewFrame();
    benchmark::DoNotOptimize(machine_dialogs::new_machine_window(f.state, *f.client, 1200, 800, false));
    ImGui::Render();
}

void BM_NewMachineDialog(benchmark::State& state) {
    fixture().warm(dialog_frame);
    for (auto _ : state) dialog_frame();
    state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
}
BENCHMARK(BM_NewMachineDialog)->Unit(benchmark::kMillisecond);

void BM_DemoWindow(benchmark::State& state) {
    const auto frame = bench_support::HeadlessGui::demo_window_frame;
    fixture().warm(frame);
    for (auto _ : state) frame();
}
BENCHMARK(BM_DemoWindow)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratio(argc, argv, "BM_NewMachineDialog", "BM_DemoWindow", 1.0);
}
