// CPU time of one frame of an agent tile holding 2,000 transcript lines,
// headless (aim: under 1 ms), beside the yardstick of Dear ImGui's demo
// window in the same process; and one take_events of 10,000 events a real
// turn queued from a loopback agent service (aim: under 5 ms), taken while
// nothing more arrives, so only the fold is timed.

#include "views/agent_tile/agent_tile.hpp"

#include "torvane/agent_tab.hpp"
#include "torvane/shared.hpp"
#include "torvane/tests/service_json.hpp"

#include "testing/http_server.hpp"
#include "torvane-sdk/client.hpp"

#include "../support/headless_gui.hpp"
#include "../support/ratio.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

using namespace tallowin;
using torvane::TranscriptLine;

constexpr int kLines = 2'000;
constexpr int kEvents = 10'000;

// A conversation as a long session leaves it: the user's lines, replies of
// a few lines, tool calls and their notes.
std::vector<TranscriptLine> conversation() {
    std::vector<TranscriptLine> lines;
    for (int i = 0; lines.size() < kLines; ++i) {
        lines.push_back({TranscriptLine::User{fmt::format("look at module {} and tell me what calls it", i)}});
        lines.push_back({TranscriptLine::Tool{"grep", fmt::format(R"({{"pattern":"module_{}","path":"src"}})", i)}});
        lines.push_back({TranscriptLine::Assistant{
            fmt::format("Module {} is called from three places:\n- the parser's entry\n- the cache warm-up\n"
                        "- a test that builds it by hand, which could use the fixture instead.",
                        i)}});
        lines.push_back({TranscriptLine::Note{"120 in / 340 out"}});
    }
    lines.resize(kLines);
    return lines;
}

struct Fixture {
    bench_support::HeadlessGui gui{1200, 800};
    torvane::TorvaneTab tab{{.name = "scout", .tag = "a1", .status = "active", .id = {1}},
                            "s-77",
                            std::make_shared<torvane::TorvaneShared>([] {}, hub::TorvaneSettings{}, nullptr)};
    Fixture() { tab.lines = conversation(); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void tile_frame() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({600, 760});
    ImGui::Begin("agent tile", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    benchmark::DoNotOptimize(views::agent_tile::torvane_view_ui(fixture().tab));
    ImGui::End();
    ImGui::Render();
}

void BM_TileOf2000Lines(benchmark::State& state) {
    fixture().gui.warm(tile_frame);
    for (auto _ : state) tile_frame();
    state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
}
BENCHMARK(BM_TileOf2000Lines)->Unit(benchmark::kMillisecond);

void BM_DemoWindow(benchmark::State& state) {
    const auto frame = bench_support::HeadlessGui::demo_window_frame;
    fixture().gui.warm(frame);
    for (auto _ : state) frame();
}
BENCHMARK(BM_DemoWindow)->Unit(benchmark::kMillisecond);

// The agent service streaming a turn of 10,000 events: text, with a tool
// call every tenth, then the turn's end.
struct Service {
    testing_support::HttpServer server;
    Service() {
        server.set_handler([](const testing_support::RecordedRequest&) {
            using torvane::test_support::chat_sse;
            std::string body;
            for (int i = 0; i < kEvents - 1; ++i)
                body += i % 10 == 9 ? chat_sse(R"({"type":"tool_call","toolName":"grep","toolInput":{}})")
                                    : chat_sse(R"({"type":"text","content":"word "})");
            body += chat_sse(R"({"type":"complete","metadata":{"inputTokens":7,"outputTokens":9}})");
            return testing_support::Response::sse({body});
        });
    }
};

void BM_TakeTenThousandEvents(benchmark::State& state) {
    Service service;
    hub::TorvaneSettings settings;
    settings.rest = service.server.base_url();
    settings.token = "tok";
    // Server-sent events only: no gRPC address.
    auto made = torvane_sdk::TorvaneClient::create({.base_url = settings.rest, .token = "tok"});
    if (!made) return state.SkipWithError("no agent-service client");
    auto delivered = std::make_shared<std::atomic<int>>(0);
    auto shared = std::make_shared<torvane::TorvaneShared>([delivered] { ++*delivered; }, settings,
                                                           std::make_shared<const torvane_sdk::TorvaneClient>(*made));
    for (auto _ : state) {
        state.PauseTiming();
        torvane::TorvaneTab tab({.name = "scout", .tag = "a1", .id = {2}}, "s-77", shared);
        *delivered = 0;
        tab.input = "go";
        tab.send();
        // The turn calls for a repaint after each event it queued.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (*delivered < kEvents && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (*delivered < kEvents) return state.SkipWithError("the turn did not queue its events within 30 s");
        state.ResumeTiming();
        tab.take_events();
        benchmark::DoNotOptimize(tab.lines.data());
        state.PauseTiming();
        if (tab.waiting() || tab.lines.size() < kEvents / 10) {
            state.SkipWithError("the turn's events were not all taken");
            return;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TakeTenThousandEvents)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv) {
    const auto times = bench_support::run_all(argc, argv);
    if (!times) return 1;
    const auto at = [&](const char* name) {
        const auto it = times->find(name);
        return it == times->end() ? -1.0 : it->second;
    };
    const double tile = at("BM_TileOf2000Lines"), demo = at("BM_DemoWindow"), take = at("BM_TakeTenThousandEvents");
    if (tile > 0 && demo > 0)
        std::printf("ratio: BM_TileOf2000Lines / BM_DemoWindow = %.2fx (aim: under 1 ms; here %.3f ms against %.3f ms)\n",
                    tile / demo, tile, demo);
    if (take > 0) std::printf("take_events of %d events: %.3f ms (aim: under 5 ms)\n", kEvents, take);
    return 0;
}
