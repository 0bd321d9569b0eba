#pragma once
// Full-text search of the operator's messages, narrowed to a conversation
// and a sender when asked, best hits first.

#include "plugins/parlen/api.hpp"

#include <expected>
#include <optional>
#include <string>

namespace tallowin::plugins::parlen {

struct SearchQuery {
    std::string query;
    std::optional<std::string> conversation; // any form the resolver reads
    std::optional<std::string> from;         // a person: id, @username or name
    std::optional<std::string> kind;         // "CHANNEL", "DM", "GROUP", "EMAIL_THREAD", "VIDEO" or "LIVE"
    std::optional<std::string> has;          // "attachment" or "link"
    std::optional<std::string> after;        // RFC 3339 instants in UTC
    std::optional<std::string> before;
    std::optional<std::string> cursor; // as an earlier answer gave it
};

[[nodiscard]] std::expected<std::string, std::string> search(const ParlenApi& api, const SearchQuery& query);

} // namespace tallowin::plugins::parlen
