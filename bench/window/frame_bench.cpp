// CPU time to build one frame of a terminal tile showing a 240×67 grid of dense
// coloured text: after a full screen of new output (every row rebuilt) and
// with nothing changed (the rows' vertices are reused). Then a 120×40 screen
// where every cell has its own colours and attributes, against plain text of
// the same size in the same process.

#include "ui/style.hpp"
#include "views/terminal_tile/terminal_tile.hpp"
#include "ui/window_host.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include <ctime>
#include <string>

namespace {

using namespace tallowin::app;

constexpr int kCols = 240;
constexpr int kRows = 67;

class BenchSession : public TileSession {
public:
    BenchSession(int cols, int rows)
        : terminal{vt::Config{static_cast<std::uint16_t>(cols), static_cast<std::uint16_t>(rows), 1000,
                              std::u32string(vt::kDefaultWordSeparators)}} {}
    vt::Terminal terminal;
    TermColors palette = term_colors_from(current_theme_colors());
    TileState state;
    vt::Terminal& term() override { return terminal; }
    std::uint64_t id() const override { return 1; }
    float font_size() const override { return 12; }
    const TermColors& colors() const override { return palette; }
    TileState& tile_state() override { return state; }
    bool earlier_output_waiting() const override { return false; }
    void replay_earlier_output() override {}
    void pump_output() override {}
    void resize_backend(std::uint16_t, std::uint16_t) override {}
    void send(const TermAction&, Frame&) override {}
};

// A screen of text whose colour changes every few characters.
std::string dense_screen(int seed) {
    std::string out = "\x1b[H";
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kCols; ++c) {
            if (c % 6 == 0) out += fmt::format("\x1b[38;5;{};48;5;{}m", (r * 7 + c + seed) % 256, (r + c / 6) % 3 == 0 ? 236 : 0);
            out.push_back(static_cast<char>('!' + (r * 31 + c * 7 + seed) % 90));
        }
        if (r + 1 < kRows) out += "\r\n";
    }
    return out + "\x1b[0m";
}

struct Fixture {
    ImGuiContext* ctx = nullptr;
    WindowHost host;
    BenchSession session;
    ImVec2 region;

    Fixture(int cols = kCols, int rows = kRows) : session(cols, rows) {
        ctx = ImGui::CreateContext();
        ImGui::SetCurrentContext(ctx);
        host.gui = ctx;
        style::install(ctx);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = {2400, 1200};
        // As the OpenGL 3 renderer does: large draw lists split at 64k vertices.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        io.DeltaTime = 1.0f / 60;
        // Learn the cell size, then give the tile exactly its grid.
        frame({2000, 1000});
        fonts::rebuild_if_needed();
        io.Fonts->Build();
        session.state.metrics_valid = false;
        frame({2000, 1000});
        region = {8 + cols * session.state.cell_width + 0.5f, 8 + rows * session.state.cell_height + 0.5f};
        frame(region);
    }
    ~Fixture() { ImGui::DestroyContext(ctx); }

    void frame(ImVec2 size) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({size.x + 16, size.y + 16});
        ImGui::Begin("tile", nullptr, ImGuiWindowFlags_NoDecoration);
        Frame f(host);
        terminal_tile_ui(session, f, true);
        ImGui::End();
        ImGui::Render();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_FrameAfterFullScreenOfOutput(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string screens[2] = {dense_screen(0), dense_screen(1)};
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.session.terminal.feed(screens[i++ & 1]);
        state.ResumeTiming();
        f.frame(f.region);
    }
    state.counters["cols"] = f.session.terminal.cols();
    state.counters["rows"] = f.session.terminal.rows();
    state.counters["draw_cmds"] = ImGui::GetDrawData()->CmdListsCount > 0 ? ImGui::GetDrawData()->CmdLists[0]->CmdBuffer.Size : 0;
}
BENCHMARK(BM_FrameAfterFullScreenOfOutput)->Unit(benchmark::kMillisecond);

void BM_FrameUnchangedGrid(benchmark::State& state) {
    Fixture& f = fixture();
    f.session.terminal.feed(dense_screen(2));
    for (auto _ : state) f.frame(f.region);
}
BENCHMARK(BM_FrameUnchangedGrid)->Unit(benchmark::kMillisecond);

// 120×40 where every cell has its own colours and attributes (bold, italic,
// underlines of every style, strikethrough, overline, inverse, dim), with
// box drawing and wide characters mixed in.
std::string sgr_screen(int cols, int rows, int seed) {
    static constexpr const char* kAttrs[] = {"1", "3", "4", "4:3", "4:4", "4:5", "21", "9", "53", "7", "2", "1;3"};
    static constexpr const char* kOthers[] = {"─", "│", "┼", "█", "é", "中"};
    std::string out = "\x1b[H";
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const int k = r * cols + c + seed;
            out += fmt::format("\x1b[0;{};38;5;{};48;5;{}m", kAttrs[k % 12], k % 256, (k * 7) % 256);
            if (k % 17 == 0 && c + 2 <= cols) {
                out += kOthers[k % 6];
                if (k % 6 == 5) ++c;  // the wide one takes two cells
            } else {
                out.push_back(static_cast<char>('!' + k % 90));
            }
        }
        if (r + 1 < rows) out += "\r\n";
    }
    return out + "\x1b[0m";
}

std::string plain_screen(int cols, int rows, int seed) {
    std::string out = "\x1b[H";
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) out.push_back(static_cast<char>('!' + (r * cols + c + seed) % 90));
        if (r + 1 < rows) out += "\r\n";
    }
    return out;
}

// Runs last: it has a context of its own. Frames are built without a GL
// context, so the upload of rebuilt rows' cell texels, done while rendering,
// is not counted (a few bytes a cell against the renderer's copy of every
// vertex, which is).
void BM_DenseSgrAgainstPlainText(benchmark::State& state) {
    ImGuiContext* before = ImGui::GetCurrentContext();
    {
        Fixture f(120, 40);
        const std::string sgr[2] = {sgr_screen(120, 40, 0), sgr_screen(120, 40, 1)};
        const std::string plain[2] = {plain_screen(120, 40, 0), plain_screen(120, 40, 1)};
        // Processor time: on a busy machine the wall clock also counts other programs.
        std::clock_t sgr_changed = 0, plain_changed = 0, sgr_same = 0, plain_same = 0;
        // Vertices of an unchanged frame: what it copies, and the renderer uploads.
        int plain_vertices = 0, sgr_vertices = 0;
        auto timed = [&](std::clock_t& total) {
            const std::clock_t t0 = std::clock();
            f.frame(f.region);
            total += std::clock() - t0;
        };
        int i = 0, n = 0;
        for (auto _ : state) {
            // The frame after new output lays every row out; the next one keeps
            // the rows' vertices, and later unchanged frames copy them.
            f.session.terminal.feed(plain[i & 1]);
            timed(plain_changed);
            f.frame(f.region);
            timed(plain_same);
            plain_vertices = ImGui::GetDrawData()->TotalVtxCount;
            f.session.terminal.feed(sgr[i & 1]);
            timed(sgr_changed);
            f.frame(f.region);
            timed(sgr_same);
            sgr_vertices = ImGui::GetDrawData()->TotalVtxCount;
            ++i;
            ++n;
        }
        auto ratio = [](std::clock_t a, std::clock_t b) {
            return b > 0 ? static_cast<double>(a) / static_cast<double>(b) : 0.0;
        };
        auto micros = [&](std::clock_t d) {
            return n > 0 ? static_cast<double>(d) * 1e6 / CLOCKS_PER_SEC / n : 0.0;
        };
        state.counters["changed_sgr_over_plain"] = ratio(sgr_changed, plain_changed);
        state.counters["unchanged_sgr_over_plain"] = ratio(sgr_same, plain_same);
        // An unchanged frame against a frame after new output, both of dense text.
        state.counters["unchanged_over_changed_sgr"] = ratio(sgr_same, sgr_changed);
        state.counters["unchanged_vertices_sgr_over_plain"] =
            plain_vertices > 0 ? static_cast<double>(sgr_vertices) / plain_vertices : 0.0;
        state.counters["plain_changed_us"] = micros(plain_changed);
        state.counters["sgr_changed_us"] = micros(sgr_changed);
        state.counters["sgr_unchanged_us"] = micros(sgr_same);
        state.counters["cols"] = f.session.terminal.cols();
        state.counters["rows"] = f.session.terminal.rows();
    }
    ImGui::SetCurrentContext(before);
}
BENCHMARK(BM_DenseSgrAgainstPlainText)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
