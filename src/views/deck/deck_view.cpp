/*
 * Draws the deck's tiles, header buttons, tray and drag marks, and turns mouse input into changes
 * of the deck. deck_ui runs a frame: it brings the deck in line with the tab list, lays out and
 * draws the tiles, then handles tray, gutters and drags. Clicks gather in Pending and resize
 * amounts in Collected, and are applied after the loops that found them. Focus, saving, closing
 * and the tile bodies go out through DeckHooks. The invisible buttons overlap, so the order in
 * which they are submitted decides which one gets the mouse.
 */
#include "views/deck/deck_view.hpp"

#include "ui/display.hpp"
#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "ui/widgets.hpp"
#include "base/log.hpp"
#include "deck/tray.hpp"
#include "keys.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <variant>

namespace tallowin::app::deckview {
namespace {

constexpr std::string_view kTarget = "tallowin::app::deck";
// The two salts keep gutter ids apart: the gutter after tab 3 and the one below row 3 would
// otherwise share an id.
constexpr int kCellGutterSalt = 0x6475;
constexpr int kRowGutterSalt = 0x7267;

ImVec2 v(float x, float y) { return {x, y}; }
ImU32 col(Rgba c) { return style::to_imgui(c); }

// The pointer leads into the caller's span and is good only as long as that list stands. Null
// means the tab is gone.
const DeckTab* find_tab(std::span<const DeckTab> tabs, TabId id) {
    for (const auto& t : tabs)
        if (t.id == id) return &t;
    return nullptr;
}

bool in_tray(const deck::Deck& d, TabId id) {
    // A tab with a place in the grid or a column does not count as in the tray, even if it is
    // still listed as minimized.
    if (d.locate(id)) return false;
    return std::any_of(d.minimized.begin(), d.minimized.end(), [&](const auto& m) { return m.tab == id; });
}

// An invisible item over a rectangle; ids come from the current ID stack.
bool area_button(const Rect& r, ImGuiButtonFlags flags = ImGuiButtonFlags_MouseButtonLeft) {
    ImGui::SetCursorScreenPos(v(r.min_x, r.min_y));
    // ImGui asserts on an invisible button of zero size, so a rectangle squeezed flat still gets
    // one point each way.
    const bool clicked =
        ImGui::InvisibleButton("##a", v(std::max(r.width(), 1.0f), std::max(r.height(), 1.0f)), flags);
    // Lets items submitted later over the same place take the hover, as header buttons do over the
    // tile's own area.
    ImGui::SetItemAllowOverlap();
    return clicked;
}

void draw_text(fonts::Family family, float size, deck::Vec2 at, Rgba color, std::string_view text) {
    ImGui::GetWindowDrawList()->AddText(fonts::get(family, size), size, v(at.x, at.y), col(color), text.data(),
                                        text.data() + text.size());
}

float mono_width(float size, std::string_view text) {
    return ui::text_width(fonts::get(fonts::Family::Monospace, size), size, text);
}

enum class TrayAction : std::uint8_t { None, Restore, Close };

// Requests noted while tiles and chips are drawn, for deck_ui to carry out afterwards. Each slot
// holds one, and a later request replaces an earlier one.
struct Pending {
    std::optional<std::pair<HeaderKind, TabId>> header;
    // The tab id means something only when the action is not None.
    std::pair<TrayAction, TabId> tray{TrayAction::None, 0};
    std::optional<TabId> focus;
};

void draw_tray(const DeckState& s, Rect strip, Pending& pending) {
    const auto& c = current_theme_colors();
    std::vector<TrayEntry> entries;
    for (TabId id : s.deck.tray_tabs()) {
        const DeckTab* tab = find_tab(s.tabs, id);
        if (!tab) {
            // A tray tab missing from the list still gets an entry, so entries match the deck's
            // tray one for one.
            entries.push_back({});
            continue;
        }
        // The mark lasts until the bell's age reaches kBellShowMs; a tab without an age shows
        // none.
        const bool bell = tab->bell_age_ms && *tab->bell_age_ms < kBellShowMs;
        entries.push_back({.tab = id, .title = tab->title, .bell = bell});
    }
    if (entries.empty()) return;
    const float y0 = strip.max_y - kTrayStrip, mid = y0 + 12.0f;
    const float label_w = mono_width(10.0f, "// TRAY");
    draw_text(fonts::Family::Monospace, 10.0f, {strip.min_x + 2.0f, mid - 5.0f}, c.text.fg_muted, "// TRAY");
    // The layout measures labels with the same font and size, 11, that the chips are drawn with
    // below. If the two differ, labels no longer fit their chips.
    const TrayLayout lay = layout_tray(strip, label_w, entries, [](std::string_view t) { return mono_width(11.0f, t); });
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (const TrayChip& chip : lay.chips) {
        ImGui::PushID("tray-chip");
        ImGui::PushID(static_cast<int>(chip.tab));
        const bool clicked = area_button(chip.rect, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
        const bool hovered = ImGui::IsItemHovered();
        // The button reports a click for either mouse button, on release, so the button released
        // in this frame tells them apart. A right click only opens the menu.
        const bool right = clicked && ImGui::IsMouseReleased(ImGuiMouseButton_Right);
        const auto& r = chip.rect;
        dl->AddRectFilled(v(r.min_x, r.min_y), v(r.max_x, r.max_y), col(hovered ? c.surfaces.bg_modal : c.surfaces.bg_panel), 2.0f);
        dl->AddRect(v(r.min_x, r.min_y), v(r.max_x, r.max_y), col(hovered ? c.accents.neon : c.borders.idle), 2.0f, 0, 1.0f);
        if (chip.bell) {
            const float cx = r.min_x + 11.0f;
            dl->AddRectFilled(v(cx - 4.5f, mid - 4.5f), v(cx + 4.5f, mid + 4.5f), col(c.accents.amber), 2.0f);
        }
        draw_text(fonts::Family::Monospace, 11.0f, {chip.label_x, mid - 5.5f}, hovered ? c.text.fg_bright : c.text.fg_muted,
                  chip.label);
        if (hovered) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            ImGui::SetTooltip("%s", keys::display_shortcut("click to bring it back · ⌘⌥M brings back the last one").str().c_str());
        }
        if (clicked && !right) pending.tray = {TrayAction::Restore, chip.tab};
        // Opened and begun under the same pushed ids, which gives each chip a menu of its own;
        // both have to stay ahead of the PopID calls.
        if (right) ImGui::OpenPopup("chip-menu");
        if (ImGui::BeginPopup("chip-menu")) {
            if (ImGui::Button("bring it back")) {
                pending.tray = {TrayAction::Restore, chip.tab};
                ImGui::CloseCurrentPopup();
            }
            if (ImGui::Button("close it")) {
                pending.tray = {TrayAction::Close, chip.tab};
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
        ImGui::PopID();
        ImGui::PopID();
    }
    // GCC 12 at -O3 sees overlapping copies in the inlined string concatenation
    // (its bug 105329): the strings are distinct temporaries.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    if (lay.more)
        draw_text(fonts::Family::Monospace, 11.0f, {lay.more_x, mid - 5.5f}, c.text.fg_muted, "+" + std::to_string(*lay.more));
#pragma GCC diagnostic pop
}

void draw_header(const DeckState& s, const deck::TilePlacement& p, const DeckTab& tab, bool zoomed, Pending& pending) {
    const auto& c = current_theme_colors();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // A tab the deck cannot locate is treated as a grid cell, not as a column.
    const bool in_column = std::holds_alternative<deck::ColumnLocation>(s.deck.locate(p.tab).value_or(deck::CellLocation{}));
    const CloseInfo close{.daemon = tab.daemon, .exited = tab.exited, .reopen_window_min = s.reopen_window_min};
    for (const HeaderButton& b : header_buttons(p.rect, zoomed, in_column, close)) {
        ImGui::PushID(static_cast<int>(p.tab));
        // The tab alone would give all buttons of one tile the same id, so the position is added.
        ImGui::PushID(b.position);
        const bool clicked = area_button(b.rect);
        const bool hovered = ImGui::IsItemHovered();
        ImGui::PopID();
        ImGui::PopID();
        const auto& r = b.rect;
        dl->AddRectFilled(v(r.min_x - 1, r.min_y - 1), v(r.max_x + 1, r.max_y + 1), col(c.surfaces.bg_deep), 2.0f);
        const bool is_close = b.kind == HeaderKind::Close;
        Rgba glyph = ui::dimmed(c.accents.neon, 0.8f);
        if (hovered) {
            dl->AddRect(v(r.min_x, r.min_y), v(r.max_x, r.max_y), col(is_close ? c.accents.danger : c.accents.neon), 2.0f, 0, 1.0f);
            glyph = is_close ? c.accents.danger : ui::lightened(c.accents.neon, 0.35f);
            ImGui::SetTooltip("%s", b.tooltip.c_str());
        }
        // Centres the glyph: on a button from x = 100 to 120, a glyph 7 wide starts at 110 - 3.5 =
        // 106.5.
        const float gw = mono_width(11.0f, b.glyph);
        const deck::Vec2 ctr{(r.min_x + r.max_x) * 0.5f, (r.min_y + r.max_y) * 0.5f};
        draw_text(fonts::Family::Monospace, 11.0f, {ctr.x - gw * 0.5f, ctr.y - 5.5f}, glyph, b.glyph);
        if (clicked) pending.header = {b.kind, p.tab};
    }
}

// Resize amounts found during one frame. Cells, rows and columns hold finished weight changes;
// tiles holds raw mouse movement, since its conversion depends on whether the tile sits in a
// column or a row.
struct Collected {
    std::vector<std::pair<TabId, float>> cells;
    std::vector<std::pair<std::size_t, float>> rows;
    std::vector<std::pair<TabId, float>> columns;
    std::vector<std::tuple<TabId, float, float>> tiles;
    // Set when a gutter is let go, so the deck is saved at the end of a drag and not on each
    // movement.
    bool save = false;
};

// The total that weight_delta needs, together with the movement and the width the cells share, to
// turn points into a change of weight.
float row_weight_sum(const deck::DeckRow& row) {
    std::vector<float> w;
    for (const auto& cell : row.cells) w.push_back(cell.weight);
    return weight_sum(w);
}
float all_rows_weight_sum(const deck::Deck& d) {
    std::vector<float> w;
    for (const auto& row : d.rows) w.push_back(row.weight);
    return weight_sum(w);
}

// Puts an invisible handle into each gap between neighbours and records what the mouse does to it.
// Nothing is resized here, so all handles are measured against the layout that was drawn.
void gutters(DeckState& s, Rect tiles, const std::vector<deck::LaidOutRow>& laid, Collected& out) {
    const ImGuiIO& io = ImGui::GetIO();
    const float dx = io.MouseDelta.x, dy = io.MouseDelta.y;
    for (const auto& row : laid) {
        // Written as i + 1 < size because size() - 1 would wrap around to a huge number for an
        // empty row.
        for (std::size_t i = 0; i + 1 < row.placements.size(); ++i) {
            const auto& l = row.placements[i];
            const auto& r = row.placements[i + 1];
            ImGui::PushID(kCellGutterSalt);
            ImGui::PushID(static_cast<int>(l.tab));
            area_button({l.rect.max_x, l.rect.min_y, r.rect.min_x, l.rect.max_y});
            ImGui::PopID();
            ImGui::PopID();
            if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
            // The item stays active while the button is held, so the drag goes on when the pointer
            // leaves the narrow gap.
            if (ImGui::IsItemActive()) {
                // The span from the first cell's left edge to the last cell's right edge, with the
                // gaps between them included.
                const float w = row.placements.back().rect.max_x - row.placements.front().rect.min_x;
                if (auto d = weight_delta(row_weight_sum(s.deck.rows[row.row]), dx, w)) out.cells.emplace_back(l.tab, *d);
            }
            if (ImGui::IsItemDeactivated()) out.save = true;
        }
    }
    if (const auto ext = deck::rows_x_extent(laid)) {
        for (std::size_t i = 0; i + 1 < laid.size(); ++i) {
            const float bottom = laid[i].placements.front().rect.max_y;
            ImGui::PushID(kRowGutterSalt);
            ImGui::PushID(static_cast<int>(laid[i].row));
            area_button({ext->first, bottom, ext->second, bottom + deck::kGap});
            ImGui::PopID();
            ImGui::PopID();
            if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
            if (ImGui::IsItemActive())
                if (auto d = weight_delta(all_rows_weight_sum(s.deck), dy, tiles.height())) out.rows.emplace_back(laid[i].row, *d);
            if (ImGui::IsItemDeactivated()) out.save = true;
        }
    }
    const float total = column_total(s.deck);
    // Columns are looked up among all placements, since laid holds rows only. A column without a
    // placement gets no handle.
    const auto fresh = s.deck.layout_cells(tiles);
    for (const auto& column : s.deck.columns) {
        const auto it = std::find_if(fresh.begin(), fresh.end(), [&](const auto& p) { return p.tab == column.tab; });
        if (it == fresh.end()) continue;
        // A left column has its handle on its right edge and a right column on its left edge, in
        // the gap beside the column in both cases.
        const bool left = column.side == deck::Side::Left;
        const Rect r = left ? Rect{it->rect.max_x, it->rect.min_y, it->rect.max_x + deck::kGap, it->rect.max_y}
                            : Rect{it->rect.min_x - deck::kGap, it->rect.min_y, it->rect.min_x, it->rect.max_y};
        ImGui::PushID("deck-cdiv");
        ImGui::PushID(static_cast<int>(column.tab));
        area_button(r);
        ImGui::PopID();
        ImGui::PopID();
        if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        // The sign turns for a right column, which grows as the pointer moves left: a dx of -12
        // becomes +12 there.
        if (ImGui::IsItemActive() && dx != 0.0f)
            if (auto d = weight_delta(total, left ? dx : -dx, tiles.width())) out.columns.emplace_back(column.tab, *d);
        if (ImGui::IsItemDeactivated()) out.save = true;
    }
}

// Holds a copy of the drag, so release can clear the one in the state before it acts.
struct Drop {
    DeckDrag drag;
    deck::Vec2 point;
};

void drag_label(deck::Vec2 pointer, std::string_view text) {
    const auto& c = current_theme_colors();
    // The foreground list is drawn over all windows, so neither a tile's body nor a neighbour
    // hides the label.
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    const float w = mono_width(12.0f, text);
    const float x = pointer.x + 14.0f, y = pointer.y + 10.0f;
    // The box is 22 high: 12 for the text, with 5 above and 5 below.
    dl->AddRectFilled(v(x, y), v(x + w + 16.0f, y + 12.0f + 10.0f), col(c.surfaces.bg_modal), 4.0f);
    dl->AddRect(v(x, y), v(x + w + 16.0f, y + 12.0f + 10.0f), col(c.accents.neon), 4.0f, 0, 1.0f);
    dl->AddText(fonts::get(fonts::Family::Monospace, 12.0f), 12.0f, v(x + 8.0f, y + 5.0f), col(c.accents.neon),
                text.data(), text.data() + text.size());
}

// Shows what letting go at the pointer would do. It looks for a column tile first and a row target
// second, the order release uses; if only one of them changes, the label announces a different
// move from the one that follows.
void drag_overlay(const DeckState& s, Rect tiles, const std::vector<deck::TilePlacement>& placements,
                  const std::vector<deck::LaidOutRow>& laid) {
    if (!s.drag || !ImGui::IsMousePosValid()) return;
    const auto& c = current_theme_colors();
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    const ImVec2 m = ImGui::GetIO().MousePos;
    auto place_of = [&](TabId id) -> const deck::TilePlacement* {
        for (const auto& p : placements)
            if (p.tab == id) return &p;
        return nullptr;
    };
    auto marker = [&](const Rect& r) {
        dl->AddRectFilled(v(r.min_x + 2, r.min_y + 2), v(r.max_x - 2, r.max_y - 2), col(ui::dimmed(c.accents.magenta, 0.1f)), 4.0f);
        dl->AddRect(v(r.min_x + 2, r.min_y + 2), v(r.max_x - 2, r.max_y - 2), col(c.accents.magenta), 4.0f, 0, 2.0f);
    };
    // The tile being dragged is tinted in place, so its origin stays visible while the label
    // follows the pointer.
    if (const auto* own = place_of(s.drag->tab)) {
        const Rect& r = own->rect;
        dl->AddRectFilled(v(r.min_x + 2, r.min_y + 2), v(r.max_x - 2, r.max_y - 2), col(ui::dimmed(c.accents.neon, 0.6f)), 4.0f);
    }
    if (s.drag->kind == DeckDrag::Kind::Resize) return drag_label({m.x, m.y}, "⤡ resize");
    if (const auto column = s.deck.column_tile_at(tiles, {m.x, m.y}, s.drag->tab)) {
        if (const auto* p = place_of(*column)) marker(p->rect);
        return drag_label({m.x, m.y}, "⇄ swap with the column");
    }
    const auto target = deck::move_target_at(laid, m.x, m.y, s.drag->tab);
    if (!target) return drag_label({m.x, m.y}, "· release to focus");
    if (const auto* swap = std::get_if<deck::SwapTarget>(&*target)) {
        if (const auto* p = place_of(swap->tab)) marker(p->rect);
        const DeckTab* tab = find_tab(s.tabs, swap->tab);
        return drag_label({m.x, m.y}, "⇄ swap with " + ui::truncate_chars(tab ? tab->title : "", 24));
    }
    if (const auto* into = std::get_if<deck::IntoTarget>(&*target)) {
        for (const auto& row : laid) {
            if (row.row != into->row || row.placements.empty()) continue;
            const float x = into->index < row.placements.size() ? row.placements[into->index].rect.min_x - 6.5f
                                                                 : row.placements.back().rect.max_x + 6.5f;
            const auto& r0 = row.placements.front().rect;
            dl->AddLine(v(x, r0.min_y), v(x, r0.max_y), col(c.accents.magenta), 3.0f);
        }
        return drag_label({m.x, m.y}, "▸ move here");
    }
    // Swap and into have returned above. std::get throws on any other alternative, so a new kind
    // of target needs its own branch before this line.
    const auto& nr = std::get<deck::NewRowTarget>(*target);
    const auto y = deck::new_row_marker_y(laid, nr.at);
    const auto ext = deck::rows_x_extent(laid);
    if (y && ext) dl->AddLine(v(ext->first, *y), v(ext->second, *y), col(c.accents.magenta), 3.0f);
    drag_label({m.x, m.y}, "▤ new row");
}

void release(DeckState& s, const DeckHooks& hooks, Rect tiles, const std::vector<deck::LaidOutRow>& laid, const Drop& drop) {
    // Cleared first, so that none of the returns below leaves a drag behind.
    s.drag.reset();
    const TabId id = drop.drag.tab;
    // The resizing was already applied while the mouse moved, so only saving is left. Without
    // movement the press counts as a plain click and focuses the tile.
    if (drop.drag.kind == DeckDrag::Kind::Resize) {
        if (drop.drag.moved) hooks.save();
        else hooks.focus(id);
        return;
    }
    // Where the left button went down. Compared with the point of release, it decides whether this
    // was a click rather than a move.
    const ImVec2 press = ImGui::GetIO().MouseClickedPos[0];
    if (release_only_focuses(deck::Vec2{press.x, press.y}, drop.point)) return hooks.focus(id);
    if (const auto column = s.deck.column_tile_at(tiles, drop.point, id)) {
        // If the swap is refused, the search goes on with the row targets below.
        if (s.deck.swap_tabs(id, *column)) {
            base::log::info(kTarget, "deck :: ⇧-drag swapped tab {} with column {}", id, *column);
            hooks.save();
            return hooks.focus(id);
        }
    }
    const auto target = deck::move_target_at(laid, drop.point.x, drop.point.y, id);
    // Without a target, or with one the deck does not accept, the tile is only focused and nothing
    // is saved.
    if (!target || !s.deck.apply_drop(id, *target)) return hooks.focus(id);
    base::log::info(kTarget, "deck :: ⇧-drag moved tab {} → {}", id, deck::to_string(*target));
    hooks.save();
    hooks.focus(id);
}

}  // namespace

// Hands the deck the tab ids in list order together with the preset, and returns what
// sync_or_build reports; deck_ui does not use that result.
bool sync_deck(deck::Deck& d, std::uint8_t preset, std::span<const DeckTab> tabs) {
    std::vector<TabId> ids;
    ids.reserve(tabs.size());
    for (const auto& t : tabs) ids.push_back(t.id);
    return d.sync_or_build(preset, ids);
}

// Of the hooks, pump and draw_body may be left empty. The others are called without a test and
// have to be set.
DeckFrame deck_ui(DeckState& s, const DeckHooks& hooks, Rect area) {
    // Comes before any layout, so that the placements below are worked out from the current tab
    // list.
    sync_deck(s.deck, s.preset, s.tabs);
    if (s.zoomed && !find_tab(s.tabs, *s.zoomed)) {
        base::log::info(kTarget, "deck :: zoomed tab {} is gone — back to the grid", *s.zoomed);
        s.zoomed.reset();
    }
    // Making a tab active brings it back from the tray; the deck is saved only if that succeeded.
    if (s.active && in_tray(s.deck, *s.active) && s.deck.restore_minimized(*s.active)) hooks.save();
    // Follows the restore above, so a tab that is both active and zoomed is back on the deck by
    // now and keeps its zoom. One still in the tray loses it.
    if (s.zoomed && in_tray(s.deck, *s.zoomed)) s.zoomed.reset();
    // Read once, so the whole frame is drawn in one mode even if a button pressed in it toggles
    // the zoom.
    const bool zoomed = s.zoomed.has_value();

    const bool tray_shown = !zoomed && !s.deck.tray_tabs().empty();
    const Areas areas = split_area(area, tray_shown);
    std::vector<deck::TilePlacement> placements =
        zoomed ? std::vector<deck::TilePlacement>{{*s.zoomed, areas.tiles}} : s.deck.layout_cells(areas.tiles);

    // Tabs without a tile, such as those in the tray or hidden by a zoom, get pump in place of
    // draw_body.
    for (const auto& t : s.tabs) {
        const bool placed = std::any_of(placements.begin(), placements.end(), [&](const auto& p) { return p.tab == t.id; });
        if (!placed && hooks.pump) hooks.pump(t.id);
    }

    const auto& c = current_theme_colors();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImGuiIO& io = ImGui::GetIO();
    Pending pending;
    ImGui::PushID("deck-view");
    std::size_t number = 0;
    for (const auto& p : placements) {
        const DeckTab* tab = find_tab(s.tabs, p.tab);
        if (!tab) continue;
        // Counted after the check above, so a placement without a tab takes no number and the
        // titles run 1, 2, 3 without a gap.
        ++number;
        const bool focused = s.active && *s.active == p.tab;
        // Focus alone does not give a tile the keyboard; the deck must be interactive as well.
        const bool keyboard = focused && s.interactive;
        const std::string title =
            tile_title(zoomed, number, tile_mark(tab->bell_age_ms, tab->idle_seconds, s.idle_after_min), tab->title);
        const Rect& r = p.rect;
        dl->AddRectFilled(v(r.min_x, r.min_y), v(r.max_x, r.max_y), col(c.terminal.bg));
        if (focused)
            hud::panel_frame(r.min_x, r.min_y, r.max_x, r.max_y, c.accents.neon, c.accents.magenta, c.accents.magenta, true, title);
        else
            hud::panel_frame(r.min_x, r.min_y, r.max_x, r.max_y, ui::dimmed(c.borders.idle, 0.55f),
                             ui::dimmed(c.accents.neon, 0.65f), ui::dimmed(c.accents.neon, 0.85f), false, title);
        ImGui::PushID("deck-tile");
        ImGui::PushID(static_cast<int>(p.tab));
        // Submitted before the body and the header buttons, so that those lying over it can take
        // the mouse first.
        if (area_button(r)) pending.focus = p.tab;
        ImGui::PopID();
        ImGui::PopID();
        const Rect body = body_rect(r);
        if (hooks.draw_body) hooks.draw_body(*tab, body, focused, keyboard);
        // A window drawn over the deck (a dialog, the face, a veil) keeps its clicks.
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && ImGui::IsMouseHoveringRect(v(body.min_x, body.min_y), v(body.max_x, body.max_y)) &&
            ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
            !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId))
            pending.focus = p.tab;
        // The false turns off clipping, so the test uses the whole tile rectangle rather than the
        // part inside the current clip area.
        const bool hovered = ImGui::IsMouseHoveringRect(v(r.min_x, r.min_y), v(r.max_x, r.max_y), false);
        if (header_buttons_shown(focused, hovered, s.drag.has_value(), r.width())) draw_header(s, p, *tab, zoomed, pending);
    }
    // Sent ahead of the header and tray requests, so a focus call made by one of those comes
    // later.
    if (pending.focus) hooks.focus(*pending.focus);

    if (zoomed) {
        // A single zoomed tile has nothing to be moved or resized against, so a drag under way is
        // given up.
        s.drag.reset();
    } else {
        if (areas.tray) draw_tray(s, *areas.tray, pending);
        // Worked out before this frame's resizing, so gutters, marks and drop targets match the
        // tiles as drawn.
        const auto laid = s.deck.laid_out_rows(placements);
        Collected collected;
        gutters(s, areas.tiles, laid, collected);
        std::optional<Drop> drop;
        // These areas cover whole tiles and would take clicks from the bodies, so they exist only
        // while Shift or Ctrl is held or a drag is on. The last test keeps them in place when the
        // key is let go before the mouse button.
        if (io.KeyShift || io.KeyCtrl || s.drag) {
            for (const auto& p : placements) {
                ImGui::PushID("deck-grab");
                ImGui::PushID(static_cast<int>(p.tab));
                area_button(p.rect);
                ImGui::PopID();
                ImGui::PopID();
                if (ImGui::IsItemHovered() || ImGui::IsItemActive()) {
                    // A running drag keeps the kind it began with, whatever keys are held now.
                    const bool move = s.drag ? s.drag->kind == DeckDrag::Kind::Move : io.KeyShift;
                    ImGui::SetMouseCursor(move ? (s.drag ? ImGuiMouseCursor_Hand : ImGuiMouseCursor_Hand)
                                               : ImGuiMouseCursor_ResizeNWSE);
                }
                // Shift decides the kind, so holding both keys starts a move. The test on s.drag
                // keeps a second tile from replacing a drag that is under way.
                if (ImGui::IsItemActivated() && !s.drag)
                    s.drag = DeckDrag{.kind = io.KeyShift ? DeckDrag::Kind::Move : DeckDrag::Kind::Resize, .moved = false, .tab = p.tab};
                if (ImGui::IsItemActive() && s.drag && s.drag->tab == p.tab && s.drag->kind == DeckDrag::Kind::Resize &&
                    (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f)) {
                    collected.tiles.emplace_back(p.tab, io.MouseDelta.x, io.MouseDelta.y);
                    // Tells a real resize from a plain click when release looks at it later.
                    s.drag->moved = true;
                }
                if (ImGui::IsItemDeactivated() && s.drag && s.drag->tab == p.tab) {
                    // With no valid mouse position the tile's own centre stands in for the point
                    // of release.
                    const deck::Vec2 at = ImGui::IsMousePosValid() ? deck::Vec2{io.MousePos.x, io.MousePos.y} : p.rect.center();
                    drop = Drop{*s.drag, at};
                }
            }
        }
        // Applied only now, when the handles have all been measured against the same weights.
        for (auto [id, d] : collected.cells) s.deck.resize_cell(id, d);
        for (auto [row, d] : collected.rows) s.deck.resize_row(row, d);
        for (auto [id, d] : collected.columns) s.deck.resize_column(id, d);
        for (auto [id, dx, dy] : collected.tiles) {
            // Looked up at this point because the conversion differs: a column tile changes only
            // in width, a grid tile changes its cell's weight and its row's weight.
            const auto where = s.deck.locate(id);
            if (!where) continue;
            if (const auto* colloc = std::get_if<deck::ColumnLocation>(&*where)) {
                // Starting from opposite infinities, the first placement sets both ends. Tiles
                // from 0 to 300 and from 310 to 800 give a width of 800.
                float lo = std::numeric_limits<float>::infinity(), hi = -lo;
                for (const auto& p : placements) lo = std::min(lo, p.rect.min_x), hi = std::max(hi, p.rect.max_x);
                const bool right = s.deck.columns[colloc->index].side == deck::Side::Right;
                // The same turn of sign as for the column handles: a right column grows as the
                // mouse moves left.
                if (auto d = weight_delta(column_total(s.deck), right ? -dx : dx, hi - lo)) s.deck.resize_column(id, *d);
            } else if (const auto* cell = std::get_if<deck::CellLocation>(&*where)) {
                float w = 0.0f;
                // Finds the width of the tile's own row; without a match it stays 0.
                for (const auto& row : laid)
                    if (row.row == cell->row && !row.placements.empty())
                        w = row.placements.back().rect.max_x - row.placements.front().rect.min_x;
                if (auto d = weight_delta(row_weight_sum(s.deck.rows[cell->row]), dx, w)) s.deck.resize_cell(id, *d);
                // From the top of the first row to the bottom of the last, or 0 when there are no
                // rows.
                const float h = laid.empty() ? 0.0f
                                             : laid.back().placements.front().rect.max_y - laid.front().placements.front().rect.min_y;
                if (auto d = weight_delta(all_rows_weight_sum(s.deck), dy, h)) s.deck.resize_row(cell->row, *d);
            }
        }
        if (collected.save) hooks.save();
        // Drawn before a drop is carried out, since release clears the drag this reads.
        drag_overlay(s, areas.tiles, placements, laid);
        // The other branch ends a drag whose tile never reported a release, for example because
        // its tab closed meanwhile, as soon as no mouse button is down.
        if (drop) release(s, hooks, areas.tiles, laid, *drop);
        else if (s.drag && !ImGui::IsAnyMouseDown()) s.drag.reset();
    }
    ImGui::PopID();

    if (pending.header) {
        const auto [kind, id] = *pending.header;
        switch (kind) {
        case HeaderKind::Minimize: hooks.minimize(id); break;
        case HeaderKind::Column:
            hooks.focus(id);
            if (s.deck.toggle_column(id)) {
                // Leaves the zoom so that the tile's new place among the others can be seen.
                s.zoomed.reset();
                hooks.save();
            }
            break;
        case HeaderKind::Zoom:
            hooks.focus(id);
            s.zoomed = deck::toggled_zoom(s.zoomed, id);
            s.drag.reset();
            break;
        case HeaderKind::Close:
            if (find_tab(s.tabs, id)) hooks.close(id);
            break;
        }
    }
    // The focus call goes out even if the deck had nothing to restore, while saving depends on a
    // change. Closing first checks that the tab is still in the list.
    if (pending.tray.first == TrayAction::Restore) {
        if (s.deck.restore_minimized(pending.tray.second)) hooks.save();
        hooks.focus(pending.tray.second);
    } else if (pending.tray.first == TrayAction::Close && find_tab(s.tabs, pending.tray.second)) {
        hooks.close(pending.tray.second);
    }
    return {.deck_rect = area, .tiles_rect = areas.tiles};
}

}  // namespace tallowin::app::deckview
