#pragma once
// One parsed transcript line into activity events: what the person asked,
// what the agent said, each tool it used, and the results that complete
// earlier tool uses. Ids come only from what the line says, so reading a line
// again gives the same keys and the log keeps one entry.

#include "agents/activity/entry.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace base::json {
class Value;
}

namespace tallowin::claude {

struct TranscriptItems;

// Appends the line's events to the buffer; a line of another shape adds nothing.
void read_transcript_line(TranscriptItems& items, const base::json::Value& line);

// Whether a user line holds words a person typed, rather than a note the
// program added or a tool's report.
[[nodiscard]] bool is_human_prompt(const base::json::Value& line);

// The line that stands for a person's words in a status: the first non-blank
// one, collapsed, at most 300 characters; none for markup or an interruption.
[[nodiscard]] std::optional<std::string> prompt_line(std::string_view text);

// The line's "timestamp" in UTC; none when missing or not an RFC 3339 time.
[[nodiscard]] std::optional<activity::Time> record_time(const base::json::Value& line);

// True when the text, after leading white space, is markup or an interruption
// note rather than a person's words.
[[nodiscard]] bool is_program_text(std::string_view text);

} // namespace tallowin::claude
