#pragma once
// The order of chat records: conversations newest activity first, messages
// oldest first. Time stamps are read only for ordering here, to the microsecond.

#include "plugins/parlen/records.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tallowin::plugins::parlen {

// RFC 3339, or a date and time with seconds and no offset (UTC), trimmed, as
// microseconds since 1970; none for anything else.
[[nodiscard]] std::optional<std::int64_t> sort_time(std::string_view text);
// `lastMessageAt`, else `updatedAt`, else `createdAt`: the first that reads.
[[nodiscard]] std::optional<std::int64_t> activity_time(const Conversation& conversation);

// Newest first; ties and conversations without a time keep their order, the latter last.
void sort_newest_first(std::vector<Conversation>& conversations);
// By time then id bytes; messages without a readable time first.
void sort_oldest_first(std::vector<Message>& messages);

} // namespace tallowin::plugins::parlen
