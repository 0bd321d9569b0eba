// The grid's background and line passes drawn by real OpenGL and read back.

#include "gl_frame.hpp"
#include "grid_rows.hpp"
#include "ui/atlas_texture.hpp"
#include "ui/cell_layers.hpp"
#include "ui/fonts.hpp"
#include "ui/gl_programs.hpp"
#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "views/terminal_tile/tile_state.hpp"

#include "vt/terminal.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace tallowin::app {
namespace {

// Cells of a fractional size at a fractional place, as the font makes them.
const cells::Metrics kMetrics{9.6f, 21.13f, 16.7f};
const ImVec2 kOrigin{10.3f, 7.6f};

TEST_F(GlFrame, BackgroundsCoverExactlyThePixelsOfTheirCells) {
    const TermColors c = term_colors_from(current_theme_colors());
    const auto rows = rows_of("\x1b[41mab\x1b[42mc\x1b[0m d\x1b[48;2;10;200;90;7mef\x1b[0m\r\n"
                              "\x1b[44m        \x1b[0m  \x1b[45mx\r\n\x1b[46;4mw\x1b[43;9mz",
                              30, 4, c);
    cells::Layers layers;
    layers.resize(30, 4);
    for (std::uint16_t r = 0; r < 4; ++r) layers.set_row(r, rows[r]);
    struct Case {
        ImVec2 origin;
        cells::Metrics metrics;
    };
    // Fractional places and sizes; the last two put cell edges right on pixel
    // centres (x = 29.5; every row edge), where the rasteriser's rule decides.
    const Case cases[] = {{{10, 8}, {9.6f, 21.13f, 16.7f}},
                          {{10.3f, 7.6f}, {9.6f, 21.13f, 16.7f}},
                          {{10.5f, 0.5f}, {7.0f, 21.0f, 16.0f}}};
    for (const Case& k : cases) {
        const auto pass = frame([&](ImDrawList* dl) { layers.paint_backgrounds(dl, k.origin, 16, k.metrics); });
        // The same as one rectangle per run, which is how they were drawn before.
        const auto quads = frame([&](ImDrawList* dl) {
            for (std::size_t r = 0; r < rows.size(); ++r) {
                const float y = k.origin.y + static_cast<float>(r) * k.metrics.cell_height;
                for (const cells::Background& b : rows[r].backgrounds)
                    dl->AddRectFilled({k.origin.x + b.col0 * k.metrics.cell_width, y},
                                      {k.origin.x + b.col1 * k.metrics.cell_width, y + k.metrics.cell_height},
                                      style::to_imgui(b.color));
            }
        });
        EXPECT_GT(lit(quads), 8 * 7 * 21);
        EXPECT_EQ(differing(pass, quads), 0) << k.origin.x << "," << k.origin.y;
    }
}

// Runs of rows apart, each over a few columns, draw as quads of their own;
// a pixel at a band's edge belongs to the cell the rasteriser gives it.
TEST_F(GlFrame, BandsOfRowsApartCoverExactlyTheirCells) {
    const TermColors c = term_colors_from(current_theme_colors());
    const auto rows = rows_of("\x1b[41mab\x1b[0m\r\n\r\n     \x1b[42mcde\x1b[0m\r\n"
                              "   \x1b[43mf\x1b[0m     \x1b[44mg\r\n\x1b[0m\r\n\x1b[45m" +
                                  std::string(30, ' '),
                              30, 6, c);
    cells::Layers layers;
    layers.resize(30, 6);
    for (std::uint16_t r = 0; r < 6; ++r) layers.set_row(r, rows[r]);
    for (const ImVec2 origin : {ImVec2{10.3f, 7.6f}, ImVec2{10.5f, 0.5f}}) {
        const cells::Metrics m = origin.x == 10.5f ? cells::Metrics{7.0f, 21.0f, 16.0f} : kMetrics;
        const auto pass = frame([&](ImDrawList* dl) { layers.paint_backgrounds(dl, origin, 16, m); });
        const auto quads = frame([&](ImDrawList* dl) {
            for (std::size_t r = 0; r < rows.size(); ++r) {
                const float y = origin.y + static_cast<float>(r) * m.cell_height;
                for (const cells::Background& b : rows[r].backgrounds)
                    dl->AddRectFilled({origin.x + b.col0 * m.cell_width, y},
                                      {origin.x + b.col1 * m.cell_width, y + m.cell_height}, style::to_imgui(b.color));
            }
        });
        EXPECT_GT(lit(quads), 30 * 7 * 21);
        EXPECT_EQ(differing(pass, quads), 0) << origin.x << "," << origin.y;
    }
}

TEST_F(GlFrame, APassWithNothingToDrawAddsNothing) {
    const TermColors c = term_colors_from(current_theme_colors());
    const auto rows = rows_of("plain text\r\nand more", 12, 2, c);
    cells::Layers layers;
    layers.resize(12, 2);
    for (std::uint16_t r = 0; r < 2; ++r) layers.set_row(r, rows[r]);
    auto callbacks = [&] {
        int n = 0;
        frame([&](ImDrawList* dl) {
            layers.paint_backgrounds(dl, kOrigin, 16, kMetrics);
            layers.paint_lines(dl, kOrigin, 16, kMetrics);
            for (const ImDrawCmd& cmd : dl->CmdBuffer) n += cmd.UserCallback != nullptr;
        });
        return n;
    };
    EXPECT_EQ(callbacks(), 0);
    // An underline in one row wakes the line pass alone.
    layers.set_row(1, rows_of("\x1b[4mline", 12, 1, c)[0]);
    EXPECT_EQ(callbacks(), 2);  // the pass and the reset of ImGui's own state
}

TEST_F(GlFrame, ARewrittenRowIsUploadedAndTheOthersStay) {
    const TermColors c = term_colors_from(current_theme_colors());
    const auto before = rows_of("\x1b[41;4mone\r\n\x1b[0;42;9mtwo\r\n\x1b[0;43;53mthree\r\n\x1b[0;44;4:3mfour", 12, 4, c);
    auto after = before;
    after[2] = rows_of("\x1b[45;21mnew\x1b[0;4:4m dots \x1b[4:5mdash", 12, 1, c)[0];
    auto paint_all = [&](cells::Layers& l, ImDrawList* dl) {
        l.paint_backgrounds(dl, kOrigin, 16, kMetrics);
        l.paint_lines(dl, kOrigin, 16, kMetrics);
    };
    cells::Layers kept;
    kept.resize(12, 4);
    for (std::uint16_t r = 0; r < 4; ++r) kept.set_row(r, before[r]);
    const auto first = frame([&](ImDrawList* dl) { paint_all(kept, dl); });
    // Nothing rewritten: the same picture.
    EXPECT_EQ(differing(frame([&](ImDrawList* dl) { paint_all(kept, dl); }), first), 0);
    kept.set_row(2, after[2]);
    const auto changed = frame([&](ImDrawList* dl) { paint_all(kept, dl); });
    EXPECT_GT(differing(changed, first), 0);
    // As a grid written afresh with the new row draws it.
    cells::Layers fresh;
    fresh.resize(12, 4);
    for (std::uint16_t r = 0; r < 4; ++r) fresh.set_row(r, after[r]);
    EXPECT_EQ(differing(changed, frame([&](ImDrawList* dl) { paint_all(fresh, dl); })), 0);
}

// A row written again with only its glyphs changed (a key's echo) leaves the
// passes' signatures alone, so the frame's damage is the glyphs, not the grid.
TEST_F(GlFrame, OnlyARowsNewColoursChangeThePassesSignatures) {
    const TermColors c = term_colors_from(current_theme_colors());
    const auto row = [&](const char* bytes) { return rows_of(bytes, 12, 1, c)[0]; };
    cells::Layers layers;
    layers.resize(12, 2);
    layers.set_row(0, row("\x1b[41;4mab"));
    layers.set_row(1, row("\x1b[42mprompt"));
    const auto signatures = [&] {
        std::vector<std::uint64_t> out;
        frame([&](ImDrawList* dl) {
            layers.paint_backgrounds(dl, kOrigin, 16, kMetrics);
            layers.paint_lines(dl, kOrigin, 16, kMetrics);
            for (const ImDrawCmd& cmd : dl->CmdBuffer)
                if (const auto signature = cells::command_signature(cmd)) out.push_back(*signature);
        });
        return out;
    };
    const auto first = signatures();
    ASSERT_EQ(first.size(), 2u);
    layers.set_row(0, row("\x1b[41;4mab\x1b[0mc"));
    EXPECT_EQ(signatures(), first) << "a letter typed in the default colours";
    layers.set_row(0, row("\x1b[41;4mab\x1b[0;43mc"));
    const auto coloured = signatures();
    EXPECT_NE(coloured[0], first[0]) << "a new background";
    layers.set_row(0, row("\x1b[41;4mab\x1b[0;4mc"));
    EXPECT_NE(signatures()[1], coloured[1]) << "a new underline";
}

// Underlined in pure red (SGR 58) under the second and third cells only: the
// line is one row of red below the baseline across those cells, nothing else.
void expect_red_underline_under_bc(const std::vector<std::uint8_t>& got) {
    // Read back bottom-up: the picture's row y is the buffer's row kHeight - 1 - y.
    auto red_at = [&](int x, int y) {
        const std::size_t i = (static_cast<std::size_t>(kHeight - 1 - y) * kWidth + x) * 4;
        return got[i] == 255 && got[i + 1] == 0 && got[i + 2] == 0;
    };
    int red_rows = 0;
    for (int y = 0; y < 20; ++y) {
        if (!red_at(15, y)) continue;
        ++red_rows;
        EXPECT_GT(y, 15) << "the underline sits below the baseline";
        for (int x = 10; x < 30; ++x) EXPECT_TRUE(red_at(x, y)) << x << "," << y;
        EXPECT_FALSE(red_at(9, y));
        EXPECT_FALSE(red_at(30, y));
    }
    EXPECT_EQ(red_rows, 1);
    EXPECT_EQ(lit(got), 20);
}

cells::Layers underlined_bc() {
    const TermColors c = term_colors_from(current_theme_colors());
    const auto rows = rows_of("a\x1b[4;58;2;255;0;0mbc\x1b[0md", 8, 1, c);
    cells::Layers layers;
    layers.resize(8, 1);
    layers.set_row(0, rows[0]);
    return layers;
}

TEST_F(GlFrame, LinesAreDrawnInTheirOwnColoursUnderTheirCells) {
    cells::Layers layers = underlined_bc();
    expect_red_underline_under_bc(frame([&](ImDrawList* dl) { layers.paint_lines(dl, {0, 0}, 16, {10, 20, 15}); }));
}

// A start whose line program was kept by an earlier one links it only when
// lines are first drawn; they are drawn as from a program compiled there.
TEST_F(GlFrame, LinesFromAKeptProgramAreDrawnWhenFirstNeeded) {
    const testing_support::TempDir cache("cell-programs");
    gl_programs::set_cache_folder(cache.path());
    {
        cells::Shader first_start = cells::Shader::current();
        ASSERT_TRUE(first_start.prepare());
        EXPECT_FALSE(first_start.from_kept_binary());
        first_start.reset();
        gl_programs::finish_keeping();
    }
    const std::size_t kept = std::distance(std::filesystem::directory_iterator(cache / "gl"), {});
    EXPECT_EQ(kept, 3u) << "the start keeps every pass";
    cells::Shader next_start = cells::Shader::current();
    ASSERT_TRUE(next_start.prepare());
    EXPECT_TRUE(next_start.from_kept_binary());
    cells::Layers layers = underlined_bc();
    expect_red_underline_under_bc(frame([&](ImDrawList* dl) { layers.paint_lines(dl, {0, 0}, 16, {10, 20, 15}); }));
    gl_programs::set_cache_folder(std::nullopt);
}

TEST_F(GlFrame, PassesKeepInsideTheClipRectangle) {
    const TermColors c = term_colors_from(current_theme_colors());
    const auto rows = rows_of("\x1b[41;4m" + std::string(20, 'x'), 20, 1, c);
    cells::Layers layers;
    layers.resize(20, 1);
    layers.set_row(0, rows[0]);
    const auto got = frame([&](ImDrawList* dl) {
        dl->PushClipRect({0, 0}, {50, 10}, true);
        layers.paint_backgrounds(dl, {0, 0}, 16, {10, 20, 15});
        layers.paint_lines(dl, {0, 0}, 16, {10, 20, 15});
        dl->PopClipRect();
    });
    EXPECT_EQ(lit(got), 50 * 10);
}

TEST_F(GlFrame, ATileDroppedAfterItWasDrawnIsStillRenderedInThatFrame) {
    const TermColors c = term_colors_from(current_theme_colors());
    const auto rows = rows_of("\x1b[41;4mtile", 10, 1, c);
    TileStates states;
    auto paint = [&](ImDrawList* dl) {
        cells::Layers& layers = states.of(7).layers;
        layers.resize(10, 1);
        layers.set_row(0, rows[0]);
        layers.paint_backgrounds(dl, kOrigin, 16, kMetrics);
        layers.paint_lines(dl, kOrigin, 16, kMetrics);
    };
    const auto first = frame(paint);
    ASSERT_GT(lit(first), 0);
    // The tab goes while the frame that drew its tile is still to be rendered.
    const auto last = frame([&](ImDrawList* dl) {
        paint(dl);
        states.keep_only([](std::uint64_t) { return false; });
    });
    EXPECT_EQ(states.size(), 0u);
    EXPECT_EQ(differing(last, first), 0);
}

// The tiles of a window draw with one shader, compiled once, ahead of them
// when asked; the window's hold keeps it for a tile opened later, and it goes with the last hold.
TEST_F(GlFrame, EveryTileDrawsWithOneShaderCompiledOnce) {
    const TermColors c = term_colors_from(current_theme_colors());
    const auto rows = rows_of("\x1b[41;4mtile", 10, 1, c);
    cells::Shader window_hold = cells::Shader::current();
    const int before = cells::Shader::compiled_count();
    // The window compiles it before any tile draws, and the tiles find it built.
    ASSERT_TRUE(window_hold.prepare());
    EXPECT_EQ(cells::Shader::compiled_count(), before + 1);
    auto draw_tiles = [&](int count) {
        std::vector<cells::Layers> tiles(static_cast<std::size_t>(count));
        return frame([&](ImDrawList* dl) {
            for (std::size_t i = 0; i < tiles.size(); ++i) {
                tiles[i].resize(10, 1);
                tiles[i].set_row(0, rows[0]);
                const ImVec2 at{kOrigin.x, kOrigin.y + 30.0f * static_cast<float>(i)};
                tiles[i].paint_backgrounds(dl, at, 16, kMetrics);
                tiles[i].paint_lines(dl, at, 16, kMetrics);
            }
        });
    };
    const int one_tile = lit(draw_tiles(1));
    ASSERT_GT(one_tile, 0);
    EXPECT_EQ(lit(draw_tiles(4)), 4 * one_tile) << "each tile draws its own cells";
    EXPECT_EQ(cells::Shader::compiled_count(), before + 1);
    window_hold.reset();
    EXPECT_EQ(lit(draw_tiles(2)), 2 * one_tile);
    EXPECT_EQ(cells::Shader::compiled_count(), before + 2) << "gone with its last hold, compiled again";
}

// A background that lets the picture under it show through is blended over
// it, whatever the other rows' backgrounds became since.
TEST_F(GlFrame, TranslucentBackgroundsAreBlendedOverWhatIsUnderThem) {
    cells::Row opaque, see_through;
    opaque.backgrounds = {{0, 4, Rgba{200, 40, 40, 255}}};
    see_through.backgrounds = {{1, 6, Rgba{40, 200, 40, 128}}};
    cells::Layers layers;
    layers.resize(8, 3);
    layers.set_row(0, see_through);
    layers.set_row(1, see_through);
    layers.set_row(2, opaque);
    layers.set_row(0, opaque);  // row 1 still lets the white through
    const cells::Row* rows[] = {&opaque, &see_through, &opaque};
    const ImVec2 end{kOrigin.x + 8 * kMetrics.cell_width, kOrigin.y + 3 * kMetrics.cell_height};
    const auto pass = frame([&](ImDrawList* dl) {
        dl->AddRectFilled(kOrigin, end, IM_COL32_WHITE);
        layers.paint_backgrounds(dl, kOrigin, 16, kMetrics);
    });
    const auto quads = frame([&](ImDrawList* dl) {
        dl->AddRectFilled(kOrigin, end, IM_COL32_WHITE);
        for (std::size_t r = 0; r < 3; ++r) {
            const float y = kOrigin.y + static_cast<float>(r) * kMetrics.cell_height;
            for (const cells::Background& b : rows[r]->backgrounds)
                dl->AddRectFilled({kOrigin.x + b.col0 * kMetrics.cell_width, y},
                                  {kOrigin.x + b.col1 * kMetrics.cell_width, y + kMetrics.cell_height},
                                  style::to_imgui(b.color));
        }
    });
    EXPECT_EQ(differing(pass, quads), 0);
}

// Glyphs that take one atlas texel to each pixel are sampled unfiltered, which
// must not change a pixel; any other glyph keeps filtered sampling.
TEST_F(GlFrame, GlyphsSampledUnfilteredAreTheGlyphsSampledFiltered) {
    const TermColors c = term_colors_from(current_theme_colors());
    struct Case {
        const char* what;
        std::string bytes;
        float px;
        bool exact;
    };
    const Case cases[] = {
        {"letters in every face", "Hello, world! \x1b[1mbold\x1b[3m both\x1b[0;3m it\x1b[0m ~|@$", 16, true},
        {"letters at another size", "The quick brown fox {[0123]}", 20, true},
        {"composed and accented", "e\xcc\x81 \xc3\x80\xc3\x89 \xc3\x9f \xc3\xb1", 16, true},
        {"lines and blocks", "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90 \xe2\x95\x94\xe2\x95\x90 \xe2\x96\x80\xe2\x96\x88\xe2\x96\x91", 16, true},
        {"a rounded corner, drawn anti-aliased", "ab\xe2\x95\xad\xe2\x94\x80\xe2\x95\xae", 16, false},
        {"a size drawn from a neighbouring one", "Hello", 16.5f, false},
    };
    (void)frame([](ImDrawList*) {});  // the backend's objects
    // Only characters of the built-in faces: the atlas is the process's, and
    // other tests expect it without the installed fonts' characters. The size
    // drawn from a neighbouring one is asked for only after the bake.
    ASSERT_TRUE(bake_built_in_faces({16.0f, 20.0f}));
    AtlasTexture atlas;
    atlas.upload(*ImGui::GetIO().Fonts);

    for (const Case& k : cases) {
        cells::Row row = rows_of(k.bytes, 30, 1, c)[0];
        const cells::Metrics m = cells::measure(k.px);
        const auto filtered = frame([&](ImDrawList* dl) { cells::Painter(dl, k.px, m).glyphs(row, {4, 3}); });
        ASSERT_GT(lit(filtered), 40) << k.what;
        cells::Layers layers;
        // Painted afresh, then recorded, then copied from what was kept.
        for (int time = 0; time < 3; ++time) {
            bool exact = !k.exact;
            const auto got = frame([&](ImDrawList* dl) {
                cells::Painter painter(dl, k.px, m);
                layers.paint_glyphs(dl, {4, 3}, m, [&](bool) { return exact = painter.glyphs_kept(row, {4, 3}); });
            });
            EXPECT_EQ(exact, k.exact) << k.what << ", time " << time;
            EXPECT_EQ(differing(got, filtered), 0) << k.what << ", time " << time;
        }
        EXPECT_TRUE(row.glyphs_kept) << k.what;
    }
    atlas.release();
}

} // namespace
} // namespace tallowin::app
