#pragma once
// The lists a chat verb shows: the operator's conversations or one space's
// channels, what landed in their rooms, and the threads they are in. Each
// answer stays within the answer budget and says how to ask for the rest.

#include "plugins/parlen/api.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::plugins::parlen {

struct ConversationFilter {
    std::optional<std::string> query;
    std::optional<std::string> kind; // "CHANNEL", "DM", "GROUP", "EMAIL_THREAD", "VIDEO" or "LIVE"
    bool unread = false;
    std::optional<std::string> space;
    std::uint64_t limit = 25;
};
[[nodiscard]] std::expected<std::string, std::string> list_conversations(const ParlenApi& api,
                                                                         const ConversationFilter& filter);

// `since` is an instant already read from the caller's words.
[[nodiscard]] std::expected<std::string, std::string>
activity(const ParlenApi& api, const std::optional<std::string>& since, std::uint64_t limit);

// `scope` is "mine" or "all".
[[nodiscard]] std::expected<std::string, std::string> threads(const ParlenApi& api, std::string_view scope, bool unread,
                                                              std::uint64_t limit);

} // namespace tallowin::plugins::parlen
