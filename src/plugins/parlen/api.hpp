#pragma once
// The chat service's read calls: one GET each under "{surface}/api" with the
// bearer token, a blank body read as null, and a reply that is not the
// expected record worded as one decode failure. Ids go into paths only in
// their canonical form, so a refused id never reaches the service.

#include "plugins/parlen/records.hpp"
#include "rest/rest.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::parlen {

// The context of one verb call, built anew for each.
struct ParlenApi {
    std::string base_url; // the surface's address without trailing "/", then "/api"
    // Reads, then writes, then generating a summary.
    std::array<std::chrono::milliseconds, 3> timeouts{std::chrono::seconds(25), std::chrono::seconds(60),
                                                      std::chrono::seconds(120)};
    std::string token;
};

// The context for the chat surface at `surface_url`.
[[nodiscard]] ParlenApi parlen_api(std::string_view surface_url, std::string token);

template <class T> using Reply = std::expected<T, SurfaceError>;

// Conversations and spaces per page of the own list.
inline constexpr std::uint64_t kPageSize = 100;

// A UUID in one of its four usual text forms as 36 lower-case characters,
// or the decode failure "`{text}` is not a parlen id (a UUID)".
[[nodiscard]] Reply<std::string> parse_id(std::string_view text);

// GET of `path` read as a list of conversations; none when the service answered null.
[[nodiscard]] Reply<std::optional<std::vector<Conversation>>> get_conversations(const ParlenApi& api,
                                                                                std::string_view path);
// One conversation by its canonical id; a blank body is a decode failure.
[[nodiscard]] Reply<Conversation> get_conversation(const ParlenApi& api, std::string_view id);
[[nodiscard]] Reply<std::vector<Conversation>> get_conversations_page(const ParlenApi& api, std::uint64_t page);
[[nodiscard]] Reply<std::vector<Conversation>> get_space_channels(const ParlenApi& api, std::string_view space_id);
[[nodiscard]] Reply<std::vector<Space>> get_spaces(const ParlenApi& api);
[[nodiscard]] Reply<Message> get_message(const ParlenApi& api, std::string_view message_id);
// A page of threads ("mine" or "all"); `limit` is held to 1..100.
[[nodiscard]] Reply<ThreadPage> get_threads(const ParlenApi& api, std::string_view scope,
                                            const std::optional<std::string>& cursor, std::uint64_t limit);
[[nodiscard]] std::string threads_path(std::string_view scope, const std::optional<std::string>& cursor,
                                       std::uint64_t limit);
// An unread counter's `count`, 0 when the service gave none.
[[nodiscard]] Reply<std::int64_t> get_count(const ParlenApi& api, std::string_view path);
// The two counters of the inbox, a failure worded for the AI.
[[nodiscard]] std::expected<std::int64_t, std::string> thread_list_unread(const ParlenApi& api);
[[nodiscard]] std::expected<std::int64_t, std::string> mailbox_unread(const ParlenApi& api);
[[nodiscard]] std::string threads_failure_text(SurfaceError error);

// GET of `path` read as a list of messages, null as none.
[[nodiscard]] Reply<std::vector<Message>> get_messages(const ParlenApi& api, std::string_view path);
[[nodiscard]] Reply<ActivityPage> get_activity(const ParlenApi& api, std::string_view query);
// The search page of a query string; none when the service answered null.
[[nodiscard]] Reply<SearchPage> search_messages(const ParlenApi& api, std::string_view query);
// The latest stored summary of a conversation (canonical id), or none.
[[nodiscard]] Reply<std::optional<Summary>> latest_summary(const ParlenApi& api, std::string_view id);
// Has the service write a fresh summary, within the third time limit.
[[nodiscard]] Reply<std::optional<Summary>> generate_summary(const ParlenApi& api, std::string_view id);
// The presence of the people whose canonical ids are given, in one request.
[[nodiscard]] Reply<std::vector<Presence>> get_presence(const ParlenApi& api, const std::vector<std::string>& ids);

// The reply of a post or of opening a DM as its one record; a blank body is a decode failure.
[[nodiscard]] Reply<Message> message_reply(util::SendOutcome outcome);
[[nodiscard]] Reply<Conversation> conversation_reply(util::SendOutcome outcome);

// One person by canonical id; a blank body is a decode failure.
[[nodiscard]] Reply<User> get_user(const ParlenApi& api, std::string_view id);
// A page of the people directory for `query` (sent as given); null is the empty page.
[[nodiscard]] Reply<UserPage> search_users(const ParlenApi& api, std::string_view query, std::uint64_t size);

} // namespace tallowin::plugins::parlen
