/*
 * Draws a terminal tile for one frame and turns the pointer, wheel and keys into selection,
 * scrolling and terminal actions. terminal_tile_ui first has size_terminal pump output, measure
 * the cells and fit the grid, since all later geometry divides by the cell size. Pointer and menu
 * then change the selection before the rows are painted; wheel and keys come last, so their
 * scrolling shows in the next frame. TileState carries the built rows, the painted cursor and the
 * drag between frames. The grid is readable throughout, except while paint_rows paints its kept
 * rows inside without_grid.
 */
#include "views/terminal_tile/terminal_tile.hpp"

#include "ui/display.hpp"
#include "ui/fonts.hpp"
#include "ui/kept_drawing.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"
#include "base/log.hpp"

#include <imgui.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cmath>

namespace tallowin::app {
namespace {

// Space around the grid on each side. tile_grid_size and console_status_text subtract both sides
// as a plain 8, and the status line is placed at 4, so these must change together.
constexpr float kPad = 4;
// The least grid a terminal keeps: a wide character needs two columns. A
// tile the deck makes narrower than that shows the part around the cursor.
constexpr int kMinCols = 2;
constexpr int kMinRows = 1;
// The most rows one frame scrolls while a drag is held outside the grid.
constexpr int kMaxDragScroll = 5;
// A tile whose only change is its own output waits while frames show input
// elsewhere (a key's echo in the tile beside), so that those frames cost
// little; it shows its output in every so many frames all the same.
constexpr int kHeldFramesAtMost = 4;

ImU32 col(Rgba c) { return style::to_imgui(c); }
ImU32 scaled(Rgba c, float f) { return col(ui::dimmed(c, f)); }

// The terminal's font size is its own (the font-size shortcuts change it); the
// interface scale follows from it and does not apply again.
ImFont* grid_font(float font_size) { return fonts::get(fonts::Family::Monospace, font_size); }

cells::Metrics metrics_of(const TileState& st) { return {st.cell_width, st.cell_height, st.ascent}; }

// The first and the last row a frame rebuilt.
struct RowSpan {
    // -1 means that no row was added; name_damage checks `first` for it.
    int first = -1, last = -1;
    // Rows may come in any order: adding 5 and then 2 gives 2 to 5, with the rows between them
    // included.
    void add(int r) {
        first = first < 0 ? r : std::min(first, r);
        last = std::max(last, r);
    }
};

// With `hold`, the rows built last are painted again and the grid's changes
// wait for a later frame, unless what they were built for (the size, the
// selection, the scroll) changed; `held` tells which it was.
RowSpan paint_rows(TileSession& s, ImDrawList* dl, ImVec2 origin, const std::optional<vt::SelectionRange>& selection,
                   bool hold, bool& held) {
    vt::Terminal& term = s.term();
    TileState& st = s.tile_state();
    const std::uint16_t rows = term.rows();
    // Runs in held frames too, and a change of size makes the kept rows unusable.
    const bool resized = st.layers.resize(term.cols(), rows);
    // The kept rows fit only the selection, scroll position and size they were built for. If one
    // of these differs, every row is built again and `hold` is overruled.
    const bool still_valid = st.cache_valid && st.painted_selection == selection &&
                             st.painted_offset == term.display_offset() && st.rows.size() == rows && !resized;
    held = hold && still_valid;
    RowSpan rebuilt;
    if (!held) {
        const bool rebuild_all = !still_valid || term.fully_damaged();
        st.rows.resize(rows);
        const auto offset = static_cast<int>(term.display_offset());
        for (std::uint16_t r = 0; r < rows; ++r)
            if (rebuild_all || term.row_damaged(r)) {
                // Turns a row of the view into a grid line: scrolled back by 3, row 0 is line -3,
                // in the history. The selection is given in these lines.
                cells::build_row(st.rows[r], term.visible_row(r), r - offset, s.colors(), selection);
                st.layers.set_row(r, st.rows[r]);
                rebuilt.add(r);
            }
        // Cleared only after the damaged rows were built. A held frame skips this, so the damage
        // adds up and is still there when the rows are built at last.
        term.clear_damage();
        st.cache_valid = true;
        st.painted_selection = selection;
        st.painted_offset = term.display_offset();
        // Counts held frames in a row: after four of them the caller no longer asks for a hold,
        // and the fifth builds the rows.
        st.held_frames = 0;
    } else {
        ++st.held_frames;
    }

    // Kept glyphs depend on the position, the font and cell sizes and the font atlas. When one of
    // these changes, all glyphs are laid out again, although the rows' contents may still be good.
    const TileState::MeshKey key{origin.x, origin.y, s.font_size(), st.cell_width, st.cell_height, fonts::generation()};
    if (key != st.mesh_key) {
        for (cells::Row& row : st.rows) row.glyphs_kept = false;
        st.mesh_key = key;
    }
    const cells::Metrics metrics = metrics_of(st);
    const float px = s.font_size();
    // From here on only the tile's own rows are read.
    s.without_grid([&] {
        // The order is the stacking: backgrounds lie beneath the glyphs, and the lines go on top.
        st.layers.paint_backgrounds(dl, origin, px, metrics);
        const float ch = st.cell_height;
        st.layers.paint_glyphs(dl, origin, metrics, [&](bool to_cells) {
            cells::Painter painter(dl, px, metrics, to_cells);
            bool exact = true;
            // Uses the count taken while the grid was held, as the terminal itself must not be
            // read in here.
            for (std::uint16_t r = 0; r < rows; ++r) {
                // The call stands left of `&& exact` so that it runs for each row; the other way
                // round, the first false would leave all later rows without glyphs.
                exact = painter.glyphs_kept(st.rows[r], {origin.x, origin.y + r * ch}) && exact;
                if (to_cells) st.layers.set_glyphs(r, st.rows[r].cell_glyphs);
            }
            return exact;
        });
        st.layers.paint_lines(dl, origin, px, metrics);
    });
    return rebuilt;
}

void paint_cursor(TileSession& s, ImDrawList* dl, ImVec2 origin, bool focused) {
    vt::Terminal& term = s.term();
    if (!term.modes().show_cursor) return;
    const TileState& st = s.tile_state();
    const vt::CursorPos cur = term.cursor();
    // Scrolling back pushes the cursor down: with 24 rows, a cursor on row 20 and an offset of 5
    // it lands on 25, outside the view, and is not drawn.
    const long row = static_cast<long>(cur.row) + static_cast<long>(term.display_offset());
    if (row < 0 || row >= term.rows()) return;
    const ImVec2 a{origin.x + cur.col * st.cell_width, origin.y + row * st.cell_height};
    const ImVec2 b{a.x + st.cell_width, a.y + st.cell_height};
    const TermColors& colors = s.colors();
    // An outline leaves the character visible, so nothing has to be painted again.
    if (!focused) {
        dl->AddRect(a, b, col(colors.cursor), 0, 0, 1.0f);
        return;
    }
    dl->AddRectFilled(a, b, col(colors.cursor));
    // The filled block covers the character, so its glyph is painted once more on top, in the
    // background colour.
    const vt::Line line = term.line(cur.row);
    // The cursor can stand past the cells the line has, where there is no glyph to draw.
    if (cur.col < line.size())
        if (auto glyph = cells::cell_glyph(line, cur.col, colors.bg))
            cells::Painter(dl, s.font_size(), metrics_of(st)).glyph(*glyph, {origin.x, a.y});
}

// The cursor of a tile that is not focused where the rows painted again show it.
void paint_held_cursor(TileSession& s, ImDrawList* dl, ImVec2 origin) {
    // Uses the place from the last build, not the terminal's current one: output that is waiting
    // may have moved the cursor already, and it would then not match the rows on screen.
    const TileState& st = s.tile_state();
    if (st.painted_cursor.row < 0) return;
    const ImVec2 a{origin.x + st.painted_cursor.col * st.cell_width, origin.y + st.painted_cursor.row * st.cell_height};
    dl->AddRect(a, {a.x + st.cell_width, a.y + st.cell_height}, col(s.colors().cursor), 0, 0, 1.0f);
}

// The screen area of the whole line being typed, from the first of its wrapped rows to the
// cursor's row, at the grid's full width. Gives nullopt when the cursor is hidden or scrolled out
// of view.
std::optional<TileState::Rows> typing_rows(const vt::Terminal& term, ImVec2 origin, float cw, float ch) {
    if (!term.modes().show_cursor) return std::nullopt;
    const auto offset = static_cast<long>(term.display_offset());
    const long cursor_line = term.cursor().row;
    if (cursor_line + offset < 0 || cursor_line + offset >= term.rows()) return std::nullopt;
    long first = cursor_line;
    while (first + offset > 0 && term.line(static_cast<int>(first - 1)).wrapped()) --first;
    return TileState::Rows{{origin.x, origin.y + static_cast<float>(first + offset) * ch},
                           {origin.x + term.cols() * cw, origin.y + static_cast<float>(cursor_line + offset + 1) * ch}};
}

// Where the prompt will come, until the shell is up.
void paint_starting(TileSession& s, ImDrawList* dl, ImVec2 origin) {
    const vt::Terminal& term = s.term();
    const TileState& st = s.tile_state();
    const vt::CursorPos cur = term.cursor();
    const long row = static_cast<long>(cur.row) + static_cast<long>(term.display_offset());
    if (row < 0 || row >= term.rows()) return;
    // Starts one cell to the right of the cursor, so the cursor's own cell stays free.
    dl->AddText(grid_font(s.font_size()), s.font_size(),
                {origin.x + (cur.col + 1) * st.cell_width, origin.y + row * st.cell_height},
                col(current_theme_colors().text.fg_ghost), "starting…");
}

void paint_status_line(TileSession& s, ImDrawList* dl, ImVec2 tile_min, float tile_width) {
    const auto status = s.console_status();
    if (!status) return;
    const TileState& st = s.tile_state();
    const std::string text = console_status_text(*status, s.console_name(), tile_width, st.cell_width);
    // A tile too narrow for a single character gives an empty text.
    if (text.empty()) return;
    const ThemeColors theme = current_theme_colors();
    // Any link state other than Ok is shown in amber.
    dl->AddText(grid_font(s.font_size()), s.font_size(), {tile_min.x + 4, tile_min.y + 4},
                col(status->state == pty::LinkState::Ok ? theme.text.fg_ghost : theme.accents.amber), text.c_str());
}

void release_texture(pty::FramebufferImage& fb) {
    if (fb.texture) {
        const GLuint t = fb.texture;
        glDeleteTextures(1, &t);
        // Zero means that there is no texture: a second call then deletes nothing, and
        // paint_framebuffer uploads the picture again if it is still shown.
        fb.texture = 0;
    }
}

void paint_framebuffer(TileSession& s, ImDrawList* dl, ImVec2 grid_min, ImVec2 grid_size) {
    // After a reboot the last picture no longer holds. Its texture is deleted first, while its
    // name can still be reached through the picture, and then the picture is forgotten.
    if (auto status = s.console_status(); status && status->state == pty::LinkState::Rebooted) {
        if (pty::FramebufferImage* fb = s.framebuffer()) release_texture(*fb);
        s.forget_framebuffer();
        return;
    }
    pty::FramebufferImage* fb = s.framebuffer();
    // Besides having nothing to show, a zero width or height would divide by zero in the scale
    // below.
    if (!fb || fb->rgba.empty() || fb->width == 0 || fb->height == 0) return;
    // Uploaded once and then reused through fb->texture. `rgba` must hold width × height × 4
    // bytes, because OpenGL reads that many.
    if (!fb->texture) {
        GLuint t = 0;
        glGenTextures(1, &t);
        glBindTexture(GL_TEXTURE_2D, t);
        // OpenGL's default for this filter expects mipmaps, and a texture without them would not
        // be complete. Nearest also keeps the enlarged pixels sharp.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(fb->width), static_cast<GLsizei>(fb->height), 0,
                     GL_RGBA, GL_UNSIGNED_BYTE, fb->rgba.data());
        fb->texture = t;
    }
    // Whole steps only, so that all pixels get the same size: an 800×600 picture in 1700×1300 is
    // drawn at 2. A picture larger than the grid gives 0, which is raised to 1 below, and the
    // tile's clip rectangle cuts the rest.
    float scale = std::min(std::floor(grid_size.x / static_cast<float>(fb->width)),
                           std::floor(grid_size.y / static_cast<float>(fb->height)));
    scale = std::max(scale, 1.0f);
    const ImVec2 b{grid_min.x + fb->width * scale, grid_min.y + fb->height * scale};
    // Black underneath, for pixels that are not fully opaque.
    dl->AddRectFilled(grid_min, b, IM_COL32(0, 0, 0, 255));
    dl->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(fb->texture)), grid_min, b);
    dl->AddRect(grid_min, b, col(current_theme_colors().text.fg_ghost), 0, 0, 1.0f);
}

// Whether the live label is hovered.
bool paint_scroll_indicator(TileSession& s, ImDrawList* dl, ImVec2 grid_min, ImVec2 grid_max) {
    vt::Terminal& term = s.term();
    const std::size_t offset = term.display_offset();
    const std::size_t screen = term.rows(), history = term.history_size();
    // Nothing is shown at the live end or without history.
    if (offset == 0 || screen == 0 || screen >= screen + history) return false;
    if (grid_max.x - grid_min.x < 12 || grid_max.y - grid_min.y < 24) return false;
    const ThemeColors theme = current_theme_colors();
    const float total = static_cast<float>(screen + history);
    // The share of all lines that is on screen: 25 rows with 75 lines of history give 0.25. It is
    // kept at 0.02 or more for very long histories.
    const float f = std::clamp(static_cast<float>(screen) / total, 0.02f, 1.0f);
    // Where the view starts, as a share from the oldest line: with those numbers an offset of 75
    // gives 0, the very top, and an offset of 15 gives 0.6.
    const float a = static_cast<float>(offset > history ? 0 : history - offset) / total;
    const float label_px = std::clamp(0.72f * s.font_size(), 8.0f, 13.0f);
    ImFont* font = grid_font(label_px);
    const char* label = "▼ live";
    const ImVec2 size = font->CalcTextSizeA(label_px, 1e9f, 0, label);
    const float xr = grid_max.x, yb = grid_max.y, yt = grid_min.y;
    const ImVec2 label_min{xr - size.x - 4, yb - size.y - 2};
    // The track ends 4 points above the label, and never above its own top.
    const float bottom = std::max(yt, label_min.y - 4);
    const float length = bottom - yt;
    if (length > 4) {
        dl->AddRectFilled({xr - 4, yt}, {xr, bottom}, scaled(theme.text.fg_ghost, 0.22f));
        // At least 8 points so that it stays visible, but no longer than the track. On a track of
        // 200 the example gives a thumb of 50 that starts 120 down; the second limit keeps its end
        // inside the track.
        const float thumb = std::min(std::max(8.0f, f * length), length);
        const float top = std::min(yt + length * std::min(1 - f, a), bottom - thumb);
        dl->AddRectFilled({xr - 4, top}, {xr, top + thumb}, col(theme.text.fg_ghost), 1);
    }
    ImGui::SetCursorScreenPos(label_min);
    ImGui::PushID(static_cast<int>(s.id()));
    ImGui::InvisibleButton("scroll-live", {xr - label_min.x, yb - label_min.y});
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) ImGui::SetTooltip("jump back to the live output");
    const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
    ImGui::PopID();
    dl->AddText(font, label_px, {xr - 2 - size.x, yb - 1 - size.y},
                col(hovered ? theme.accents.neon : theme.text.fg_ghost), label);
    // The rows of this frame are painted by now, so the jump shows in the next one.
    if (clicked) term.scroll_display_to_bottom();
    return hovered;
}

// Where the cursor is painted; row -1 when it is not.
TileState::Cursor cursor_place(vt::Terminal& term) {
    // Must apply the same visibility test as paint_cursor, or the damage would name a row where no
    // cursor was drawn.
    if (!term.modes().show_cursor) return {};
    const vt::CursorPos cur = term.cursor();
    const long row = static_cast<long>(cur.row) + static_cast<long>(term.display_offset());
    if (row < 0 || row >= term.rows()) return {};
    return {row, cur.col};
}

struct TileBox {
    ImVec2 tile_min, tile_max, grid_min;
};

// Names for the frame's damage what this frame changed in the tile: the rows
// it rebuilt and those the cursor left and came to, each with a row above and
// below for glyphs that reach past their cell; all of it when anything else
// the tile draws from changed (the key).
void name_damage(TileSession& s, ImDrawList* dl, const TileBox& box, RowSpan rebuilt, bool focused, bool live_hovered,
                 bool held) {
    vt::Terminal& term = s.term();
    TileState& st = s.tile_state();
    // Collects what affects the tile beyond single rows. A newly drawn input has to be added here,
    // or its change would not be named.
    ui::DrawingKey key;
    key.add(s.id()).add(box.tile_min.x).add(box.tile_min.y).add(box.tile_max.x).add(box.tile_max.y);
    key.add(box.grid_min.x).add(box.grid_min.y).add(term.cols()).add(term.rows()).add(st.cell_width).add(st.cell_height);
    key.add(s.font_size()).add(fonts::generation()).add(s.colors()).add(focused).add(s.shell_starting());
    const std::size_t offset = term.display_offset();
    // The history's length moves the scroll thumb, which is drawn only when scrolled back. At the
    // live end it is left out, as otherwise each new line of output would change the key and
    // damage the whole tile.
    key.add(offset).add(offset > 0 ? term.history_size() : 0).add(live_hovered);
    const std::optional<vt::SelectionRange> selection = term.selection_range();
    // Added even without a selection, so that having none differs from having one.
    key.add(selection.has_value());
    if (selection)
        key.add(selection->start_line).add(selection->start_col).add(selection->end_line).add(selection->end_col).add(
            selection->block);
    // A held frame painted the old cursor, so the stored place stays and no move is reported until
    // the rows are built.
    const TileState::Cursor cursor = held ? st.painted_cursor : cursor_place(term);
    if (cursor != st.painted_cursor) {
        // Both the row left and the row reached need painting: a move from 3 to 10 names
        // everything from 3 to 10. Places with row -1 had no cursor and are skipped.
        for (const long r : {cursor.row, st.painted_cursor.row})
            if (r >= 0) rebuilt.add(static_cast<int>(r));
        st.painted_cursor = cursor;
    }
    const float ch = st.cell_height;
    st.damage.key = key.value();
    ++st.damage.serial;
    // One row more on each side: for row 3 alone at a height of 16 it runs from 32 to 80 below the
    // grid's top, which is rows 2 to 4. If no row changed, the box is empty.
    st.damage.changed = rebuilt.first < 0 ? DamageBox{}
                                          : DamageBox{box.tile_min.x, box.grid_min.y + (rebuilt.first - 1) * ch,
                                                      box.tile_max.x, box.grid_min.y + (rebuilt.last + 2) * ch};
    add_damage_hint(dl, &st.damage);
}

} // namespace

GridSize tile_grid_size(float width, float height, float reserved, float cw, float ch) {
    // Only whole columns count: a width of 808 leaves 800, and at 7.8 a cell that is 102. Without
    // a measured cell the least grid is used.
    const int cols = cw > 0 ? static_cast<int>(std::floor((width - 8) / cw)) : kMinCols;
    const int rows = ch > 0 ? static_cast<int>(std::floor((height - 8 - reserved) / ch)) : kMinRows;
    // Clamped before the cast to 16 bits: a tile narrower than its padding gives a negative count,
    // which would otherwise wrap to a huge one.
    return {static_cast<std::uint16_t>(std::clamp(cols, kMinCols, 65535)),
            static_cast<std::uint16_t>(std::clamp(rows, kMinRows, 65535))};
}

// How far to move a grid that is larger than its tile so that the cursor's cell can be seen. With
// 100 shown of 160 and the cursor ending at 130 the shift is 30; it never goes below 0 or past the
// grid's end, here 60.
float grid_shift(float shown, float grid, float cursor_end) {
    // Written as a negation so that a NaN gives 0 as well.
    if (!(grid > shown)) return 0;
    return std::clamp(cursor_end - shown, 0.0f, grid - shown);
}

vt::Point grid_point(float x, float y, float cw, float ch, std::uint16_t cols, std::uint16_t rows,
                     std::size_t display_offset) {
    // Both cell sizes must be above zero, and the grid must have a row and a column. Positions
    // outside the grid go to its nearest edge, so a drag that leaves the tile still has an end.
    vt::Point p;
    const float c = x / cw;
    if (c <= 0) {
        p.col = 0;
        p.side = vt::Side::Left;
    } else if (std::floor(c) >= cols) {
        p.col = static_cast<std::uint16_t>(cols - 1);
        p.side = vt::Side::Right;
    } else {
        p.col = static_cast<std::uint16_t>(std::floor(c));
        // The half of the cell decides the side: at 3.4 cells it is the left of column 3, at 3.5
        // the right.
        p.side = (c - std::floor(c)) >= 0.5f ? vt::Side::Right : vt::Side::Left;
    }
    float r = y / ch;
    if (r < 0) r = 0;
    const int row = std::min(static_cast<int>(r), static_cast<int>(rows) - 1);
    // Back from a row of the view to a grid line: row 2 with an offset of 10 is line -8, in the
    // history.
    p.line = row - static_cast<int>(display_offset);
    return p;
}

int wheel_lines(float d, float cell_height) {
    // Movement of half a point or less is ignored.
    if (std::fabs(d) <= 0.5f || cell_height <= 0) return 0;
    // With cells of 16, a move of 24 is 1.5 and gives 2 lines, and one of 5 gives none. The sign
    // is kept and tells the direction.
    return static_cast<int>(std::round(d / cell_height));  // std::round: halves away from zero
}

std::string console_status_text(const pty::ConsoleStatus& status, const std::optional<std::string>& name,
                                float tile_width, float cell_width) {
    std::string text = "⌁ " + name.value_or("machine") + " · " + std::string(pty::link_state_name(status.state));
    if (status.detail) {
        // A view into the caller's string, so trimming copies nothing.
        std::string_view d = *status.detail;
        while (!d.empty() && std::isspace(static_cast<unsigned char>(d.front()))) d.remove_prefix(1);
        while (!d.empty() && std::isspace(static_cast<unsigned char>(d.back()))) d.remove_suffix(1);
        if (!d.empty()) text += " — " + std::string(d);
    }
    // Control characters (C0, DEL and C1) become spaces.
    std::string clean;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Read as unsigned, because bytes from 0x80 up would be negative in a signed char and pass
        // for control characters.
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) { clean.push_back(' '); continue; }
        // In UTF-8 the C1 characters are 0xC2 followed by 0x80 to 0x9F. Both bytes are replaced by
        // one space; dropping just one would leave broken text. Other characters that begin with
        // 0xC2 pass unchanged.
        if (b == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) { clean.push_back(' '); ++i; continue; }
        }
        clean.push_back(static_cast<char>(b));
    }
    const float room = std::max(0.0f, tile_width - 8);
    // The number of whole cells in the tile: a width of 100 leaves 92, and at 8 a cell 11
    // characters fit. A cell width of zero leaves room for none.
    const auto n = cell_width > 0 ? static_cast<std::size_t>(std::floor(room / cell_width)) : 0;
    return ui::truncate_chars(clean, n);
}

GridSize size_terminal(TileSession& s, float width, float height) {
    TileState& st = s.tile_state();
    // Earlier output must be replayed at the tile's real size, so pumping waits until the grid is
    // resized. Without any, output is pumped right away.
    const bool earlier = s.earlier_output_waiting();
    if (!earlier) s.pump_output();
    // Measured from the font the rows are drawn with: a size asked for the
    // first time is drawn from a neighbouring one until the atlas is rebuilt.
    if (!st.metrics_valid || st.metrics_font_size != s.font_size() || st.metrics_generation != fonts::generation()) {
        const cells::Metrics m = cells::measure(s.font_size());
        st.cell_width = m.cell_width;
        st.cell_height = m.cell_height;
        st.ascent = m.ascent;
        st.metrics_font_size = s.font_size();
        st.metrics_generation = fonts::generation();
        st.metrics_valid = true;
    }
    // A console gives its top row to the status line.
    const float reserved = s.is_console() ? st.cell_height : 0;
    const GridSize size = tile_grid_size(width, height, reserved, st.cell_width, st.cell_height);
    // Resizing happens only when the number of cells changes, not with each point the tile grows.
    if (size.cols != st.grid_cols || size.rows != st.grid_rows) {
        st.grid_cols = size.cols;
        st.grid_rows = size.rows;
        s.resize_backend(size.rows, size.cols);
        // Resizes the terminal only if the backend has not already brought it to this size.
        if (s.term().cols() != size.cols || s.term().rows() != size.rows) s.term().resize(size.cols, size.rows);
        st.cache_valid = false;
    }
    // The replay comes before the pump, so that old output stands above the new.
    if (earlier) {
        s.replay_earlier_output();
        s.pump_output();
    }
    return size;
}

bool terminal_tile_ui(TileSession& s, Frame& frame, bool tile_focused, bool alone) {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Has to come first: it may resize the terminal and sets the cell size used from here on.
    size_terminal(s, avail.x, avail.y);
    TileState& st = s.tile_state();
    vt::Terminal& term = s.term();
    const float cw = st.cell_width, ch = st.cell_height;
    const float reserved = s.is_console() ? ch : 0;

    const ImVec2 tile_min = ImGui::GetCursorScreenPos();
    // ImGui does not accept an invisible button of zero size.
    const ImVec2 tile_size{std::max(avail.x, 1.0f), std::max(avail.y, 1.0f)};
    // Keeps the same widget names apart between tiles.
    ImGui::PushID(static_cast<int>(s.id()));
    ImGui::InvisibleButton("##terminal", tile_size,
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left) || ImGui::IsItemClicked(ImGuiMouseButton_Right);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 tile_max{tile_min.x + tile_size.x, tile_min.y + tile_size.y};
    // Keeps a shifted grid or a large picture inside the tile; it is popped once everything is
    // painted.
    dl->PushClipRect(tile_min, tile_max, true);
    dl->AddRectFilled(tile_min, tile_max, col(s.colors().bg));
    // Only a tile smaller than the least grid holds fewer cells than the grid:
    // it shows the cells up to the cursor's.
    const vt::CursorPos cursor = term.cursor();
    const ImVec2 grid_min{
        tile_min.x + kPad - grid_shift(tile_size.x - 2 * kPad, term.cols() * cw, (cursor.col + 1) * cw),
        tile_min.y + kPad + reserved -
            grid_shift(tile_size.y - 2 * kPad - reserved, term.rows() * ch, (cursor.row + 1) * ch)};
    const ImVec2 grid_max{grid_min.x + term.cols() * cw, grid_min.y + term.rows() * ch};

    if (s.is_console()) paint_status_line(s, dl, tile_min, tile_size.x);

    // Pointer: drag auto-scroll, clicks, drag selection.
    const ImGuiIO& io = ImGui::GetIO();
    const InputFrame& input = frame.input();
    const bool pointer_known = ImGui::IsMousePosValid(&io.MousePos);
    // Reads the scroll offset at each call, so after scrolling the same pointer position gives the
    // line now beneath it.
    const auto point_at = [&](Vec2f p) {
        return grid_point(p.x - grid_min.x, p.y - grid_min.y, cw, ch, term.cols(), term.rows(), term.display_offset());
    };
    const bool primary_down = io.MouseDown[ImGuiMouseButton_Left];
    // Runs before the events are read, so that the points below are taken with the new scroll
    // offset.
    if (active && primary_down && st.dragging && pointer_known) {
        const float y = io.MousePos.y;
        if (y < grid_min.y || y > grid_max.y) {
            const float d = y < grid_min.y ? grid_min.y - y : y - grid_max.y;
            // The farther out, the faster: 30 points past the edge with cells of 16 scroll 2 rows,
            // and 200 points would be 13 but stop at 5.
            const int n = std::min(kMaxDragScroll, static_cast<int>(std::ceil(d / ch)));
            term.scroll_display(y < grid_min.y ? n : -n);
            // A pointer held still sends no events, so the next step of the scrolling has to be
            // asked for.
            frame.request_repaint_after(std::chrono::milliseconds(50));
        }
    }
    // The press, every move and the release are read from the frame's events
    // at their own positions: a slow frame holds several of them, and the
    // pointer's state at its end would drop the drag's last stretch.
    if (active || ImGui::IsItemDeactivated()) {
        const float threshold = io.MouseDragThreshold;
        const auto in_tile = [&](Vec2f p) {
            return p.x >= tile_min.x && p.x < tile_max.x && p.y >= tile_min.y && p.y < tile_max.y;
        };
        for (const InputEvent& e : input.events) {
            if (const auto* b = std::get_if<ev::Button>(&e); b && b->button == PointerButton::Primary) {
                if (b->pressed) {
                    // A press this tile was not given is another widget's.
                    if (!active) continue;
                    st.primary_held = true;
                    st.dragging = false;
                    st.press_pos = b->pos;
                    st.last_press_clicks = b->clicks;
                    continue;
                }
                // A release without a press that began in this tile is ignored.
                if (!st.primary_held) continue;
                st.primary_held = false;
                if (st.dragging) {
                    // The selection may be gone since the drag began, so it is checked before it
                    // is extended.
                    if (term.selection()) term.update_selection(point_at(b->pos));
                    st.dragging = false;
                } else if (in_tile(b->pos)) {
                    // Reached when the button was not dragged: three clicks or more select lines,
                    // two a word, and one clears the selection.
                    if (st.last_press_clicks >= 3)
                        term.start_selection(vt::SelectionKind::Line, point_at(b->pos));
                    else if (st.last_press_clicks == 2)
                        term.start_selection(vt::SelectionKind::Word, point_at(b->pos));
                    else
                        term.clear_selection();
                }
            } else if (const auto* m = std::get_if<ev::PointerMoved>(&e); m && st.primary_held) {
                const float dx = m->pos.x - st.press_pos.x, dy = m->pos.y - st.press_pos.y;
                // Compares squares, which saves the root: with a threshold of 6, a move of 4 and 5
                // gives 41 against 36 and starts a drag.
                if (!st.dragging && dx * dx + dy * dy >= threshold * threshold) {
                    st.dragging = true;
                    // Starts where the button went down, not where the threshold was crossed, so
                    // the first characters are not missed.
                    term.start_selection(vt::SelectionKind::Simple, point_at(st.press_pos));
                }
                if (st.dragging && term.selection()) term.update_selection(point_at(m->pos));
            }
        }
        // A held drag past the grid's edge scrolls without moving: its end
        // follows the rows that came under the pointer.
        if (st.dragging && active && primary_down && pointer_known && term.selection())
            term.update_selection(point_at({io.MousePos.x, io.MousePos.y}));
    } else {
        // Drops a press whose end was not seen here, so that later moves do not continue it.
        st.primary_held = false;
        st.dragging = false;
    }

    // Context menu: Copy, Paste, Select all.
    std::optional<vt::SelectionRange> selection = term.selection_range();
    ImGui::SetNextWindowSizeConstraints({140, 0}, {FLT_MAX, FLT_MAX});
    // The menu only notes the choice; it is carried out once the popup has ended.
    bool do_copy = false, do_paste = false, do_select_all = false;
    if (ImGui::BeginPopupContextItem("##terminal-menu")) {
        if (ImGui::MenuItem("Copy", nullptr, false, selection.has_value())) do_copy = true;
        if (ImGui::MenuItem("Paste")) do_paste = true;
        ImGui::Separator();
        if (ImGui::MenuItem("Select all")) do_select_all = true;
        ImGui::EndPopup();
    }
    if (do_copy) {
        const std::string text = term.selection_text();
        if (!text.empty()) {
            base::log::debug("tallowin::tab", "tab {} :: copied {} bytes to clipboard", s.id(), text.size());
            frame.set_clipboard_text(text);
        }
    }
    if (do_paste) {
        auto text = frame.clipboard_text();
        if (!text) {
            base::log::warn("tallowin::tab", "clipboard read failed: {}", text.error().message);
        } else if (!text->empty()) {
            // Back to the live end first, so that the pasted text can be seen.
            term.scroll_display_to_bottom();
            s.send({TermAction::Kind::Paste, std::move(*text)}, frame);
        }
    }
    if (do_select_all) {
        // The history has negative lines: with 1000 lines it starts at -1000. The selection runs
        // from there to the last row of the screen.
        const int first = -static_cast<int>(term.history_size());
        term.start_selection(vt::SelectionKind::Line, {first, 0, vt::Side::Left});
        term.update_selection({term.rows() - 1, static_cast<std::uint16_t>(term.cols() - 1), vt::Side::Right});
    }
    // Read again because the menu may have changed it, and the rows are painted with it.
    selection = term.selection_range();

    // Nothing the user does reaches this tile in this frame: its output may wait.
    const bool pointed_at = active || (hovered && (input.scroll.y != 0 || ImGui::IsAnyMouseDown()));
    // Consoles and the focused tile are never held, and neither is a tile that shares its draw
    // list.
    const bool hold = frame.for_input() && alone && !s.is_console() && !tile_focused && !pointed_at &&
                      st.held_frames < kHeldFramesAtMost;
    bool held = false;
    // The cursor has to follow the rows: it is painted on top of them, and `held` tells which
    // cursor belongs to them.
    const RowSpan rebuilt = paint_rows(s, dl, grid_min, selection, hold, held);
    if (held) paint_held_cursor(s, dl, grid_min);
    else paint_cursor(s, dl, grid_min, tile_focused);
    st.typing_rows = typing_rows(term, grid_min, cw, ch);
    if (s.shell_starting()) paint_starting(s, dl, grid_min);
    if (tile_focused)
        dl->AddLine({grid_min.x, grid_max.y - 0.5f}, {grid_max.x, grid_max.y - 0.5f},
                    scaled(current_theme_colors().accents.neon, 0.55f), 1.0f);
    if (s.is_console()) paint_framebuffer(s, dl, grid_min, {grid_max.x - grid_min.x, grid_max.y - grid_min.y});
    // Comes before name_damage, whose key includes whether the label is hovered, since that
    // changes its colour.
    const bool live_hovered = paint_scroll_indicator(s, dl, grid_min, grid_max);
    // A console's status line and picture change apart from its rows.
    if (alone && !s.is_console())
        name_damage(s, dl, {tile_min, tile_max, grid_min}, rebuilt, tile_focused, live_hovered, held);
    dl->PopClipRect();

    // Wheel: the view only; nothing goes to the program.
    if (hovered) {
        const int lines = wheel_lines(input.scroll.y, ch);
        if (lines != 0) term.scroll_display(lines);
    }

    if (tile_focused) {
        const std::vector<TermAction> actions = terminal_actions(input);
        // Decided for all actions together and before the first is sent, because sending may
        // change the terminal.
        if (actions_return_to_live(actions, term.selection_range().has_value())) term.scroll_display_to_bottom();
        for (const TermAction& a : actions) s.send(a, frame);
    }
    ImGui::PopID();
    // The scroll label moved ImGui's cursor, so it is set to the tile's lower edge for whatever is
    // laid out next.
    ImGui::SetCursorScreenPos({tile_min.x, tile_max.y});
    return clicked;
}

} // namespace tallowin::app

