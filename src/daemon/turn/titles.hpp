#pragma once
// Short human-readable names of tool calls for approval cards, chat lines,
// notices and logs, instead of their JSON.

#include "daemon/brain/tool_call.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tallowin::daemon {

// The first text (when not empty), then each text of the list that is not
// empty and not already there, in first-seen order.
[[nodiscard]] std::vector<std::string> merge_unique(const std::optional<std::string>& first,
                                                    const std::optional<std::vector<std::string>>& rest);

// "Read 2 files", "$ make test", "Browse example.com", ...
[[nodiscard]] std::string title(const ToolCall& call);

// One line of at most 64 characters (and "…"), for notices and logs.
[[nodiscard]] std::string short_label(const ToolCall& call);

} // namespace tallowin::daemon
