/*
 * Computes what the tab strip and the top strip show, as plain values, with no drawing and no
 * stored state. A tab's timings become a PillState, that state and the title become a PillText,
 * and the text feeds the tooltip, while fit_pills yields a character limit of the kind pill_text
 * takes. The current time comes in as an argument, so one `now` can serve a whole frame.
 */
#include "views/tabs/tab_strip_model.hpp"

#include "ui/display.hpp"
#include "views/tabs/tabs_sidebar_model.hpp"
#include "keys.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::app::tabstrip {

PillState pill_state(bool is_active_index, bool command_bar_focus, std::optional<SteadyClock::time_point> bell_at,
                     SteadyClock::time_point last_activity, std::uint64_t idle_after_min, SteadyClock::time_point now) {
    namespace sb = tabs_sidebar;
    PillState s;
    s.active = is_active_index && !command_bar_focus;
    if (bell_at) {
        const auto e = sb::elapsed_since(*bell_at, now);
        s.bell_flash = e < sb::kBellFlash;
        // Rounded up so that the repaint does not land inside the flash: 449.5 ms after the bell
        // 0.5 ms remain, and 1 ms is asked for.
        if (s.bell_flash) s.repaint_after = std::chrono::ceil<std::chrono::milliseconds>(sb::kBellFlash - e);
    }
    s.idle = sb::elapsed_since(last_activity, now) > sb::idle_threshold(idle_after_min);
    return s;
}

std::optional<SteadyClock::time_point> next_idle_change(std::span<const SteadyClock::time_point> last_activity,
                                                       std::uint64_t idle_after_min, SteadyClock::time_point now) {
    const SteadyClock::duration threshold = tabs_sidebar::idle_threshold(idle_after_min);
    std::optional<SteadyClock::time_point> soonest;
    for (const SteadyClock::time_point at : last_activity) {
        // Past the last time the clock can tell, it never does.
        if (threshold >= SteadyClock::time_point::max() - at) continue;
        // Idle once more than the threshold has passed: from the tick after it.
        const SteadyClock::time_point idle_at = at + threshold + SteadyClock::duration(1);
        // Pills already idle are passed over, since their change lies behind `now`; the rest
        // compete for the earliest time.
        if (idle_at > now && (!soonest || idle_at < *soonest)) soonest = idle_at;
    }
    return soonest;
}

PillText pill_text(const PillState& state, std::string_view display_title, std::size_t chars) {
    PillText t;
    // The prefix belongs to the counted text, so it takes room from the title; a bell flash hides
    // the idle star.
    t.full = std::string(state.bell_flash ? "🔔 " : state.idle ? "★ " : "") + std::string(display_title);
    t.shown = ui::truncate_chars(t.full, std::min(chars, kPillChars));
    t.cut = t.shown != t.full;
    return t;
}

// Tries layouts from the roomiest down and returns the first that fits. Three 28-character texts
// at 7 points a character need 732 points with all close buttons and 688 with only the active
// one's; in 600 points the loop stops at 23 characters, which take 583.
PillFit fit_pills(std::span<const std::size_t> lengths, float room, float char_width) {
    const auto width = [&](std::size_t chars, bool inactive_close) {
        float w = 0;
        for (const std::size_t n : lengths)
            w += kPillPadding + kPillSpacing + static_cast<float>(std::min(n, chars)) * char_width +
                 (inactive_close ? kPillCloseRoom : 0.0f);
        // The active pill keeps its close button.
        return w + (inactive_close || lengths.empty() ? 0.0f : kPillCloseRoom);
    };
    if (width(kPillChars, true) <= room) return {kPillChars, true};
    for (std::size_t chars = kPillChars; chars > kLeastPillChars; --chars)
        if (width(chars, false) <= room) return {chars, false};
    // Returned without measuring, so the pills may still be wider than `room` here.
    return {kLeastPillChars, false};
}

std::string pill_tooltip(const PillText& text) {
    constexpr std::string_view kHow = "click to focus · double-click to rename";
    if (!text.cut) return std::string(kHow);
    return text.full + "\n" + std::string(kHow);
}

Hint command_bar_hint(bool shown, bool live) {
    if (!shown) return {keys::display_shortcut("⌘⇧J show bar").str(), HintColor::Muted};
    if (!live) return {keys::display_shortcut("▼ ⌘↓ bar").str(), HintColor::Muted};
    return {keys::display_shortcut("▼ bar live · ⌘↑ back").str(), HintColor::Magenta};
}

int chord_hints_for(float width) {
    // The negated comparison sends a NaN width to 0 as well.
    if (!(width >= 560.0f)) return 0;
    return width >= 760.0f ? 2 : 1;
}

DaemonChip daemon_chip(std::string_view name, bool looking, bool pending) {
    // With both flags set the looking branch below answers, so amber means a notice the user is
    // not looking at.
    if (pending && !looking)
        return {fmt::format("{} •", name),
                keys::display_shortcut(fmt::format("{} has something for you · click to go there · ⌘E", name)).str(),
                HintColor::Amber};
    if (looking)
        return {std::string(name),
                keys::display_shortcut(fmt::format("you're looking at {} · ⌘E to come back here anytime", name)).str(),
                HintColor::Neon};
    return {std::string(name),
            keys::display_shortcut(fmt::format("go to {}'s tile · ⌘E · ⌘⇧E to go there and start typing", name)).str(),
            HintColor::Muted};
}

}  // namespace tallowin::app::tabstrip
