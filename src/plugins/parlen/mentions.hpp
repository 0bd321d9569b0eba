#pragma once
// The operator's @-mentions, newest first, page after page: up to five pages
// of 100, one after the other. A page after the first that fails ends the
// read with what it has and says why. Only reads.

#include "plugins/parlen/api.hpp"
#include "plugins/parlen/records.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::plugins::parlen {

inline constexpr std::uint64_t kMentionPages = 5;

struct MentionInbox {
    std::vector<Mention> mentions; // as the service sent them
    bool complete = false;         // the last page read was short: nothing older remains
    std::optional<std::string> next_page_error;
};

// A failure of the first page is the one failure, worded for the AI.
[[nodiscard]] std::expected<MentionInbox, std::string> fetch_mentions(const ParlenApi& api);

} // namespace tallowin::plugins::parlen
