#pragma once
// The texts made of Claude Code's tool uses and of other programs' files: one
// tidy line of any text, the few words that say what a tool use did, and the
// labelled details under an activity entry. Pure functions of their inputs.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::json {
class Value;
}
namespace tallowin::activity {
struct ActivityStep;
}

namespace tallowin::claude {

// At most `max_chars` characters; a longer text keeps max_chars − 1 and "…".
[[nodiscard]] std::string clip(std::string_view text, std::size_t max_chars);
// One line to draw: escape sequences and control strings left out with their
// parameters, other control characters and direction overrides too, runs of
// white space one blank and none at either end, bytes that are not UTF-8
// shown as U+FFFD.
[[nodiscard]] std::string collapse_ws(std::string_view text);
// A JSON string, collapsed and clipped; none for another value or blank text.
[[nodiscard]] std::optional<std::string> text_of(const base::json::Value* value, std::size_t max_chars);
// The trimmed string under `key` of an object; none when missing, not a string or blank.
[[nodiscard]] std::optional<std::string> text_field(const base::json::Value& input, std::string_view key);
// The last component of a path ('/' or '\' between them); the path itself when it has none.
[[nodiscard]] std::string file_name(std::string_view path);

// What the tool use was about, in at most 80 characters: a file name, a
// pattern, a host; the tool's name when its input says nothing.
[[nodiscard]] std::string tool_label(std::string_view name, const base::json::Value& input);
// The label behind the tool's verb: "read main.cpp", "started a helper".
[[nodiscard]] std::string tool_phrase(std::string_view name, const std::optional<std::string>& label);
// "{tool} · {server}" for a tool-server name "mcp__{server}__{tool}".
[[nodiscard]] std::optional<std::string> mcp_label(std::string_view name);
// The host of a URL, without user, port or path; brackets of an address kept.
[[nodiscard]] std::optional<std::string> url_host(std::string_view url);
// `"{pattern}"`, with " in {file name}" when the input names a path.
[[nodiscard]] std::string grep_label(const base::json::Value& input, std::string_view pattern);

// The labelled details of one tool use, within the entry's byte budget.
[[nodiscard]] std::vector<activity::ActivityStep> tool_use_details(std::string_view name,
                                                                   const base::json::Value& input);
// Indented JSON with members in byte order of their keys, at most 32 KiB of
// it; a cut one ends "\n…more not shown".
[[nodiscard]] std::string json_preview(const base::json::Value& value);
// A checklist of `TodoWrite` items: "[x] done", "[…] doing", "[ ] to do".
[[nodiscard]] std::string todo_list_text(const std::vector<base::json::Value>& todos);

} // namespace tallowin::claude
