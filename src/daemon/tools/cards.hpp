#pragma once
// The approval card of a proposed tool call: what it would do, in plain
// words, with warnings for hidden paths and paths outside the working folder.
// Every piece of the call is cut to a bound, so a card stays small whatever
// the call holds. Secrets in a command's environment never show.

#include "daemon/brain/tool_call.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::daemon::tools {

// A plug-in verb's argument schema text; none for a verb no plug-in offers.
using VerbLookup = std::function<std::optional<std::string>(std::string_view verb)>;

[[nodiscard]] std::string render_call_card(const ToolCall& call, const VerbLookup& verbs,
                                           const std::optional<std::string>& working_folder);

// " ⚠ a hidden file or folder, outside the working directory", or "".
[[nodiscard]] std::string path_warnings(std::string_view path, const std::optional<std::string>& working_folder);

// The argument names a verb's schema text declares, each once, first seen first.
[[nodiscard]] std::vector<std::string> args_schema_names(std::string_view schema);

// The card of a scheduling call; `when` is "at …" or "every …s…".
[[nodiscard]] std::string schedule_card_text(std::string_view when, std::string_view mode,
                                             const std::optional<std::string>& body, const ToolCall* tool,
                                             const std::optional<std::string>& note, const VerbLookup& verbs,
                                             const std::optional<std::string>& working_folder);

} // namespace tallowin::daemon::tools
