/*
 * Decides the sidebar's width, the result of its fold grip, its rows and their texts, all without
 * drawing. A drag passes from grip_live_width through panel_width while it lasts, then through
 * grip_release to apply_fold, the one function here that changes the configuration. Rows are built
 * afresh from the tabs and a given `now`, and the text and rail functions read only the finished
 * SidebarRow. The time helpers saturate instead of overflowing, and their callers rely on that.
 */
#include "views/tabs/tabs_sidebar_model.hpp"

#include "keys.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tallowin::app::tabs_sidebar {

// The cap comes last and so beats the saved width. Saved 400 with 500 free gives a cap of 240 and
// a list of 240; with 350 free the cap is 90, which turns the panel into a rail although it is not
// collapsed.
PanelWidth panel_width(std::optional<float> live, bool collapsed, float saved_width, float free_width) {
    float w = live ? *live : (collapsed ? kRailWidth : saved_width);
    // Has to come before the clamp, which would let a NaN through.
    if (!std::isfinite(w)) w = kRailWidth;
    w = std::clamp(w, kRailWidth, kMaxWidth);
    // A non-finite free width leaves the cap out rather than poisoning the width.
    const float cap = std::isfinite(free_width) ? std::max(kRailWidth, free_width - kDeckKeeps) : kMaxWidth;
    w = std::min(w, cap);
    return {w, w < kListFrom};
}

// A right panel from 1000 to 1200 with the pointer at 1050 is 150 wide. The result is not clamped
// and turns negative once the pointer passes the far edge.
float grip_live_width(PanelSide side, float pointer_x, float left, float right) {
    return side == PanelSide::Left ? pointer_x - left : right - pointer_x;
}

bool grip_hint_shown(float live_width, bool folded) { return live_width < kListFrom && !folded; }

// Widths from 110 up to 120 count as a list but are raised to 120, so a release at 112 gives 120.
// Below 110 an open panel folds and a folded one stays as it is.
PanelFold grip_release(std::optional<float> stored, bool folded, float saved_width) {
    if (!stored || !std::isfinite(*stored)) return {};
    if (*stored < kListFrom) return folded ? PanelFold{} : PanelFold{PanelFold::Kind::Fold, 0.0f};
    const float w = std::clamp(*stored, kMinListWidth, kMaxWidth);
    if (folded) return {PanelFold::Kind::Unfold, w};
    // A release within half a point of the saved width is no change, so nothing needs saving.
    if (std::fabs(w - saved_width) >= 0.5f) return {PanelFold::Kind::Resize, w};
    return {};
}

PanelFold grip_double_click(bool folded, float saved_width) {
    if (!folded) return {PanelFold::Kind::Fold, 0.0f};
    // Unfolding goes back to the saved width, raised to 120 if it is smaller; a non-finite one
    // gives 120.
    const float w = std::isfinite(saved_width) ? std::clamp(saved_width, kMinListWidth, kMaxWidth) : kMinListWidth;
    return {PanelFold::Kind::Unfold, w};
}

std::optional<std::string_view> apply_fold(AppConfig& config, const PanelFold& fold) {
    switch (fold.kind) {
    // Leaves tabs_width untouched, so a later double-click can restore the list at its former
    // width.
    case PanelFold::Kind::Fold: config.tabs_collapsed = true; return "fold";
    case PanelFold::Kind::Unfold:
        config.tabs_width = fold.width;
        config.tabs_collapsed = false;
        return "fold";
    case PanelFold::Kind::Resize: config.tabs_width = fold.width; return "width";
    case PanelFold::Kind::Keep: break;
    }
    return std::nullopt;
}

SteadyClock::duration idle_threshold(std::uint64_t idle_after_min) {
    using Rep = SteadyClock::duration::rep;
    constexpr auto kMax = std::numeric_limits<Rep>::max();
    constexpr Rep per_minute = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::minutes(1)).count();
    // Compared while still unsigned and before multiplying, so neither the cast nor the product
    // can overflow. With a nanosecond clock the limit is 153,722,867 minutes.
    if (idle_after_min > static_cast<std::uint64_t>(kMax / per_minute)) return SteadyClock::duration::max();
    return SteadyClock::duration(static_cast<Rep>(idle_after_min) * per_minute);
}

SteadyClock::duration elapsed_since(SteadyClock::time_point at, SteadyClock::time_point now) {
    // Must come before the subtraction, which wraps to a huge gap when `at` is later than `now`.
    if (at >= now) return SteadyClock::duration::zero();
    // The true gap always fits in the unsigned count, where `now - at` may overflow.
    using Rep = SteadyClock::duration::rep;
    // Unsigned wrap-around gives the true distance even across zero: from -5 to 3 it is 8.
    const std::uint64_t gap = static_cast<std::uint64_t>(now.time_since_epoch().count()) -
                              static_cast<std::uint64_t>(at.time_since_epoch().count());
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max());
    return gap > kMax ? SteadyClock::duration::max() : SteadyClock::duration(static_cast<Rep>(gap));
}

std::optional<std::chrono::milliseconds> bell_repaint(std::optional<SteadyClock::time_point> bell_at,
                                                      SteadyClock::time_point now) {
    if (!bell_at) return std::nullopt;
    const auto e = elapsed_since(*bell_at, now);
    // At an age of exactly 450 ms this still returns 0 ms, though the flash itself is already
    // over, so a repaint falls due at once.
    if (e > kBellFlash) return std::nullopt;
    return std::chrono::ceil<std::chrono::milliseconds>(kBellFlash - e);
}

// Three passes share `listed`, so the first pass to reach a tab places it. With reading order 7,
// 4, tray 9 and tabs 4, 9, 7, 2 the rows are 7, 4, 9, 2, the first two numbered 0 and 1 and the
// others unnumbered. Ids without a tab are skipped.
std::vector<SidebarRow> sidebar_rows(const std::vector<RowTab>& tabs, const RowInputs& in,
                                     std::optional<std::chrono::milliseconds>* repaint) {
    std::vector<SidebarRow> rows;
    rows.reserve(tabs.size());
    std::vector<bool> listed(tabs.size(), false);
    const auto threshold = idle_threshold(in.idle_after_min);
    auto index_of = [&](TabId id) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < tabs.size(); ++i)
            if (tabs[i].id == id) return i;
        return std::nullopt;
    };
    auto add = [&](std::size_t i) {
        if (listed[i]) return;
        listed[i] = true;
        const RowTab& t = tabs[i];
        // Keeps a sooner time already in `*repaint`, so one variable can gather deadlines from
        // several sources.
        if (auto due = bell_repaint(t.bell_at, in.now); due && repaint && (!*repaint || *due < **repaint))
            *repaint = due;
        SidebarRow row;
        // The number is the place in reading_order, not in the result, so ids skipped for want of
        // a tab still use up a number.
        if (auto at = std::find(in.reading_order.begin(), in.reading_order.end(), t.id); at != in.reading_order.end())
            row.number = static_cast<std::size_t>(at - in.reading_order.begin());
        row.title = t.title;
        row.cwd = t.cwd;
        row.tab_id = t.id;
        row.in_tray = std::find(in.tray.begin(), in.tray.end(), t.id) != in.tray.end();
        row.active = in.active == t.id;
        row.highlighted = row.active && !in.command_bar_focus;
        row.bell_flash = t.bell_at && elapsed_since(*t.bell_at, in.now) < kBellFlash;
        row.idle = elapsed_since(t.last_activity, in.now) > threshold;
        rows.push_back(std::move(row));
    };
    for (TabId id : in.reading_order)
        if (auto i = index_of(id)) add(*i);
    for (TabId id : in.tray)
        if (auto i = index_of(id)) add(*i);
    for (std::size_t i = 0; i < tabs.size(); ++i) add(i);
    return rows;
}

std::string count_line(std::size_t tabs) { return fmt::format("// {} tab{}", tabs, tabs == 1 ? "" : "s"); }

// The tray outranks the number, and the bell outranks idleness. Numbers are 0-based: 8 gives the
// "⌘9" text and 9 gives "tile 10". The separator appears only when both halves have text.
std::string row_facts(const SidebarRow& row) {
    std::string place;
    if (row.in_tray)
        place = "in the tray — click to bring it back";
    else if (row.number && *row.number >= 9)
        place = fmt::format("tile {}", *row.number + 1);
    else if (row.number)
        place = keys::display_shortcut(fmt::format("⌘{} goes here", *row.number + 1)).str();
    const std::string_view mood = row.bell_flash ? "rang its bell" : row.idle ? "quiet for a while" : "";
    if (place.empty()) return std::string(mood);
    if (mood.empty()) return place;
    return place + " · " + std::string(mood);
}

std::vector<MenuEntry> row_menu(bool in_tray) {
    using K = SidebarRequest::Kind;
    return {{"rename", K::BeginRename},
            in_tray ? MenuEntry{"bring it back", K::Go} : MenuEntry{"minimize", K::ToggleMinimize},
            {"close", K::Close}};
}

RailLook rail_look(const SidebarRow& row) {
    if (row.highlighted) return RailLook::Highlighted;
    if (row.bell_flash) return RailLook::Bell;
    if (row.idle || row.in_tray) return RailLook::Ghost;
    return RailLook::Plain;
}

// Tells what rail_look cannot: a highlighted row's bell shows up only here, as amber, and neon
// marks the active tab while the command bar holds the keyboard.
RailOutline rail_outline(const SidebarRow& row) {
    if (row.active && !row.highlighted) return RailOutline::Neon;
    if (row.bell_flash) return RailOutline::Amber;
    return RailOutline::None;
}

std::string closed_list_label(std::string_view cut_title, std::uint64_t minutes_left) {
    return fmt::format("↺ {}  · {} min left", cut_title, minutes_left);
}

std::string closed_time_text(std::uint64_t minutes_left) {
    // 0 and 1 have wordings of their own; counting starts with "2 min left".
    if (minutes_left == 0) return "closing now";
    if (minutes_left == 1) return "under a minute left to bring it back";
    return fmt::format("{} min left to bring it back", minutes_left);
}

std::string strip_closed_chip(std::size_t n) { return fmt::format("↺ {}", n); }

std::string strip_closed_tooltip(std::size_t n) {
    if (n == 1) return "a closed tab is still running — click to bring it back";
    // Zero would take the plural form here, as in rail_closed_tooltip.
    return fmt::format("{} closed tabs are still running — click to bring one back", n);
}

std::string rail_closed_chip(std::size_t n) { return fmt::format("↺{}", n); }

std::string rail_closed_tooltip(std::size_t n) {
    if (n == 1) return "1 closed tab can come back — click to pick it";
    return fmt::format("{} closed tabs can come back — click to pick one", n);
}

}  // namespace tallowin::app::tabs_sidebar
