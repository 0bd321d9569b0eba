// CPU time of one frame of the floating face: the wispet and two speech
// bubbles over the deck, or its talk box open on twelve lines. Aim: under
// 0.2 ms. The yardstick, run in the same process and headless context, is an
// empty frame; compare against it rather than against a fixed time.

#include "presence/presence.hpp"
#include "ui/style.hpp"
#include "views/presence/presence_view.hpp"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace tallowin;
using views::presence_view::PresenceFrame;

struct Context {
    ImGuiContext* ctx = ImGui::CreateContext();
    Context() {
        ImGui::SetCurrentContext(ctx);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = {1600, 1000};
        io.DeltaTime = 1.0f / 60;
        io.IniFilename = nullptr;
        app::style::install(ctx);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~Context() { ImGui::DestroyContext(ctx); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

void EmptyFrame(benchmark::State& state) {
    Context c;
    for (auto _ : state) {
        ImGui::NewFrame();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
}
BENCHMARK(EmptyFrame);

// A Daemon that runs and shows the lines it was given.
class Running final : public presence::PresenceDaemon {
  public:
    presence::TalkView view;
    bool running() const override { return true; }
    std::optional<presence::TalkView> talk_view() const override { return view; }
    void send_line(std::string_view) override {}
    void decide(std::string_view, std::string_view) override {}
};

void FaceFrameWithWispetAndTwoBubbles(benchmark::State& state) {
    Context c;
    const auto start = std::chrono::steady_clock::now();
    PresenceFrame frame{.area = {0, 40, 1600, 900},
                        .name = "ada",
                        .daemon_dir = std::filesystem::temp_directory_path() / "tallowin-no-such-daemon",
                        .daemon = std::make_shared<Running>(),
                        .face_size = 144,
                        .now = std::chrono::system_clock::now(),
                        .mono = start,
                        .wispet = true};
    presence::Presence p;
    p.activity = 1;
    // Pushed anew every frame with the frame's time, so they never fade or go.
    const std::string said = "The build is green again; the flaky test was the clock, not the code.";
    const std::string waits = "api server is waiting for you";
    std::size_t vertices = 0;
    for (auto _ : state) {
        frame.mono += std::chrono::milliseconds(16);
        p.push_bubble(waits, presence::BubbleKind::Nudge, presence::BubbleTarget::topic("api"), frame.mono);
        p.push_bubble(said, presence::BubbleKind::Speech, presence::BubbleTarget::conversation(), frame.mono);
        ImGui::NewFrame();
        benchmark::DoNotOptimize(views::presence_view::presence_view_ui(p, frame));
        ImGui::Render();
        vertices = static_cast<std::size_t>(ImGui::GetDrawData()->TotalVtxCount);
    }
    state.counters["vertices"] = static_cast<double>(vertices);
    if (p.bubbles.size() != 2) state.SkipWithError("the two bubbles did not stay");
}
BENCHMARK(FaceFrameWithWispetAndTwoBubbles);

// The talk box open on its twelve lines, the newest a question with two buttons.
void FaceFrameWithTheTalkBoxOpen(benchmark::State& state) {
    Context c;
    auto daemon = std::make_shared<Running>();
    for (int i = 0; i < 12; ++i) {
        daemon::ChatMessage m;
        m.id = "line-" + std::to_string(i);
        m.speaker = i % 2 ? daemon::Speaker::User : daemon::Speaker::Daemon;
        m.body = "A line of the conversation, long enough to wrap once inside the box it is drawn in.";
        daemon->view.lines.push_back(std::move(m));
    }
    auto& asks = daemon->view.lines.back();
    asks.speaker = daemon::Speaker::Daemon;
    asks.consent = "\u25b8 Write notes.txt\nwrites notes.txt (4 chars): note";
    asks.actions = {daemon::ProposedAction{.id = "a", .label = "Write notes.txt"},
                    daemon::ProposedAction{.id = "b", .label = "Don't run"}};
    PresenceFrame frame{.area = {0, 40, 1600, 900},
                        .name = "ada",
                        .daemon_dir = std::filesystem::temp_directory_path() / "tallowin-no-such-daemon",
                        .daemon = daemon,
                        .face_size = 144,
                        .now = std::chrono::system_clock::now(),
                        .mono = std::chrono::steady_clock::now(),
                        .wispet = true};
    presence::Presence p;
    p.talk_open = true;
    for (auto _ : state) {
        frame.mono += std::chrono::milliseconds(16);
        ImGui::NewFrame();
        benchmark::DoNotOptimize(views::presence_view::presence_view_ui(p, frame));
        ImGui::Render();
    }
    state.counters["vertices"] = static_cast<double>(ImGui::GetDrawData()->TotalVtxCount);
}
BENCHMARK(FaceFrameWithTheTalkBoxOpen);

} // namespace

BENCHMARK_MAIN();
