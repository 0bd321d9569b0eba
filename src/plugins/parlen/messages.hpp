#pragma once
// The recent messages of a conversation and a whole thread as text for the
// AI: one line per message, within the answer budget, the oldest left out
// first and counted. Only reads; nothing is marked read.

#include "plugins/parlen/api.hpp"
#include "plugins/parlen/records.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::parlen {

// The display name, else the kind in lower case, else "someone".
[[nodiscard]] std::string sender_name(const Message& message);
// The body, else how many attachments it has, else "".
[[nodiscard]] std::string message_body(const Message& message);
// "- {id} {sender}, {age}: {body}" and its reply, reaction, pinned and edited marks.
[[nodiscard]] std::string message_block(const Message& message, std::size_t body_limit);

// The answer of a conversation's page, `messages` oldest first.
[[nodiscard]] std::string read(const ResolvedConversation& conversation, const std::vector<Message>& messages,
                               std::uint64_t limit, const std::optional<std::string>& before);
// The answer of a thread, `replies` oldest first; `message` as the caller named it.
[[nodiscard]] std::string thread(const Message& root, const std::vector<Message>& replies, std::string_view message);

// The verbs: a page of the newest messages, or those before an RFC 3339 instant.
[[nodiscard]] std::expected<std::string, std::string> read_recent(const ParlenApi& api, std::string_view conversation,
                                                                  std::uint64_t limit,
                                                                  const std::optional<std::string>& before);
// `message` is a checked, lower-case id of the root or of any reply.
[[nodiscard]] std::expected<std::string, std::string> read_thread(const ParlenApi& api, std::string_view message);

} // namespace tallowin::plugins::parlen
