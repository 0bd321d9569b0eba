// Composing the frame sheet of an animation, against libpng encoding the
// finished sheet alone (the yardstick), so the difference is the composition.
// Also the preview picture of a drawing.

#include "mosaikon/llm/forge/animate/watch.hpp"
#include "mosaikon/llm/forge/draw_pass.hpp"
#include "mosaikon/render.hpp"
#include "mosaikon/reply.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Writes a document as text and parses it: one square sprite as large as the canvas, stepped once
// per frame.
mosaikon::ZelnDocument walking(int size, int frames) {
    std::string t = "mosaikon 1\nsize " + std::to_string(size) + "x" + std::to_string(size) + "\npalette aurora\n\n";
    t += "sprite body " + std::to_string(size) + "x" + std::to_string(size) + "\n";
    for (int y = 0; y < size; ++y) {
        std::string row;
        for (int x = 0; x < size; ++x) {
            // x == 2 alone would run the outline out to the canvas border, so the row expression
            // below drops whatever lies in the two-pixel margin. With size 32 the outline sits at
            // 2 and 29 and the checkered fill spans 3 to 28; pixel (2,0) counts as edge here, yet
            // comes out as '.'.
            bool edge = x == 2 || y == 2 || x == size - 3 || y == size - 3;
            bool inside = x > 2 && y > 2 && x < size - 3 && y < size - 3;
            row += edge && !(x < 2 || y < 2 || x > size - 3 || y > size - 3) ? 'k' : inside ? "gG"[(x + y) % 2] : '.';
        }
        t += row + "\n";
    }
    t += "\nanim idle loop\n";
    // The y offset cycles 0, -1, -2, never more than the blank margin, so the outline stays on the
    // canvas in every frame.
    for (int i = 0; i < frames; ++i) t += "step body@0," + std::to_string(-(i % 3)) + " 100ms\n";
    return mosaikon::zeln::parse_reply(t).document;
}

void BM_FrameSheet(benchmark::State& state) {
    const auto doc = walking(32, 20);
    for (auto _ : state) benchmark::DoNotOptimize(mosaikon::forge::animate::frame_sheet(doc));
}
BENCHMARK(BM_FrameSheet);

void BM_FrameSheetYardstickPngOnly(benchmark::State& state) {
    // Has to be the same drawing as in BM_FrameSheet, or the two times can't be compared. The
    // sheet is composed and decoded back to pixels before the loop, which leaves only the encoding
    // timed.
    const auto sheet = mosaikon::forge::animate::frame_sheet(walking(32, 20));
    const auto image = mosaikon::render::decode_png(sheet->png);
    for (auto _ : state) benchmark::DoNotOptimize(mosaikon::render::encode_png(*image));
}
BENCHMARK(BM_FrameSheetYardstickPngOnly);

void BM_PreviewPng24(benchmark::State& state) {
    const auto doc = walking(24, 4);
    for (auto _ : state) benchmark::DoNotOptimize(mosaikon::forge::preview_png(doc));
}
BENCHMARK(BM_PreviewPng24);

} // namespace
