/*
 * Turns rectangles, weights and tab facts into placements, labels and weight changes, without
 * keeping any state between calls. For the header, header_buttons gives each button the place from
 * header_button_rect and passes its tooltip through the shortcut display. For the tray,
 * layout_tray works left to right and has chip_label cut each title to the room its share leaves.
 * For drags, weight_sum or column_total can supply the sum that weight_delta scales by the
 * pointer's movement.
 */
#include "views/deck/deck_view_geometry.hpp"

#include "keys.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tallowin::app::deckview {

Areas split_area(Rect area, bool tray_shown) {
    if (!tray_shown) return {.tiles = area, .tray = std::nullopt};
    Rect tiles = area;
    tiles.max_y = area.max_y - (kTrayStrip + kTrayGap);
    Rect strip = area;
    strip.min_y = area.max_y - kTrayStrip;
    return {.tiles = tiles, .tray = strip};
}

// A 400×300 tile at the origin gives a body from (10, 14) to (390, 290). The floor of 1 keeps the
// size positive in tiny tiles, where the body may then reach past the tile's edge.
Rect body_rect(Rect p) {
    const float w = std::max(1.0f, p.width() - 20.0f);
    const float h = std::max(1.0f, p.height() - 24.0f);
    return {p.min_x + 10.0f, p.min_y + 14.0f, p.min_x + 10.0f + w, p.min_y + 14.0f + h};
}

std::string_view close_tooltip(const CloseInfo& info) {
    // Daemon is tested first, so it wins even over an exited tab or a zero reopen window.
    if (info.daemon) return "close this tab (⌘W) · ⌘E opens it again";
    if (info.reopen_window_min == 0 || info.exited) return "close this tab (⌘W)";
    return "close this tab (⌘W) · ⌘⇧T brings it back";
}

bool header_buttons_shown(bool focused, bool hovered, bool dragging, float width) {
    return (focused || hovered) && !dragging && width >= kMinHeaderWidth;
}

// Buttons are 18 wide on a 21-point pitch and straddle the tile's top edge by 7 points each way.
// Position 0 spans max_x - 53 to max_x - 35, position 1 max_x - 74 to max_x - 56.
Rect header_button_rect(Rect p, int position) {
    const float x0 = p.max_x - 32.0f - 21.0f * static_cast<float>(position + 1);
    return {x0, p.min_y - 7.0f, x0 + 18.0f, p.min_y + 7.0f};
}

std::vector<HeaderButton> header_buttons(Rect placement, bool zoomed, bool in_column, const CloseInfo& close) {
    auto make = [&](HeaderKind kind, int pos, std::string_view glyph, std::string_view tip) {
        return HeaderButton{.kind = kind,
                            .position = pos,
                            .rect = header_button_rect(placement, pos),
                            .glyph = std::string(glyph),
                            .tooltip = keys::display_shortcut(tip).str()};
    };
    std::vector<HeaderButton> out;
    out.push_back(make(HeaderKind::Close, 0, "×", close_tooltip(close)));
    out.push_back(make(HeaderKind::Zoom, 1, "□", zoomed ? "back to the deck (⌘↵)" : "zoom this tile (⌘↵)"));
    if (zoomed) return out;
    out.push_back(make(HeaderKind::Column, 2, in_column ? "▮" : "▯",
                       in_column ? "back into the rows (⌘⇧↵)" : "take the whole column (⌘⇧↵)"));
    out.push_back(make(HeaderKind::Minimize, 3, "–", "minimize into the tray (⌘M)"));
    return out;
}

std::string_view tile_mark(std::optional<std::int64_t> bell_age_ms, std::int64_t idle_seconds,
                           std::int64_t idle_after_min) {
    if (bell_age_ms && *bell_age_ms < kBellShowMs) return "🔔 ";
    // A product that overflows means "never idle".
    if (idle_after_min >= 0 && idle_after_min <= std::numeric_limits<std::int64_t>::max() / 60 &&
        std::max<std::int64_t>(idle_seconds, 0) >= idle_after_min * 60)
        return "★ ";
    return "";
}

std::string tile_title(bool zoomed, std::size_t number, std::string_view mark, std::string_view display_title) {
    if (!zoomed) return "// " + std::to_string(number) + " " + std::string(mark) + std::string(display_title);
    const std::string raw = "// ⤢ " + std::string(mark) + std::string(display_title) + "  ·  ⌘↵ back to the deck";
    return keys::display_shortcut(raw).str();
}

std::string chip_label(std::string_view title, float room, const ui::Measure& measure) {
    if (room <= 0.0f) return {};
    const std::string label = "▴ " + std::string(title);
    if (measure(label) <= room) return label;
    if (measure("…") > room) return {};
    // Binary search over characters, not bytes, so a multi-byte character is never split. The cut
    // at lo is known to fit with its "…", while hi is taken not to, since the whole label was
    // already too wide. If lo stays 0, the result is "…" alone.
    std::size_t lo = 0, hi = ui::char_count(label);
    while (lo + 1 < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (measure(label.substr(0, ui::char_offset(label, mid)) + "…") <= room)
            lo = mid;
        else
            hi = mid;
    }
    return label.substr(0, ui::char_offset(label, lo)) + "…";
}

TrayLayout layout_tray(Rect strip, float label_width, const std::vector<TrayEntry>& entries,
                       const ui::Measure& measure) {
    TrayLayout out;
    out.label_width = label_width;
    // Also keeps the division by entries.size() below from seeing zero.
    if (entries.empty()) return out;
    const float x0 = strip.min_x, x1 = strip.max_x, y0 = strip.max_y - kTrayStrip;
    float x = x0 + label_width + 12.0f;
    // An equal share of the remaining width less the 6-point gap. With 728 points left, six
    // entries get about 115.3 each, while three would get 236.7 and are held to 220.
    out.budget = std::clamp((x1 - x) / static_cast<float>(entries.size()) - 6.0f, kChipMin, kChipMax);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TrayEntry& e = entries[i];
        if (e.tab == 0) continue;
        if (x + 60.0f > x1) {
            out.more = entries.size() - i;
            out.more_x = x;
            break;
        }
        // The 22 covers the chip's 16 points of padding plus 6 spare, and a bell takes 12 more, so
        // a chip with a label is at most budget - 6 wide.
        const float room = out.budget - 22.0f - (e.bell ? 12.0f : 0.0f);
        TrayChip chip{.tab = e.tab, .rect = {}, .label = chip_label(e.title, room, measure), .bell = e.bell};
        const float width = (chip.label.empty() ? 0.0f : measure(chip.label)) + 16.0f + (e.bell ? 12.0f : 0.0f);
        chip.rect = {x, y0 + 2.0f, x + width, y0 + 22.0f};
        chip.label_x = x + (e.bell ? 20.0f : 8.0f);
        out.chips.push_back(std::move(chip));
        x += width + 6.0f;
    }
    return out;
}

bool release_only_focuses(std::optional<deck::Vec2> press, deck::Vec2 drop) {
    // Without a recorded press there is no distance to judge, so the release counts as a real
    // drop. The limit is strict: a move of (3, 4) is 5 points and only focuses, exactly 6 does
    // not.
    if (!press) return false;
    return std::hypot(drop.x - press->x, drop.y - press->y) < kClickSlop;
}

float weight_sum(const std::vector<float>& weights) {
    float sum = 0.0f;
    for (float w : weights) sum += std::max(w, deck::kMinWeight);
    return sum;
}

std::optional<float> weight_delta(float sum, float movement, float length) {
    // The negated comparisons also reject NaN, which a plain "<= 0" would let through. For
    // example, sum 3, movement 40 and length 600 give 0.2.
    if (!(length > 0.0f) || movement == 0.0f || !(sum > 0.0f) || !std::isfinite(length)) return std::nullopt;
    return sum * movement / length;
}

float column_total(const deck::Deck& d) {
    float c = 0.0f;
    for (const auto& col : d.columns) c += std::max(col.weight, deck::kMinWeight);
    // The rows share one body weight, counted once and only when some row has a cell. Columns of 1
    // and 2 beside a body of 3 total 6, or 3 when every row is empty.
    const bool any_cell = std::any_of(d.rows.begin(), d.rows.end(), [](const auto& r) { return !r.cells.empty(); });
    if (any_cell) c += std::max(d.body_weight, deck::kMinWeight);
    // Keeps the total positive for a deck with no columns or cells, as weight_delta needs.
    return std::max(c, deck::kMinWeight);
}

}  // namespace tallowin::app::deckview
