#pragma once
// The tile switcher (⌘P): every open tab and every tab still waiting in the
// recently-closed list, narrowed by a piece of a title or a folder. Enter or
// a click jumps to the tab (or reopens it); a middle click closes an open tab
// or ends a closed one early, and the switcher stays open.

#include "ui/search_rank.hpp"
#include "views/palette/palette.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::switcher {

struct Entry {
    enum class Kind : std::uint8_t { Open, Closed };
    Kind kind = Kind::Open;
    std::size_t tab_index = 0;       // open entries: the tab's position
    std::uint64_t closed_id = 0;     // closed entries: the tab's id
    std::uint64_t minutes_left = 0;  // closed entries
    std::string label;
    std::optional<std::string> folder;
    bool local_machine = false;
};

// "★ " when idle too long, the position counted from 1, ": ", the title.
[[nodiscard]] std::string open_label(std::size_t index, std::string_view title, bool idle);

// True when the tab's last output is longer ago than `idle_after_min` minutes.
[[nodiscard]] bool idle_too_long(std::chrono::steady_clock::time_point last_output,
                                 std::chrono::steady_clock::time_point now, std::uint64_t idle_after_min);

// Whole minutes (rounded up) until a closed tab is ended: its seconds left,
// rounded up, 0 once passed; the window is held to a day.
[[nodiscard]] std::uint64_t minutes_left(std::chrono::steady_clock::time_point closed_at,
                                         std::chrono::steady_clock::time_point now, std::uint64_t reopen_window_min);

// "closed · 2 min left", "closed · under a minute left", the folder (long ones
// as "…" and their last 49 characters), or nothing.
[[nodiscard]] std::string secondary_text(const Entry& entry);

// The row text before its budget: prefix, "⌂ ", "↺ ", label.
[[nodiscard]] std::string row_text(const Entry& entry, bool active, bool selected);

// Characters the row text may take beside a secondary text of `secondary_chars`
// characters; `w14` and `w11` are the monospace advances at 14 and 11 points.
[[nodiscard]] std::size_t title_budget(float strip_width, std::size_t secondary_chars, float w14, float w11);

// The matches in display order; `active` is the active tab's index, if any.
[[nodiscard]] std::vector<search::Match> switcher_matches(std::string_view query, const std::vector<Entry>& entries,
                                                          std::optional<std::size_t> active);

struct SwitcherFields {
    bool& open;
    std::string& query;
    std::size_t& selection;
    std::uint64_t open_counter;
};

// What the user did this frame, as entry positions; applied after drawing.
struct Outcome {
    std::optional<std::size_t> chosen;
    std::optional<std::size_t> to_end;
};

// One frame while open: Escape, the popup with the query field, matching,
// keys, Enter. A chosen entry has closed the switcher.
[[nodiscard]] Outcome switcher_frame(SwitcherFields state, const std::vector<Entry>& entries,
                                     std::optional<std::size_t> active, const palette::ListKeys& keys);

} // namespace tallowin::switcher
