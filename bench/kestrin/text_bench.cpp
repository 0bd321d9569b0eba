// Kestrin canvas text against FreeType doing the glyph work in the same
// process: an 80-column line drawn at 14 px with a warm glyph cache against
// loading and rendering the same glyphs, and measuring 1 KiB of ASCII against
// looking up and reading the same advances; the same for a line of Chinese
// with emoji drawn from installed fonts, against rendering its Chinese glyphs
// from the installed face. Each line ends with ours / yardstick; the aim is
// that a cached line costs a small fraction of rendering its glyphs. A colour
// emoji is blended in four channels, so the Chinese line aims at three
// quarters; measuring it looks each character up in the four built-in faces
// before the installed one, so it aims at three times one face's look-ups.

#include "../support/ratio.hpp"
#include "kestrin-runtime/canvas/canvas.hpp"
#include "kestrin-runtime/canvas/fallback_faces.hpp"
#include "kestrin-runtime/canvas/text.hpp"

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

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
    explicit FreeTypeFace(const char* path = KESTRIN_FONT_DIR "/DejaVuSans-ExtraLight.ttf") {
        FT_Init_FreeType(&lib);
        FT_New_Face(lib, path, 0, &face);
        FT_Set_Pixel_Sizes(face, 0, 14);
    }
    ~FreeTypeFace() {
        FT_Done_Face(face);
        FT_Done_FreeType(lib);
    }
    FreeTypeFace(const FreeTypeFace&) = delete;
    FreeTypeFace& operator=(const FreeTypeFace&) = delete;
};

FT_ULong code_of(char ch) { return static_cast<unsigned char>(ch); }
FT_ULong code_of(char32_t ch) { return ch; }

// What FreeType does for each character of a line: find, load and render its glyph.
template <typename Chars> void render_each(FT_Face face, const Chars& chars) {
    for (const auto ch : chars) {
        FT_Load_Glyph(face, FT_Get_Char_Index(face, code_of(ch)), FT_LOAD_NO_HINTING);
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
        benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
    }
}

// ... and to measure it: find each glyph and read its advance.
template <typename Chars> FT_Fixed advances_of(FT_Face face, const Chars& chars) {
    FT_Fixed sum = 0;
    for (const auto ch : chars) {
        FT_Fixed advance = 0;
        FT_Get_Advance(face, FT_Get_Char_Index(face, code_of(ch)), FT_LOAD_NO_SCALE, &advance);
        sum += advance;
    }
    return sum;
}

void freetype_line(benchmark::State& state) {
    FreeTypeFace ft;
    for (auto _ : state) render_each(ft.face, kLine);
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
    for (auto _ : state) benchmark::DoNotOptimize(advances_of(ft.face, text));
}

// 40 Chinese characters, then a crab and a joined family.
const std::string kCjkLine =
    "中文的字在这里画出来一二三四五六七八"
    "九十天地人和山水日月风云东西南北春夏"
    "秋冬大小 🦀 👩‍👩‍👧‍👦";

std::shared_ptr<const std::vector<std::byte>> read_font(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto out = std::make_shared<std::vector<std::byte>>(bytes.size());
    std::memcpy(out->data(), bytes.data(), bytes.size());
    return out;
}

class InstalledFonts final : public kestrin_runtime::FontFinder {
  public:
    std::optional<kestrin_runtime::InstalledFont> colour_font_for(char32_t) override { return {{*colour, 0, colour}}; }
    std::optional<kestrin_runtime::InstalledFont> font_for(char32_t) override { return {{*cjk, 0, cjk}}; }
    std::shared_ptr<const std::vector<std::byte>> cjk = read_font(KESTRIN_CJK_FONT);
    std::shared_ptr<const std::vector<std::byte>> colour = read_font(KESTRIN_COLOUR_FONT);
};

std::shared_ptr<kestrin_runtime::FallbackFaces> installed() {
    static const auto faces = std::make_shared<kestrin_runtime::FallbackFaces>(std::make_shared<InstalledFonts>());
    return faces;
}

void canvas_cjk_line(benchmark::State& state) {
    Canvas c(720, 40);
    c.set_fill(255, 255, 255, 1);
    c.set_font_size(14);
    c.set_installed_faces(installed());
    c.fill_text(kCjkLine, 2, 24); // warms the cache
    for (auto _ : state) {
        c.fill_text(kCjkLine, 2, 24);
        benchmark::DoNotOptimize(c.pixels().data());
    }
}

std::u32string cjk_chars() {
    std::u32string out;
    for (std::size_t i = 0; i < kCjkLine.size();) {
        const auto lead = static_cast<unsigned char>(kCjkLine[i]);
        if (lead != 0xE4 && lead != 0xE5 && lead != 0xE6 && lead != 0xE7 && lead != 0xE8 && lead != 0xE9) break;
        out.push_back(((lead & 0x0F) << 12) | ((kCjkLine[i + 1] & 0x3F) << 6) | (kCjkLine[i + 2] & 0x3F));
        i += 3;
    }
    return out;
}


void freetype_cjk_line(benchmark::State& state) {
    FreeTypeFace ft(KESTRIN_CJK_FONT);
    const std::u32string chars = cjk_chars();
    for (auto _ : state) render_each(ft.face, chars);
}

void canvas_measure_cjk(benchmark::State& state) {
    const auto faces = installed();
    const auto& fonts = kestrin_runtime::FontSet::get();
    (void)kestrin_runtime::text_width(fonts, kCjkLine, 14, faces.get()); // looks every character up once
    for (auto _ : state)
        benchmark::DoNotOptimize(kestrin_runtime::text_width(fonts, kCjkLine, 14, faces.get()));
}

void freetype_measure_cjk(benchmark::State& state) {
    FreeTypeFace ft(KESTRIN_CJK_FONT);
    const std::u32string chars = cjk_chars();
    for (auto _ : state) benchmark::DoNotOptimize(advances_of(ft.face, chars));
}

} // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("canvas/fill_text_80_cols_14px", canvas_line)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("freetype/load_render_80_glyphs_14px", freetype_line)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("canvas/measure_text_1KiB", canvas_measure)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("freetype/char_index_advance_1KiB", freetype_measure)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("canvas/fill_text_cjk_emoji_installed_14px", canvas_cjk_line)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("freetype/load_render_40_cjk_glyphs_14px", freetype_cjk_line)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("canvas/measure_text_cjk_emoji_installed", canvas_measure_cjk)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("freetype/char_index_advance_40_cjk", freetype_measure_cjk)
        ->Unit(benchmark::kMicrosecond);
    return bench_support::run_with_ratios(
        argc, argv,
        {{"canvas/fill_text_80_cols_14px", "freetype/load_render_80_glyphs_14px", 0.5},
         {"canvas/measure_text_1KiB", "freetype/char_index_advance_1KiB", 1.0},
         {"canvas/fill_text_cjk_emoji_installed_14px", "freetype/load_render_40_cjk_glyphs_14px", 0.75},
         {"canvas/measure_text_cjk_emoji_installed", "freetype/char_index_advance_40_cjk", 3.0}});
}
