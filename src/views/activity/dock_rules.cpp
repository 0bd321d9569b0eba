/*
 * Decides the dock's width, what its grip does and the words it shows, holding no state of its
 * own. During a drag, dragged_width bounds the width to remember and dock_placement bounds the
 * width to draw; at the end release_outcome turns the remembered width into a fold, an unfold, a
 * resize or nothing. These share the header's limits, so changing one limit can shift both what is
 * drawn and what a release does. The remaining functions build labels, a session's whereabouts and
 * the actions offered for an entry.
 */
#include "views/activity/dock_rules.hpp"

#include "agents/activity/page.hpp"
#include "agents/activity/text.hpp"
#include "keys.hpp"
#include "ui/display.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace tallowin::activity_view {

DockPlacement dock_placement(std::optional<float> dragging, bool folded, float saved, float free_width) {
    constexpr float kKeptForTheRest = 260;
    float w = dragging ? *dragging : folded ? kFoldedWidth : saved;
    // Tested before the clamp, as NaN compares false with both limits and would pass through it.
    if (!std::isfinite(w)) w = kFoldedWidth;
    w = std::clamp(w, kFoldedWidth, kMaxWidth);
    const float grid = std::isfinite(free_width) ? std::round(free_width * 32) / 32 : 0.0f;
    // The rest of the window is served first. With 1000 points free a saved 340 stays 340; with
    // 350 free it shrinks to 90, which is under 110 and so shows the rail; with 200 free the floor
    // of 50 holds.
    w = std::min(w, std::max(grid - kKeptForTheRest, kFoldedWidth));
    return {w, w < kRailBelow};
}

std::string dock_title(bool meters, bool stream) {
    if (!meters) return "// ACTIVITY";
    return stream ? "// METERS · ACTIVITY" : "// METERS";
}

// The floor is 50 and not the 120 of an open dock, so that a width small enough to fold survives
// until release_outcome reads it.
float dragged_width(float wanted) { return std::clamp(wanted, 50.0f, kMaxWidth); }

FoldOutcome release_outcome(std::optional<float> stored, bool folded, float width) {
    if (!stored || !std::isfinite(*stored)) return {};
    if (*stored < kRailBelow) return folded ? FoldOutcome{} : FoldOutcome{FoldOutcome::Fold{}};
    // A release between 110 and 120 counts as open but is raised to the minimum: 115 becomes 120.
    const float w = std::clamp(*stored, kMinOpenWidth, kMaxWidth);
    if (folded) return {FoldOutcome::UnfoldTo{w}};
    if (std::abs(w - width) >= 0.5f) return {FoldOutcome::Resize{w}};
    return {};
}

FoldOutcome double_click_outcome(bool folded, float width) {
    if (folded) return {FoldOutcome::UnfoldTo{std::clamp(width, kMinOpenWidth, kMaxWidth)}};
    return {FoldOutcome::Fold{}};
}

std::size_t rail_dots(float height, std::size_t visible) {
    // A dot takes 16 points, so 100 points fit 6. A negative height is raised to 0 first, because
    // converting a negative float to an unsigned type is undefined.
    const auto fit = static_cast<std::size_t>(std::floor(std::max(0.0f, height) / 16));
    return std::min({fit, visible, std::size_t{14}});
}

std::string only_agent_label(std::string_view name) { return "only " + activity::clip_line(name, 40) + " ×"; }

std::string meters_tooltip(bool shown) {
    return keys::display_shortcut(shown ? "hide the meters (⌘⇧U)" : "show the meters (⌘⇧U)").str();
}

std::string stream_tooltip(bool shown) {
    return keys::display_shortcut(shown ? "hide the activity stream (⌘⇧Y)" : "show the activity stream (⌘⇧Y)").str();
}

std::string badge_tooltip(std::size_t held) {
    return fmt::format("the stream is paused · {} new · click to resume", held);
}

std::string hover_details(const activity::ActivityEntry& e, const SessionPlaces& places, activity::Time now) {
    std::string details = activity::source_label(e.source);
    const auto* claude = std::get_if<activity::ClaudeSource>(&e.source.value);
    if (claude && claude->helper) details += " · a helper: " + *claude->helper;
    if (std::string place = activity::place_text(e.source); !place.empty()) {
        details += " · " + place;
    } else if (claude) {
        if (const auto it = places.find(claude->pid); it != places.end() && !it->second.closed && it->second.tile)
            details += " · in tile " + keys::display_shortcut(fmt::format("⌘{}", *it->second.tile)).str();
    }
    return details + " · " +
           ui::format_age(std::chrono::time_point_cast<ui::Clock::duration>(e.at),
                          std::chrono::time_point_cast<ui::Clock::duration>(now)) +
           " ago";
}

// The order of the tests matters: the null check comes before the place is read, and a closed tab
// is reported as closed even if its tile number or minimized flag is set.
std::string session_location(bool running, const SessionPlace* place) {
    if (!running) return "no longer running";
    if (!place) return "in another window";
    if (place->closed) return activity::closed_tab_words(place->minutes_left);
    if (place->minimized) return "in a minimized tile";
    if (place->tile) return keys::display_shortcut(fmt::format("in tile ⌘{}", *place->tile)).str();
    return "in a tile";
}

std::vector<DetailItem> detail_items(const activity::ActivityEntry& e, std::string_view location,
                                     const SessionPlaces& places) {
    std::vector<DetailItem> items;
    const auto add = [&](std::string label, std::string hint, std::optional<ActivityAction> action) {
        items.push_back({keys::display_shortcut(label).str(), keys::display_shortcut(hint).str(), std::move(action)});
    };
    if (const auto* c = std::get_if<activity::ClaudeSource>(&e.source.value)) {
        if (const auto it = places.find(c->pid); it != places.end())
            add(it->second.closed ? "bring its tab back" : "go to its tile", "", GoToTile{it->second.tab});
        else
            add("go to its session", "", GoToSession{c->session_id});
    } else if (const auto* t = std::get_if<activity::TorvaneSource>(&e.source.value)) {
        add("open its conversation", "", OpenConversation{t->label, t->agent_id});
    } else if (const auto* m = std::get_if<activity::MachineSource>(&e.source.value)) {
        add("go to the machine", "", GoToMachine{m->machine});
    }
    // The page is built on each call, so a click queues the entry as it stood in that frame.
    add("open as a tab", "the whole of it as a page you can keep",
        OpenAsTab{activity::page_title(e), activity::entry_page(e, location)});
    if (!e.steps.empty()) add("copy input", "", CopyText{activity::input_text(e)});
    if (const activity::ActivityResult* r = e.result.get()) add("copy result", "", CopyText{r->text});
    // The empty action is what marks this item as the closing one; entry_detail relies on it.
    add("close", "close (esc)", std::nullopt);
    return items;
}

} // namespace tallowin::activity_view
