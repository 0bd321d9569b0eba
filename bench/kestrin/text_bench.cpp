// Kestrin canvas text against FreeType doing the glyph work in the same
// process: an 80-column line drawn at 14 px with a warm glyph cache against
// loading and rendering the same glyphs, and measuring 1 KiB of ASCII against
// looking up and reading the same advances. Each line ends with ours / yardstick;
// the aim is that a cached line costs a small fraction of rendering its glyphs.

#include "../support/ratio.hpp"
#include "kestrin-runtime/canvas/canvas.hpp"
#include "kestrin-runtime/canvas/text.hpp"

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <string>

namespace {

using kestrin_runtime::Canvas;

const std::string kLine = "The quick brown fox jumps over the lazy dog; 0123456789 (AV To Ty) kestrins!!";

std::string ascii_kib() {
    std::string s;
    while (s.size() < 1024)
        s += kLine;
    s.resize(1024);
    return s;
}

void canvas_line(benchmark::State& state) {
    Canvas c(720, 40);
    c.set_fill(255, 255, 255, 1);
    c.set_font_size(14);
    c.fill_text(kLine, 2, 24); // warms the cache
    for (auto _ : state) {
        c.fill_text(kLine, 2, 24);
        benchmark::DoNotOptimize(c.pixels().data());
    }
}

struct FreeTypeFace {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    FreeTypeFace() {
        FT_Init_FreeType(&lib);
        FT_New_Face(lib, KESTRIN_FONT_DIR "/DejaVuSans-ExtraLight.ttf", 0, &face);
        FT_Set_Pixel_Sizes(face, 0, 14);
    }
    ~FreeTypeFace() {
        FT_Done_Face(face);
        FT_Done_FreeType(lib);
    }
    FreeTypeFace(const FreeTypeFace&) = delete;
    FreeTypeFace& operator=(const FreeTypeFace&) = delete;
};

void freetype_line(benchmark::State& state) {
    FreeTypeFace ft;
    for (auto _ : state) {
        for (const char ch : kLine) {
            FT_Load_Glyph(ft.face, FT_Get_Char_Index(ft.face, static_cast<unsigned char>(ch)), FT_LOAD_NO_HINTING);
            FT_Render_Glyph(ft.face->glyph, FT_RENDER_MODE_NORMAL);
            benchmark::DoNotOptimize(ft.face->glyph->bitmap.buffer);
        }
    }
}

void canvas_measure(benchmark::State& state) {
    const std::string text = ascii_kib();
    const auto& fonts = kestrin_runtime::FontSet::get();
    for (auto _ : state)
        benchmark::DoNotOptimize(kestrin_runtime::text_width(fonts, text, 14));
}

void freetype_measure(benchmark::State& state) {
    FreeTypeFace ft;
    const std::string text = ascii_kib();
    for (auto _ : state) {
        FT_Fixed sum = 0;
        for (const char ch : text) {
            FT_Fixed advance = 0;
            FT_Get_Advance(ft.face, FT_Get_Char_Index(ft.face, static_cast<unsigned char>(ch)), FT_LOAD_NO_SCALE,
                           &advance);
            sum += advance;
        }
        benchmark::DoNotOptimize(sum);
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("canvas/fill_text_80_cols_14px", canvas_line)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("freetype/load_render_80_glyphs_14px", freetype_line)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("canvas/measure_text_1KiB", canvas_measure)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("freetype/char_index_advance_1KiB", freetype_measure)->Unit(benchmark::kMicrosecond);
    return bench_support::run_with_ratios(
        argc, argv,
        {{"canvas/fill_text_80_cols_14px", "freetype/load_render_80_glyphs_14px", 0.5},
         {"canvas/measure_text_1KiB", "freetype/char_index_advance_1KiB", 1.0}});
}
