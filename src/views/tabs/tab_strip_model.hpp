#pragma once
// The tab strip's and the top strip's arithmetic and texts, apart from
// drawing: a pill's states, text and tooltip, what the strip hands back, and
// the hints and the Daemon chip beside it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tallowin::app::tabstrip {

using TabId = std::uint64_t;
using SteadyClock = std::chrono::steady_clock;

inline constexpr std::size_t kPillChars = 28;  // longer texts keep 27 and get "…"
inline constexpr float kRenameWidth = 180.0f;

// What the user asked for in one frame; applied after drawing, in field order.
struct TabStripResult {
    std::optional<TabId> begin_rename;
    bool commit_rename = false;
    bool cancel_rename = false;
    bool new_tab = false;
    std::optional<std::size_t> focus;
    std::optional<std::size_t> close;
    std::optional<TabId> reopen;
    // The top strip's Daemon chip: none, or open its tile with the caret flag.
    std::optional<bool> open_daemon;
    bool operator==(const TabStripResult&) const = default;
};

struct PillState {
    bool active = false;
    bool bell_flash = false;
    bool idle = false;
    // The repaint that ends the flash on time.
    std::optional<std::chrono::milliseconds> repaint_after;
    bool operator==(const PillState&) const = default;
};
[[nodiscard]] PillState pill_state(bool is_active_index, bool command_bar_focus,
                                   std::optional<SteadyClock::time_point> bell_at,
                                   SteadyClock::time_point last_activity, std::uint64_t idle_after_min,
                                   SteadyClock::time_point now);
// When the first of the pills last active at `last_activity` turns idle after
// `now`, as `pill_state` tells it; none when none will.
[[nodiscard]] std::optional<SteadyClock::time_point> next_idle_change(
    std::span<const SteadyClock::time_point> last_activity, std::uint64_t idle_after_min, SteadyClock::time_point now);

struct PillText {
    std::string full;   // prefix and title
    std::string shown;  // cut to 28 characters
    bool cut = false;
};
// "🔔 " in a bell flash, else "★ " when idle, then the title, cut to `chars`.
[[nodiscard]] PillText pill_text(const PillState& state, std::string_view display_title,
                                 std::size_t chars = kPillChars);

// A pill's room in points: its text's padding, and its close button's.
inline constexpr float kPillPadding = 20.0f;
inline constexpr float kPillCloseRoom = 22.0f;
inline constexpr float kPillSpacing = 6.0f;
// The fewest characters a shortened pill keeps: "shell 12…" still tells its tab.
inline constexpr std::size_t kLeastPillChars = 10;
// How the pills fit a strip `room` points wide, their texts `lengths`
// characters long in a font of `char_width` points a character: inactive
// pills give up their close buttons first, then every text is cut to one
// length, the longest first, down to kLeastPillChars; past that the strip
// scrolls to the active pill.
struct PillFit {
    std::size_t chars = kPillChars;
    bool inactive_close = true;
    bool operator==(const PillFit&) const = default;
};
[[nodiscard]] PillFit fit_pills(std::span<const std::size_t> lengths, float room, float char_width);
[[nodiscard]] std::string pill_tooltip(const PillText& text);

// --- the top strip ---

enum class HintColor : std::uint8_t { Muted, Magenta, Neon, Amber };
struct Hint {
    std::string text;  // in shown form
    HintColor color = HintColor::Muted;
    bool operator==(const Hint&) const = default;
};
// The command bar's state hint: hidden, shown idle, or live.
[[nodiscard]] Hint command_bar_hint(bool shown, bool live);
// How many chord hints fit: 0 below 560 points, 1 ("⌘K palette") below 760, else 2.
[[nodiscard]] int chord_hints_for(float width);

struct DaemonChip {
    std::string text;
    std::string hint;  // in shown form
    HintColor color = HintColor::Muted;
    bool operator==(const DaemonChip&) const = default;
};
[[nodiscard]] DaemonChip daemon_chip(std::string_view name, bool looking, bool pending);

}  // namespace tallowin::app::tabstrip
