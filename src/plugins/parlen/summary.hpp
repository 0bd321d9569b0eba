#pragma once
// A conversation's catch-up summary, which the chat service's own model
// writes: the latest stored one, or a fresh one asked for (a change the
// Daemon confirms before calling).

#include "plugins/parlen/api.hpp"
#include "plugins/parlen/records.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::plugins::parlen {

// The answer of both verbs; `fresh` for one just written.
[[nodiscard]] std::string summary_text(const ResolvedConversation& conversation, const std::optional<Summary>& summary,
                                       bool fresh);

[[nodiscard]] std::expected<std::string, std::string> summary(const ParlenApi& api, std::string_view conversation);
[[nodiscard]] std::expected<std::string, std::string> summarize(const ParlenApi& api, std::string_view conversation);

} // namespace tallowin::plugins::parlen
