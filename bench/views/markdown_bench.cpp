// CPU time of one frame of a viewer tile showing a 5,000-line Markdown file
// (the bar: 4 ms), with the document unchanged since the last frame, at the
// top and scrolled to the middle; and, for comparison, the work done once per
// document (parse) and once per width or text size (layout).

#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "views/viewer/view.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include <string>

namespace {

using namespace tallowin;

// Headings, paragraphs with emphasis and links, lists, quotes and code blocks.
std::string document(int lines) {
    std::string out;
    int n = 0;
    while (n < lines) {
        const int k = n / 25;
        out += fmt::format("## Section {}\n\n", k), n += 2;
        for (int i = 0; i < 6 && n < lines; ++i, ++n)
            out += fmt::format("Some **bold** words, an *italic* one, `code {}` and a [link](https://example.org/{}) "
                               "in a line long enough to wrap once or twice in an 800-point tile.\n",
                               i, k);
        for (int i = 0; i < 6 && n < lines; ++i, ++n) out += fmt::format("{}- item {} with snake_case_name\n", i % 2 ? "  " : "", i);
        out += "> a quoted line\n", ++n;
        out += "```cpp\n", ++n;
        for (int i = 0; i < 6 && n < lines; ++i, ++n) out += fmt::format("int value_{} = {};\n", i, i * k);
        out += "```\n---\n", n += 2;
    }
    return out;
}

struct Fixture {
    ImGuiContext* ctx = nullptr;
    viewer::ViewerDoc doc = viewer::ViewerDoc::markdown(document(5000), "/tmp/bench.md");

    Fixture() {
        ctx = ImGui::CreateContext();
        app::style::install(ctx);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = {1000, 800};
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        io.DeltaTime = 1.0f / 60;
        frame(0);
        app::fonts::rebuild_if_needed();
        io.Fonts->Build();
        frame(0);
    }
    ~Fixture() { ImGui::DestroyContext(ctx); }

    void frame(float scroll) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({820, 640});
        ImGui::Begin("tile", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::BeginChild("##viewer-body", {800, 600}, false, ImGuiWindowFlags_HorizontalScrollbar);
        if (scroll >= 0) ImGui::SetScrollY(scroll);
        viewer::viewer_ui(doc, 16);
        ImGui::EndChild();
        ImGui::End();
        ImGui::Render();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_FrameTop(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) f.frame(0);
    state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
}
BENCHMARK(BM_FrameTop)->Unit(benchmark::kMillisecond);

void BM_FrameMiddle(benchmark::State& state) {
    Fixture& f = fixture();
    const float middle = std::get<viewer::MarkdownContent>(f.doc.content).layout.height / 2;
    for (auto _ : state) f.frame(middle);
    state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
}
BENCHMARK(BM_FrameMiddle)->Unit(benchmark::kMillisecond);

void BM_Parse(benchmark::State& state) {
    const std::string text = document(5000);
    for (auto _ : state) benchmark::DoNotOptimize(viewer::parse_markdown(text));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

// A new width: the whole document laid out again, then drawn.
void BM_FrameAfterResize(benchmark::State& state) {
    Fixture& f = fixture();
    auto& md = std::get<viewer::MarkdownContent>(f.doc.content);
    for (auto _ : state) {
        md.layout.width = -1;
        f.frame(0);
    }
}
BENCHMARK(BM_FrameAfterResize)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
