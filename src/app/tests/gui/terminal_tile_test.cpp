#include "views/terminal_tile/terminal_tile.hpp"

#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "ui/window.hpp"
#include "ui/window_host.hpp"
#include "ui/tests/fresh_context.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

namespace tallowin::app {
namespace {

TermColors obrix() { return term_colors_from(current_theme_colors()); }

TEST(CellColors, IndexedNamedAndFlags) {
    const TermColors c = obrix();
    const std::pair<int, Rgba> indexed[] = {{16, {0, 0, 0, 255}},       {21, {0, 0, 255, 255}},
                                            {196, {255, 0, 0, 255}},    {231, {255, 255, 255, 255}},
                                            {59, {95, 95, 95, 255}},    {232, {8, 8, 8, 255}},
                                            {244, {128, 128, 128, 255}}, {255, {238, 238, 238, 255}},
                                            {9, c.palette[9]}};
    for (auto [i, want] : indexed) EXPECT_EQ(indexed_color(c, static_cast<std::uint8_t>(i)), want) << i;

    vt::Cell cell;
    EXPECT_EQ(cell_colors(c, cell), std::make_pair(c.fg, c.bg));
    cell.flags = vt::flag::kInverse;
    EXPECT_EQ(cell_colors(c, cell), std::make_pair(c.bg, c.fg));
    cell.flags = vt::flag::kDim;
    cell.fg = vt::Color::rgb(200, 100, 0);
    EXPECT_EQ(cell_colors(c, cell).first, (Rgba{200, 100, 0, 180}));
    // Premultiplied that is (141, 71, 0, 180).
    EXPECT_EQ(style::scaled(style::Premul{200, 100, 0, 255}, 180.0f / 255.0f), (style::Premul{141, 71, 0, 180}));
    cell.flags = vt::flag::kDim | vt::flag::kInverse;
    cell.fg = vt::Color::named(vt::NamedColor::Red);
    cell.bg = vt::Color::named(vt::NamedColor::Blue);
    EXPECT_EQ(cell_colors(c, cell), std::make_pair(Rgba{c.palette[4].r, c.palette[4].g, c.palette[4].b, 180}, c.palette[1]));
    EXPECT_EQ(named_color(c, vt::NamedColor::DimRed), c.palette[1]);
    EXPECT_EQ(named_color(c, vt::NamedColor::Cursor), c.cursor);
    EXPECT_EQ(named_color(c, vt::NamedColor::BrightForeground), c.fg);
}

TEST(TerminalTile, GridSizing) {
    struct Case { float w, h, reserved; GridSize want; };
    const Case cases[] = {
        {8 + 80 * 7.0f, 8 + 24 * 14.0f, 0, {80, 24}},
        {8 + 80 * 7.0f + 6.9f, 8 + 24 * 14.0f + 13.9f, 0, {80, 24}},  // less than a cell: nothing changes
        {50, 20, 0, {6, 1}},                                           // a narrow tile: the cells it shows
        {8 + 16.5f * 7, 8 + 36 * 14.0f, 0, {16, 36}},                  // half a cell is not drawn
        {10, 10, 0, {2, 1}},                                           // the least grid
        {8 + 80 * 7.0f, 8 + 24 * 14.0f, 14, {80, 23}},                 // a console loses a row
    };
    for (const Case& c : cases) EXPECT_EQ(tile_grid_size(c.w, c.h, c.reserved, 7, 14), c.want) << c.w << "x" << c.h;
}

// A grid larger than its tile (the least grid in a sliver of a tile) moves
// back only as far as the cursor's cell needs.
TEST(TerminalTile, GridShiftKeepsTheCursorInView) {
    struct Case { float shown, grid, cursor_end, want; };
    const Case cases[] = {
        {100, 80, 80, 0},   // the grid fits
        {10, 14, 7, 0},     // the cursor's cell is in view
        {10, 14, 14, 4},    // the last cell's end at the tile's
        {10, 14, 20, 4},    // never past the grid's end
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(grid_shift(c.shown, c.grid, c.cursor_end), c.want) << c.shown << " " << c.cursor_end;
}

TEST(TerminalTile, GridPointOfPointer) {
    // 10-point cells, 80 columns, 24 rows, scrolled back 5 lines.
    EXPECT_EQ(grid_point(-3, -4, 10, 20, 80, 24, 5), (vt::Point{-5, 0, vt::Side::Left}));
    EXPECT_EQ(grid_point(14, 25, 10, 20, 80, 24, 0), (vt::Point{1, 1, vt::Side::Left}));
    EXPECT_EQ(grid_point(15, 25, 10, 20, 80, 24, 0), (vt::Point{1, 1, vt::Side::Right}));
    EXPECT_EQ(grid_point(900, 9000, 10, 20, 80, 24, 2), (vt::Point{21, 79, vt::Side::Right}));
}

TEST(TerminalTile, WheelLines) {
    EXPECT_EQ(wheel_lines(0.5f, 10), 0);
    EXPECT_EQ(wheel_lines(14, 10), 1);
    EXPECT_EQ(wheel_lines(15, 10), 2);
    EXPECT_EQ(wheel_lines(-15, 10), -2);
}

TEST(TerminalTile, ConsoleStatusText) {
    const float cw = 10;
    EXPECT_EQ(console_status_text({pty::LinkState::Ok, "   "}, std::nullopt, 1000, cw), "⌁ machine · ok");
    EXPECT_EQ(console_status_text({pty::LinkState::Paused, "line\tone\n"}, "box", 1000, cw), "⌁ box · paused — line one");
    // "⌁ box · busy" has 12 characters: a limit of 11 keeps 10 and "…".
    EXPECT_EQ(console_status_text({pty::LinkState::Busy, {}}, "box", 8 + 11 * cw, cw), "⌁ box · bu…");
    EXPECT_EQ(console_status_text({pty::LinkState::Busy, {}}, "box", 8 + 12 * cw, cw), "⌁ box · busy");
    EXPECT_EQ(console_status_text({pty::LinkState::Busy, {}}, "box", 8 + cw - 1, cw), "");
}

// A terminal with nothing behind it: records what the tile sends and resizes.
class FakeSession : public TileSession {
public:
    vt::Terminal terminal{vt::Config{}};
    TermColors palette = obrix();
    TileState state;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> resizes;
    int pumps = 0;
    vt::Terminal& term() override { return terminal; }
    std::uint64_t id() const override { return 1; }
    float font_size() const override { return 14; }
    const TermColors& colors() const override { return palette; }
    TileState& tile_state() override { return state; }
    bool earlier_output_waiting() const override { return false; }
    void replay_earlier_output() override {}
    void pump_output() override { ++pumps; }
    void resize_backend(std::uint16_t rows, std::uint16_t cols) override { resizes.emplace_back(rows, cols); }
    void send(const TermAction&, Frame&) override {}
};

TEST(TerminalTile, ResizesOnlyWhenTheCellCountChanges) {
    ImGuiContext* ctx = ui::testing::fresh_context();
    style::install(ctx);
    FakeSession s;
    size_terminal(s, 800, 600);  // learns the cell size
    const float cw = s.state.cell_width, ch = s.state.cell_height;
    ASSERT_GT(cw, 0);
    const float w = 8 + 90 * cw + 0.01f, h = 8 + 30 * ch + 0.01f;
    const GridSize first = size_terminal(s, w, h);
    EXPECT_EQ(first, (GridSize{90, 30}));
    EXPECT_EQ(s.terminal.cols(), 90);
    EXPECT_EQ(s.terminal.rows(), 30);
    const std::size_t resized = s.resizes.size();
    size_terminal(s, w + cw * 0.9f, h + ch * 0.9f);  // less than a cell
    EXPECT_EQ(s.resizes.size(), resized);
    size_terminal(s, w + cw, h);
    ASSERT_EQ(s.resizes.size(), resized + 1);
    EXPECT_EQ(s.resizes.back(), std::make_pair(std::uint16_t{30}, std::uint16_t{91}));
    EXPECT_EQ(s.pumps, 4);
    ImGui::DestroyContext(ctx);
}

// The tile beside the one typed into: a frame that shows a key leaves its new
// output for a later frame, so that the frame costs little; the tile typed
// into, and any frame not for input, show it, and so does every fifth frame.
TEST(TerminalTile, OutputBesideTheTypedTileWaitsForAFrameNotForInput) {
    ImGuiContext* ctx = ui::testing::fresh_context();
    style::install(ctx);
    ui::testing::headless_display(800, 600);
    WindowHost host;
    host.gui = ctx;
    Frame frame(host);
    FakeSession s;
    const auto draw = [&](bool for_input, bool focused) {
        host.for_input = for_input;
        ui::testing::bake_fonts(fonts::rebuild_if_needed);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({800, 600});
        ImGui::Begin("deck");
        (void)terminal_tile_ui(s, frame, focused, true);
        ImGui::End();
        ImGui::Render();
    };
    const auto row_text = [&](std::size_t r) {
        std::u32string text;
        if (r < s.state.rows.size())
            for (const auto& g : s.state.rows[r].glyphs) text += g.ch;
        return text;
    };
    draw(false, false); // takes the tile's size
    s.terminal.feed("first");
    draw(false, false);
    ASSERT_EQ(row_text(0), U"first");

    s.terminal.feed("\r\nsecond");
    draw(true, false);
    EXPECT_EQ(row_text(1), U"") << "a frame for a key in another tile read this one's output";
    draw(false, false);
    EXPECT_EQ(row_text(1), U"second") << "a frame not for input left the output waiting";

    s.terminal.feed("\r\nthird");
    draw(true, true);
    EXPECT_EQ(row_text(2), U"third") << "the tile typed into did not show its output";

    s.terminal.feed("\r\nfourth");
    int frames = 0;
    while (row_text(3).empty() && frames < 10) {
        draw(true, false);
        ++frames;
    }
    EXPECT_EQ(frames, 5) << "frames for input in a row held the output back";
    ImGui::DestroyContext(ctx);
}

} // namespace
} // namespace tallowin::app

