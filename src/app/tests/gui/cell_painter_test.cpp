// The terminal grid's painting without a window: rows built from the emulator
// core's cells, glyphs placed by column, and box drawing as geometry.

#include "gl_frame.hpp"
#include "grid_rows.hpp"
#include "platform/tests/support.hpp"
#include "ui/atlas_texture.hpp"
#include "ui/box_drawing.hpp"
#include "ui/cell_layers.hpp"
#include "ui/cell_painter.hpp"
#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "views/terminal_tile/terminal_tile.hpp"
#include "ui/window_host.hpp"
#include "ui/tests/fresh_context.hpp"
#include "ui/tests/glyph_pixels.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace tallowin::app {
namespace {

// ---- box drawing -----------------------------------------------------------

bool covered(const box::Shape& s, float x, float y) {
    for (const box::Rect& r : s.rects)
        if (x + 0.5f > r.x0 && x + 0.5f < r.x1 && y + 0.5f > r.y0 && y + 0.5f < r.y1) return true;
    return false;
}

// The pixels along one edge of the cell that the shape covers, as offsets
// from the cell's left (top and bottom edges) or top (left and right edges).
std::string edge(const box::Shape& s, char side, float x, float y, float w, float h) {
    std::string out;
    const bool across = side == 't' || side == 'b';
    const int n = static_cast<int>(across ? w : h);
    for (int i = 0; i < n; ++i) {
        const float px = across ? x + static_cast<float>(i) : (side == 'l' ? x : x + w - 1);
        const float py = across ? (side == 't' ? y : y + h - 1) : y + static_cast<float>(i);
        out.push_back(covered(s, px, py) ? '#' : '.');
    }
    return out;
}

TEST(BoxDrawing, ArmsMeetTheStraightLinesAtEveryEdgeAndSize) {
    // Each character with the weights of its arms, left right up down:
    // 0 none, 1 light, 2 heavy, 3 double (from the characters' Unicode names).
    struct Case { char32_t ch; const char* arms; };
    const Case cases[] = {
        {U'─', "1100"}, {U'│', "0011"}, {U'┌', "0101"}, {U'┐', "1001"}, {U'└', "0110"}, {U'┘', "1010"},
        {U'├', "0111"}, {U'┤', "1011"}, {U'┬', "1101"}, {U'┴', "1110"}, {U'┼', "1111"}, {U'━', "2200"},
        {U'┃', "0022"}, {U'┏', "0202"}, {U'╋', "2222"}, {U'┝', "0211"}, {U'═', "3300"}, {U'║', "0033"},
        {U'╔', "0303"}, {U'╗', "3003"}, {U'╚', "0330"}, {U'╝', "3030"}, {U'╬', "3333"}, {U'╤', "3301"},
        {U'╟', "0133"}, {U'╴', "1000"}, {U'╼', "1200"},
    };
    // Straight lines of each weight give the profile every arm must match.
    const char32_t horizontal[] = {0, U'─', U'━', U'═'};
    const char32_t vertical[] = {0, U'│', U'┃', U'║'};
    struct Size { float x, y, w, h; };
    for (const Size sz : {Size{3, 5, 7, 16}, Size{10.5f, 2.25f, 10, 21}, Size{0, 0, 12, 27}, Size{4, 4, 24, 52}}) {
        // The cell on whole pixels, as the shapes are drawn.
        const float x = std::round(sz.x), y = std::round(sz.y);
        const float w = std::round(sz.x + sz.w) - x, h = std::round(sz.y + sz.h) - y;
        auto profile = [&](char32_t ch, char side) {
            return edge(box::shape(ch, sz.x, sz.y, sz.w, sz.h), side, x, y, w, h);
        };
        const std::string none_h(static_cast<std::size_t>(h), '.'), none_w(static_cast<std::size_t>(w), '.');
        for (const Case& c : cases) {
            const int l = c.arms[0] - '0', r = c.arms[1] - '0', u = c.arms[2] - '0', d = c.arms[3] - '0';
            const auto ctx = [&] {
                return "U+" + std::to_string(static_cast<unsigned>(c.ch)) + " at " + std::to_string(sz.w) + "x" +
                       std::to_string(sz.h);
            };
            EXPECT_EQ(profile(c.ch, 'l'), l ? profile(horizontal[l], 'l') : none_h) << ctx() << " left";
            EXPECT_EQ(profile(c.ch, 'r'), r ? profile(horizontal[r], 'r') : none_h) << ctx() << " right";
            EXPECT_EQ(profile(c.ch, 't'), u ? profile(vertical[u], 't') : none_w) << ctx() << " top";
            EXPECT_EQ(profile(c.ch, 'b'), d ? profile(vertical[d], 'b') : none_w) << ctx() << " bottom";
        }
        // The straight lines reach both edges with ink.
        EXPECT_NE(profile(U'─', 'l').find('#'), std::string::npos);
        EXPECT_NE(profile(U'│', 'b').find('#'), std::string::npos);
    }
}

TEST(BoxDrawing, DoubleCornersLeaveTheInsideOpen) {
    // ╔ at 10x21: the pixel just inside both lines is empty, the corner is ink.
    const box::Shape s = box::shape(U'╔', 0, 0, 10, 21);
    EXPECT_FALSE(s.rects.empty());
    float cx = 5, cy = 10;
    EXPECT_FALSE(covered(s, cx, cy)) << "the gap between the lines";
    EXPECT_TRUE(covered(s, 9, cy + 2));
    EXPECT_TRUE(covered(s, cx - 2, 20));
}

TEST(BoxDrawing, BlocksFillTheirPartOfTheCell) {
    struct Case { char32_t ch; float fx, fy; bool ink; };
    const Case cases[] = {
        {U'█', 0.05f, 0.05f, true}, {U'█', 0.95f, 0.95f, true}, {U'▀', 0.5f, 0.2f, true}, {U'▀', 0.5f, 0.8f, false},
        {U'▄', 0.5f, 0.8f, true},   {U'▄', 0.5f, 0.2f, false},  {U'▐', 0.8f, 0.5f, true}, {U'▐', 0.2f, 0.5f, false},
        {U'▌', 0.2f, 0.5f, true},   {U'▁', 0.5f, 0.97f, true},  {U'▁', 0.5f, 0.8f, false}, {U'▘', 0.2f, 0.2f, true},
        {U'▘', 0.8f, 0.8f, false},  {U'▟', 0.8f, 0.2f, true},   {U'▟', 0.2f, 0.2f, false},
    };
    for (const Case& c : cases) {
        const box::Shape s = box::shape(c.ch, 0, 0, 10, 20);
        EXPECT_EQ(covered(s, std::floor(10 * c.fx), std::floor(20 * c.fy)), c.ink)
            << static_cast<unsigned>(c.ch) << " at " << c.fx << "," << c.fy;
    }
    EXPECT_FLOAT_EQ(box::shape(U'░', 0, 0, 10, 20).rects.at(0).alpha, 0.25f);
    EXPECT_FLOAT_EQ(box::shape(U'▓', 0, 0, 10, 20).rects.at(0).alpha, 0.75f);
    // Powerline: a solid triangle from the left edge to the right one.
    const box::Shape arrow = box::shape(U'\uE0B0', 0, 0, 10, 20);
    ASSERT_EQ(arrow.fill.size(), 3u);
    EXPECT_FLOAT_EQ(arrow.fill[1].x, 10);
    EXPECT_FALSE(box::is_geometry(U'A'));
    EXPECT_TRUE(box::shape(U'A', 0, 0, 10, 20).rects.empty());
}

// ---- rows ----------------------------------------------------------------

class Gui : public ::testing::Test {
protected:
    ImGuiContext* ctx = nullptr;
    WindowHost host;
    void SetUp() override {
        ctx = ui::testing::fresh_context();
        host.gui = ctx;
        style::install(ctx);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = {2000, 1000};
        io.DeltaTime = 1.0f / 60;
    }
    void TearDown() override { ImGui::DestroyContext(ctx); }
    // Bakes the grid's faces at px.
    void bake(float px) {
        for (auto f : {fonts::Family::Monospace, fonts::Family::Bold, fonts::Family::Italic, fonts::Family::BoldItalic})
            (void)fonts::get(f, px);
        fonts::rebuild_if_needed();
    }
};

cells::Row row_of(const std::string& bytes, const TermColors& colors) {
    vt::Terminal term{vt::Config{}};
    term.feed(bytes);
    cells::Row row;
    cells::build_row(row, term.visible_row(0), 0, colors, std::nullopt);
    return row;
}

TEST_F(Gui, RowsCarryFacesColoursAndLines) {
    const TermColors c = term_colors_from(current_theme_colors());
    using K = cells::LineKind;
    struct Case {
        const char* name;
        std::string bytes;
        cells::Face face;
        Rgba color;
        std::vector<K> lines;
    };
    const Case cases[] = {
        {"plain", "A", cells::Face::Regular, c.fg, {}},
        {"bold red is bright red", "\x1b[1;31mA", cells::Face::Bold, c.palette[9], {}},
        {"bold keeps a 256 colour", "\x1b[1;38;5;1mA", cells::Face::Bold, c.palette[1], {}},
        {"italic", "\x1b[3mA", cells::Face::Italic, c.fg, {}},
        {"bold italic", "\x1b[1;3mA", cells::Face::BoldItalic, c.fg, {}},
        {"underline", "\x1b[4mA", cells::Face::Regular, c.fg, {K::Single}},
        {"double underline", "\x1b[21mA", cells::Face::Regular, c.fg, {K::Double}},
        {"curly underline", "\x1b[4:3mA", cells::Face::Regular, c.fg, {K::Curly}},
        {"dotted underline", "\x1b[4:4mA", cells::Face::Regular, c.fg, {K::Dotted}},
        {"dashed underline", "\x1b[4:5mA", cells::Face::Regular, c.fg, {K::Dashed}},
        {"strikethrough", "\x1b[9mA", cells::Face::Regular, c.fg, {K::Strike}},
        {"overline", "\x1b[53mA", cells::Face::Regular, c.fg, {K::Overline}},
        {"all three lines", "\x1b[4;9;53mA", cells::Face::Regular, c.fg, {K::Single, K::Strike, K::Overline}},
    };
    for (const Case& k : cases) {
        const cells::Row row = row_of(k.bytes, c);
        ASSERT_EQ(row.glyphs.size(), 1u) << k.name;
        EXPECT_EQ(row.glyphs[0].face, k.face) << k.name;
        EXPECT_EQ(row.glyphs[0].color, k.color) << k.name;
        std::vector<K> kinds;
        for (const auto& d : row.decorations) kinds.push_back(d.kind);
        EXPECT_EQ(kinds, k.lines) << k.name;
    }
    // Hidden text draws nothing but its background.
    const cells::Row hidden = row_of("\x1b[8;4;41mAB", c);
    EXPECT_TRUE(hidden.glyphs.empty());
    EXPECT_TRUE(hidden.decorations.empty());
    ASSERT_EQ(hidden.backgrounds.size(), 1u);
    EXPECT_EQ(hidden.backgrounds[0].col1, 2);
    // A line under a run of cells is one line, split where the colour changes.
    const cells::Row under = row_of("\x1b[4mabc\x1b[31mde", c);
    ASSERT_EQ(under.decorations.size(), 2u);
    EXPECT_EQ(under.decorations[0].col0, 0);
    EXPECT_EQ(under.decorations[0].col1, 3);
    EXPECT_EQ(under.decorations[1].col1, 5);
    // SGR 58 colours the line, not the glyph; a dim cell's line is dimmed too.
    const cells::Row coloured = row_of("\x1b[4:3;58;2;10;20;30mab\x1b[2mc\x1b[59md", c);
    ASSERT_EQ(coloured.decorations.size(), 3u);
    EXPECT_EQ(coloured.glyphs[0].color, c.fg);
    EXPECT_EQ(coloured.decorations[0].color, (Rgba{10, 20, 30, 255}));
    EXPECT_EQ(coloured.decorations[0].col1, 2);
    EXPECT_EQ(coloured.decorations[1].color, (Rgba{10, 20, 30, 180}));
    EXPECT_EQ(coloured.decorations[2].color.r, c.fg.r);
}

TEST_F(Gui, MarksComposeAndWideCharactersSpanTwoCells) {
    const TermColors c = term_colors_from(current_theme_colors());
    const cells::Row acute = row_of("e\xcc\x81x", c);  // e + U+0301
    ASSERT_EQ(acute.glyphs.size(), 2u);
    EXPECT_EQ(acute.glyphs[0].ch, U'é');
    EXPECT_TRUE(acute.glyphs[0].marks.empty());
    EXPECT_EQ(acute.glyphs[1].col, 1);
    // No precomposed character: the mark is kept to be drawn over its base.
    const cells::Row kept = row_of("q\xcc\x81", c);
    ASSERT_EQ(kept.glyphs.size(), 1u);
    EXPECT_EQ(kept.glyphs[0].marks, U"\u0301");
    const cells::Row wide = row_of("\xe4\xb8\xad" "a", c);  // 中a
    ASSERT_EQ(wide.glyphs.size(), 2u);
    EXPECT_EQ(wide.glyphs[0].cells, 2);
    EXPECT_EQ(wide.glyphs[1].col, 2);
}

// The glyph quads one painter call adds, as [x0, x1) pairs.
std::vector<std::pair<float, float>> glyph_spans(ImDrawList* dl, int from) {
    std::vector<std::pair<float, float>> out;
    for (int i = from; i + 3 < dl->VtxBuffer.Size; i += 4) out.emplace_back(dl->VtxBuffer[i].pos.x, dl->VtxBuffer[i + 2].pos.x);
    return out;
}

TEST_F(Gui, EveryGlyphSitsInItsOwnCellAtEverySize) {
    const TermColors c = term_colors_from(current_theme_colors());
    for (float px : {12.0f, 16.0f, 20.0f}) {
        bake(px);
        const cells::Metrics m = cells::measure(px);
        ImFont* font = fonts::get(fonts::Family::Monospace, px);
        ASSERT_EQ(fonts::baked_size(font), px);
        // The cell is the drawn font's own advance and line height.
        EXPECT_FLOAT_EQ(m.cell_width, font->FindGlyph('0')->AdvanceX) << px;
        EXPECT_FLOAT_EQ(m.cell_height, font->Ascent - font->Descent) << px;
        EXPECT_GE(m.cell_height, px);

        // 156 digits, one colour per run of six, then a "|" at columns 50,
        // 100 and 150 inside a same-colour run.
        std::string bytes;
        for (int i = 0; i < 156; ++i) {
            if (i % 6 == 0) bytes += "\x1b[3" + std::to_string(i / 6 % 7 + 1) + "m";
            bytes += (i == 50 || i == 100 || i == 150) ? '|' : static_cast<char>('0' + i % 10);
        }
        vt::Terminal term{vt::Config{.cols = 156, .rows = 2}};
        term.feed(bytes);
        cells::Row row;
        cells::build_row(row, term.visible_row(0), 0, c, std::nullopt);

        ImGui::NewFrame();
        ImGui::Begin("grid");
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const int from = dl->VtxBuffer.Size;
        const ImVec2 origin{4.5f, 30};
        cells::Painter(dl, px, m).glyphs(row, origin);
        const auto spans = glyph_spans(dl, from);
        ImGui::End();
        ImGui::EndFrame();

        ASSERT_EQ(spans.size(), 156u) << px;
        for (std::size_t col = 0; col < spans.size(); ++col) {
            const float left = origin.x + col * m.cell_width, right = left + m.cell_width;
            EXPECT_GE(spans[col].first, std::floor(left)) << px << " column " << col;
            EXPECT_LE(spans[col].second, std::ceil(right)) << px << " column " << col;
        }
    }
}

class FakeSession : public TileSession {
public:
    explicit FakeSession(float px) : px_(px) {}
    vt::Terminal terminal{vt::Config{}};
    TermColors palette = term_colors_from(current_theme_colors());
    TileState state;
    vt::Terminal& term() override { return terminal; }
    std::uint64_t id() const override { return 1; }
    float font_size() const override { return px_; }
    const TermColors& colors() const override { return palette; }
    TileState& tile_state() override { return state; }
    bool earlier_output_waiting() const override { return false; }
    void replay_earlier_output() override {}
    void pump_output() override {}
    void resize_backend(std::uint16_t, std::uint16_t) override {}
    void send(const TermAction&, Frame&) override {}

private:
    float px_;
};

TEST_F(Gui, TheCellIsMeasuredAgainOnceTheSizeIsBaked) {
    // 17 is not baked yet: the first frame measures the stand-in size.
    FakeSession s(17);
    size_terminal(s, 1000, 600);
    const float stand_in = s.state.cell_width;
    fonts::rebuild_if_needed();
    size_terminal(s, 1000, 600);
    ImFont* font = fonts::get(fonts::Family::Monospace, 17);
    ASSERT_EQ(fonts::baked_size(font), 17);
    EXPECT_FLOAT_EQ(s.state.cell_width, font->FindGlyph('M')->AdvanceX) << "stand-in was " << stand_in;
    EXPECT_FLOAT_EQ(s.state.cell_height, font->Ascent - font->Descent);
    // And the grid follows: as many columns as whole cells fit.
    EXPECT_EQ(s.terminal.cols(), static_cast<int>((1000 - 8) / s.state.cell_width));
}

// Paints `row` until the atlas holds what it asked for: a rebuild that
// changes nothing does not mean the workers are done, since an earlier
// test's bake may have been dropped for an atlas rebuilt since and theirs
// begun anew; so the fonts are waited for until nothing is on its way.
void paint_until_the_fonts_rest(const cells::Row& row, int px) {
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < deadline;) {
        ImGui::NewFrame();
        ImGui::Begin("grid");
        cells::Painter(ImGui::GetWindowDrawList(), float(px), cells::measure(px)).glyphs(row, {0, 0});
        ImGui::End();
        ImGui::EndFrame();
        fonts::wait_for_new_glyphs();
        if (!fonts::rebuild_if_needed() && fonts::at_rest()) return;
    }
}

TEST_F(Gui, CharactersTheFacesLackComeFromAnInstalledFont) {
    bake(16);
    ImFont* before = fonts::get(fonts::Family::Monospace, 16);
    ASSERT_EQ(before->FindGlyphNoFallback(U'中'), nullptr) << "the built-in faces have no CJK";
    const TermColors c = term_colors_from(current_theme_colors());
    const cells::Row row = row_of("\xe4\xb8\xad\xe6\x96\x87", c);  // 中文
    ImGui::NewFrame();
    ImGui::Begin("grid");
    cells::Painter(ImGui::GetWindowDrawList(), 16, cells::measure(16)).glyphs(row, {0, 0});
    ImGui::End();
    ImGui::EndFrame();
    fonts::rebuild_if_needed();
    fonts::wait_for_new_glyphs();
    ASSERT_TRUE(fonts::rebuild_if_needed()) << "asking for the characters adds them to the atlas";
    ImFont* after = fonts::get(fonts::Family::Monospace, 16);
    const ImFontGlyph* zhong = after->FindGlyphNoFallback(U'中');
    ASSERT_NE(zhong, nullptr) << "no installed font has 中 (scripts/setup installs one)";
    EXPECT_NE(after->FindGlyphNoFallback(U'文'), nullptr);
    // About twice a cell wide: it fills its two cells.
    EXPECT_GT(zhong->AdvanceX, 1.5f * cells::measure(16).cell_width);
}

TEST_F(Gui, CharactersBeyondTheBasicPlaneComeFromAnInstalledFont) {
    bake(16);
    const TermColors c = term_colors_from(current_theme_colors());
    const cells::Row row = row_of("\xf0\x9f\x91\x8d", c);  // U+1F44D
    ASSERT_EQ(row.glyphs.size(), 1u);
    EXPECT_EQ(row.glyphs[0].ch, U'\U0001F44D');
    EXPECT_EQ(row.glyphs[0].cells, 2);
    paint_until_the_fonts_rest(row, 16);
    const ImFontGlyph* thumb = fonts::get(fonts::Family::Monospace, 16)->FindGlyphNoFallback(0x1F44D);
    ASSERT_NE(thumb, nullptr) << "no installed font has U+1F44D (scripts/setup installs one)";
    EXPECT_TRUE(thumb->Visible);
}

TEST_F(Gui, EmojiAreBakedInColourCentredOnTheLine) {
    bake(16);
    const TermColors c = term_colors_from(current_theme_colors());
    const cells::Row row = row_of("\xf0\x9f\x98\x80", c);  // U+1F600
    paint_until_the_fonts_rest(row, 16);
    ImFont* font = fonts::get(fonts::Family::Monospace, 16);
    const ImFontGlyph* face = font->FindGlyphNoFallback(0x1F600);
    ASSERT_NE(face, nullptr) << "no installed font has U+1F600 (scripts/setup installs one)";
    ASSERT_TRUE(face->Colored) << "drawn from an outline font: is fonts-noto-color-emoji installed?";
    // Inside the line, and no taller than the text size.
    EXPECT_GE(face->Y0, 0);
    EXPECT_LE(face->Y1, font->Ascent - font->Descent);
    EXPECT_EQ(face->Y1 - face->Y0, 16);
    // The colour sheet holds its colours: a yellow face.
    auto yellow_share = [] {
        const ImFontGlyph* g = fonts::get(fonts::Family::Monospace, 16)->FindGlyphNoFallback(0x1F600);
        if (!g || !g->Colored) return 0.0;
        const std::vector<std::uint32_t> pixels = ui::testing::sheet_pixels_of(fonts::color_sheet(), *g);
        const auto yellow = std::ranges::count_if(pixels, [](std::uint32_t p) {
            return (p >> 24 & 255) > 200 && (p & 255) > 200 && (p >> 8 & 255) > 140 && (p >> 16 & 255) < 100;
        });
        return pixels.empty() ? 0.0 : static_cast<double>(yellow) / static_cast<double>(pixels.size());
    };
    EXPECT_GT(yellow_share(), 0.2);
    // A warm start that loads the saved atlas keeps the colours.
    platform::testing::TempDir dir;
    fonts::set_cache_folder(dir.path());
    for (const char* start : {"cold", "warm"}) {
        ImGuiContext* other = ImGui::CreateContext();
        ImGui::SetCurrentContext(other);
        style::install(other);
        bake(16);
        EXPECT_GT(yellow_share(), 0.2) << start;
        ImGui::DestroyContext(other);
        ImGui::SetCurrentContext(ctx);
    }
    fonts::set_cache_folder(std::nullopt);
    EXPECT_FALSE(std::filesystem::is_empty(dir.path() / "fonts"));
}

// What one painter call added to the draw list: vertices, and indices counted
// from the first vertex it added.
struct Added {
    std::vector<std::tuple<float, float, float, float, ImU32>> vtx;
    std::vector<unsigned> idx;
    friend bool operator==(const Added&, const Added&) = default;
};

template <class Paint>
Added added_by(ImDrawList* dl, Paint paint) {
    const int v0 = dl->VtxBuffer.Size, i0 = dl->IdxBuffer.Size;
    const unsigned base = dl->_VtxCurrentIdx;
    paint();
    Added out;
    for (int i = v0; i < dl->VtxBuffer.Size; ++i) {
        const ImDrawVert& v = dl->VtxBuffer[i];
        out.vtx.emplace_back(v.pos.x, v.pos.y, v.uv.x, v.uv.y, v.col);
    }
    for (int i = i0; i < dl->IdxBuffer.Size; ++i) out.idx.push_back(dl->IdxBuffer[i] - base);
    return out;
}

TEST_F(Gui, KeptRowsPaintWhatTheRowWouldPaint) {
    bake(16);
    const cells::Metrics m = cells::measure(16);
    const TermColors c = term_colors_from(current_theme_colors());
    cells::Row row = row_of("\x1b[41mab\x1b[0;1;4:3mcurly\x1b[0;9;53m x \x1b[4:4;58;5;2m\xe4\xb8\xad\xe2\x94\xbc", c);
    const ImVec2 at{10, 20};
    // Painted directly, then through the kept path: the frame after the
    // rebuild, the one that keeps the vertices, and one that copies them after
    // other drawing moved the draw list on.
    std::vector<Added> frames;
    for (int frame = 0; frame < 4; ++frame) {
        ImGui::NewFrame();
        ImGui::Begin("grid");
        ImDrawList* dl = ImGui::GetWindowDrawList();
        for (int i = 0; i < frame * 500; ++i) dl->AddRectFilled({0, 0}, {1, 1}, IM_COL32_WHITE);
        cells::Painter painter(dl, 16, m);
        if (frame == 0) frames.push_back(added_by(dl, [&] { painter.glyphs(row, at); }));
        else frames.push_back(added_by(dl, [&] { painter.glyphs_kept(row, at); }));
        ImGui::End();
        ImGui::EndFrame();
    }
    ASSERT_FALSE(frames[0].vtx.empty());
    EXPECT_TRUE(row.glyphs_kept);
    for (std::size_t f = 1; f < frames.size(); ++f) EXPECT_EQ(frames[f], frames[0]) << "frame " << f;
    // A rebuilt row is painted afresh.
    cells::build_row(row, vt::Terminal{vt::Config{}}.visible_row(0), 0, c, std::nullopt);
    EXPECT_FALSE(row.glyphs_kept);
}

// ---- layers --------------------------------------------------------------

TEST_F(Gui, LayersHoldEachCellsBackgroundAndLinesInTheirOwnColours) {
    const TermColors c = term_colors_from(current_theme_colors());
    using cells::Texel;
    using U = cells::UnderlineCode;
    auto texel = [](const cells::Layers& l, std::uint16_t col, Texel k) {
        return l.row_texels(0)[col * static_cast<std::size_t>(cells::kTexelsPerCell) + k];
    };
    auto kind = [&](const cells::Layers& l, std::uint16_t col) {
        return static_cast<U>(texel(l, col, cells::kLineFlags) & 0xFF);
    };
    auto bits = [&](const cells::Layers& l, std::uint16_t col) { return (texel(l, col, cells::kLineFlags) >> 8) & 0xFF; };
    auto run_start = [&](const cells::Layers& l, std::uint16_t col) { return texel(l, col, cells::kLineFlags) >> 16; };
    cells::Layers layers;
    EXPECT_TRUE(layers.resize(12, 2));
    EXPECT_FALSE(layers.resize(12, 2));
    // Three curly cells in the text colour, then two in red; a red background
    // from the fourth cell; dotted from the sixth, struck through and
    // overlined in the last one.
    layers.set_row(0, row_of("\x1b[4:3mabc\x1b[31;41mde\x1b[0;4:4mfgh\x1b[9;53mi", c));
    const ImU32 text = style::to_imgui(c.fg), red = style::to_imgui(c.palette[1]);
    for (std::uint16_t col = 0; col < 5; ++col) {
        EXPECT_EQ(kind(layers, col), U::Curly) << col;
        EXPECT_EQ(texel(layers, col, cells::kUnderline), col < 3 ? text : red) << col;
        EXPECT_EQ(texel(layers, col, cells::kBackground), col < 3 ? 0u : red) << col;
    }
    for (std::uint16_t col = 5; col < 9; ++col) {
        EXPECT_EQ(kind(layers, col), U::Dotted) << col;
        // A dotted run keeps its dots' phase from its first cell.
        EXPECT_EQ(run_start(layers, col), 5u) << col;
    }
    EXPECT_EQ(bits(layers, 7), 0u);
    EXPECT_EQ(bits(layers, 8), 3u);
    EXPECT_EQ(texel(layers, 8, cells::kStrike), text);
    EXPECT_EQ(texel(layers, 8, cells::kOverline), text);
    // Past the text nothing is drawn; a row written again forgets what it had.
    for (Texel k : {cells::kBackground, cells::kUnderline, cells::kLineFlags}) EXPECT_EQ(texel(layers, 10, k), 0u);
    layers.set_row(0, row_of("plain", c));
    for (std::uint16_t col = 0; col < 12; ++col) {
        EXPECT_EQ(texel(layers, col, cells::kBackground), 0u) << col;
        EXPECT_EQ(texel(layers, col, cells::kLineFlags), 0u) << col;
    }
    // A resize blanks the grid.
    layers.set_row(1, row_of("\x1b[41mx", c));
    EXPECT_NE(layers.row_texels(1)[cells::kBackground], 0u);
    EXPECT_TRUE(layers.resize(12, 3));
    EXPECT_EQ(layers.row_texels(1)[cells::kBackground], 0u);
    EXPECT_TRUE(layers.row_texels(3).empty());
}

// ---- the glyph pass --------------------------------------------------

// After the tests above, which expect the atlas without the characters of
// installed fonts this one adds.
class GlyphPass : public GlFrame {};

// Pixels of an emoji's yellow face.
int yellow(const std::vector<std::uint8_t>& picture) {
    int n = 0;
    for (std::size_t i = 0; i < picture.size(); i += 4)
        n += picture[i] > 200 && picture[i + 1] > 140 && picture[i + 2] < 100;
    return n;
}

// A screen of text drawn by the glyph pass has the pixels of the same text
// drawn as one quad a glyph: every face, colours, reverse and dim, accents, a
// mark over its base, box drawing, overhanging letters, at whole and
// fractional places; then wide CJK and an emoji, whose colours are on a sheet
// of their own beside the one-channel atlas, and the text again. Rows with a glyph that reaches out of its cells,
// and the rows under them, stay quads. What the pass cannot draw stays a quad beside it.
TEST_F(GlyphPass, DrawsThePixelsOfTheGlyphQuads) {
    const TermColors c = term_colors_from(current_theme_colors());
    constexpr std::uint16_t kCols = 30;
    constexpr float kPx = 16;
    std::vector<cells::Row> built_in =
        rows_of("Hi \x1b[31mred\x1b[1m bold\x1b[3m both\x1b[0;3m it\x1b[0m ~|@$gjpqy\r\n"
                "\x1b[38;2;10;200;90;44mThe quick brown fox {[0123]}\r\n"
                "\x1b[0;7mreverse\x1b[0m \x1b[2mdim\x1b[0m \x1b[8mhidden\x1b[0m \x1b[4mline\r\n"
                "\x1b[0me\xcc\x81 q\xcc\x81 \xc3\x80\xc3\x89 \xe2\x94\x8c\xe2\x94\x80\xe2\x95\xae \xe2\x96\x88\r\n"
                "\x1b[0;1;35m" + std::string(kCols, 'W'),
                kCols, 5, c);
    // Rewritten frame after frame (a stream of output), then left as it is
    // (recorded, then copied from what was kept): the pixels of one quad a
    // glyph in every frame, with at least `least` glyphs by the pass while
    // the rows are rewritten and none once they are kept.
    auto expect_quads_pixels = [&](std::vector<cells::Row>& rows, std::size_t least, int least_yellow) {
        const cells::Metrics m = cells::measure(kPx);
        const auto count = static_cast<std::uint16_t>(rows.size());
        for (const ImVec2 origin : {ImVec2{4, 3}, ImVec2{10.3f, 7.6f}}) {
            auto at = [&](std::uint16_t r) { return ImVec2{origin.x, origin.y + r * m.cell_height}; };
            cells::Layers quads_only;
            const auto quads = frame([&](ImDrawList* dl) {
                cells::Painter painter(dl, kPx, m);
                quads_only.paint_glyphs(dl, origin, m, [&](bool) {
                    bool exact = true;
                    for (std::uint16_t r = 0; r < count; ++r) exact = painter.glyphs(std::as_const(rows[r]), at(r)) && exact;
                    return exact;
                });
            });
            ASSERT_GT(lit(quads), 1000);
            EXPECT_GE(yellow(quads), least_yellow) << "the emoji in its own colours";
            cells::Layers layers;
            layers.resize(kCols, count);
            for (cells::Row& row : rows) row.glyphs_kept = false;
            for (int time = 0; time < 5; ++time) {
                const bool rewritten = time < 3;
                if (rewritten)
                    for (cells::Row& row : rows) row.fresh = true;
                std::size_t by_pass = 0;
                const auto got = frame([&](ImDrawList* dl) {
                    layers.paint_glyphs(dl, origin, m, [&](bool to_cells) {
                        EXPECT_TRUE(to_cells);
                        cells::Painter painter(dl, kPx, m, to_cells);
                        bool exact = true;
                        for (std::uint16_t r = 0; r < count; ++r) {
                            exact = painter.glyphs_kept(rows[r], at(r)) && exact;
                            layers.set_glyphs(r, rows[r].cell_glyphs);
                            by_pass += rows[r].cell_glyphs.size();
                        }
                        return exact;
                    });
                });
                if (time == 0 || !rewritten) EXPECT_EQ(by_pass, 0u) << "time " << time;
                else EXPECT_GE(by_pass, least) << "time " << time;
                EXPECT_EQ(differing(got, quads), 0) << origin.x << "," << origin.y << ", time " << time;
            }
        }
    };

    (void)frame([](ImDrawList*) {});  // the backend's objects
    ASSERT_TRUE(bake_built_in_faces({kPx}));
    {
        // One channel of coverage, unless the tests before put colour glyphs in it.
        AtlasTexture atlas;
        atlas.upload(*ImGui::GetIO().Fonts);
        expect_quads_pixels(built_in, 55, 0);
        atlas.release();
    }

    std::vector<cells::Row> wide = rows_of("\x1b[32mab\xe4\xb8\xad\x1b[1mcd\xe6\x96\x87\r\n"
                                           "\x1b[0m\xe4\xb8\xad\xe6\x96\x87 e\xcc\x81\xf0\x9f\x98\x80" "ab wide\r\n"
                                           "\x1b[36munder the emoji's row",
                                           kCols, 3, c);
    // Asking for the characters the faces lack adds them from installed fonts,
    // once the workers that look them up and rasterise them are done. A rebuild
    // that changes nothing does not mean they are: it may have dropped a bake
    // begun for an atlas since rebuilt, and begun theirs anew. So the fonts are
    // waited for until nothing is on its way, however slow the machine.
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < deadline;) {
        (void)frame([&](ImDrawList* dl) {
            for (const cells::Row& row : wide) cells::Painter(dl, kPx, cells::measure(kPx)).glyphs(row, {0, 0});
        });
        fonts::wait_for_new_glyphs();
        if (!fonts::rebuild_if_needed() && fonts::at_rest() && built_in_faces_baked({kPx})) break;
    }
    ImFont* font = fonts::get(fonts::Family::Monospace, kPx);
    ASSERT_NE(font->FindGlyphNoFallback(U'\u4e2d'), nullptr) << "no installed font has the CJK (scripts/setup installs one)";
    ASSERT_NE(font->FindGlyphNoFallback(0x1F600), nullptr) << "no installed font has the emoji";
    AtlasTexture atlas;
    atlas.upload(*ImGui::GetIO().Fonts);
    ASSERT_TRUE(atlas.single_channel());
    ASSERT_NE(atlas.sheet_id(), 0u);
    expect_quads_pixels(wide, 6, 40);
    expect_quads_pixels(built_in, 55, 0);
    atlas.release();
}

} // namespace
} // namespace tallowin::app
