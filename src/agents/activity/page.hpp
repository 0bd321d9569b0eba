#pragma once
// What the dock makes of one activity entry as text: its duration, the time
// label of its row, the whole of it as a Markdown page, the input a user
// copies, and the texts of the stream's controls. Pure functions.

#include "agents/activity/entry.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::activity {

// "999ms", "1.5s", "1m 0s", "25h 1m".
[[nodiscard]] std::string format_duration(std::uint64_t seconds, std::uint32_t nanos);
[[nodiscard]] std::string format_duration(Duration d);

// The entry's own time, else its result's, else from its start to the
// result's end; none while no result came or the end is before the start.
[[nodiscard]] std::optional<Duration> entry_duration(const ActivityEntry& entry);

// The text fenced with one backtick more than its longest run (at least
// three), trailing line feeds cut; no line feed after the closing fence.
[[nodiscard]] std::string code_fence(std::string_view text, std::string_view language);

// The line diff as text: "  same", "- removed", "+ added", "  … n unchanged lines".
[[nodiscard]] std::string diff_text(std::string_view old_text, std::string_view new_text);

// "{label} · {text clipped to 40 characters}".
[[nodiscard]] std::string page_title(const ActivityEntry& entry);

// The whole entry as Markdown; `extra` (where its agent is) joins the meta line when not empty.
[[nodiscard]] std::string entry_page(const ActivityEntry& entry, std::string_view extra);

// What the entry was given: its steps' texts, named when there are several.
[[nodiscard]] std::string input_text(const ActivityEntry& entry);

// The stream's source switch an entry belongs to: 0 Claude Code, 1 torvane,
// 2 vortel (machines), 3 other computers.
[[nodiscard]] std::size_t source_group(const ActivitySource& source);

// "09:05" for a time on the same local day as `now`, else "Dec 5 23:59".
[[nodiscard]] std::string time_label(Time at, Time now);
// "%H:%M:%S" in local time, or "%Y-%m-%d %H:%M:%S" with `with_date`.
[[nodiscard]] std::string local_clock(Time at, bool with_date);

// The paused banner: "paused · resume", "paused · 1 new · resume", "paused · 7 new · resume".
[[nodiscard]] std::string paused_banner(std::size_t held);
// The rail's badge: "‖", "‖999", "‖1.0k", "‖12.3k".
[[nodiscard]] std::string paused_badge(std::size_t held);

// Lower case for search: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic capitals.
[[nodiscard]] std::string lower_text(std::string_view text);

} // namespace tallowin::activity
