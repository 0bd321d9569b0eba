// Parse cost of ZELN documents at the format's limits.

#include "mosaikon/parse.hpp"
#include "mosaikon/parser.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

std::vector<mosaikon::SourceLine> lines_of(const std::string& text) {
    std::vector<mosaikon::SourceLine> out;
    std::size_t start = 0;
    std::uint32_t n = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        out.push_back({text.substr(start, nl - start), ++n});
        start = nl + 1;
    }
    return out;
}

// 64 sprites of 512x512: exactly the pixel budget.
const std::string& budget_document() {
    static const std::string text = [] {
        std::string t = "mosaikon 1\nsize 512x512\n";
        std::string row;
        for (int x = 0; x < 512; ++x) row += "kKrR.gG"[x % 7];
        for (int s = 0; s < 64; ++s) {
            t += "sprite s" + std::to_string(s) + "\n";
            for (int y = 0; y < 512; ++y) t += row + "\n";
        }
        t += "anim idle\nstep s0\n";
        return t;
    }();
    return text;
}

// 400 rectangles as large as a side may be, each covering the whole canvas, half
// of them through an `on` filter: clipping keeps each to the canvas.
const std::string& worst_draw_block() {
    static const std::string text = [] {
        std::string t = "mosaikon 1\nsize 512x512\ndraw big\n";
        for (int i = 0; i < 400; ++i)
            t += "rect -" + std::to_string(i) + ",-500 4096x4096 " + (i % 2 ? "k on R" : "R") + "\n";
        t += "anim idle\nstep big\n";
        return t;
    }();
    return text;
}

void run(benchmark::State& state, const std::string& text) {
    auto lines = lines_of(text);
    for (auto _ : state) {
        mosaikon::ParseContext ctx(lines, {});
        auto doc = mosaikon::parse::parse_document(ctx);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseAtPixelBudget(benchmark::State& state) { run(state, budget_document()); }
void BM_ParseDrawBlock400Rects(benchmark::State& state) { run(state, worst_draw_block()); }

} // namespace

BENCHMARK(BM_ParseAtPixelBudget)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseDrawBlock400Rects)->Unit(benchmark::kMillisecond);
