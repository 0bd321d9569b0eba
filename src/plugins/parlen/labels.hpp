#pragma once
// How every chat answer names things: conversation kinds and names, the one
// line of a conversation list, the cut of a list to a character budget, and
// the query part of a chat path. Pure functions; none calls the service.

#include "base/error.hpp"
#include "base/json.hpp"
#include "plugins/parlen/records.hpp"
#include "plugins/util/when.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::parlen {

// The character budget of a chat list answer.
inline constexpr std::size_t kAnswerBudget = 3'800;

// The trimmed text when it is present and not blank.
[[nodiscard]] std::optional<std::string_view> filled(const std::optional<std::string>& text);

struct QueryPair {
    std::string_view key;             // a fixed ASCII word, never encoded
    std::optional<std::string> value; // absent: the pair is left out
};
// "?k=v&k2=v2" with the values percent-encoded, "" when no pair has a value.
[[nodiscard]] std::string query_string(const std::vector<QueryPair>& pairs);

// "DM", "channel", "email thread", … ; "conversation" for a blank kind.
[[nodiscard]] std::string kind_label(std::string_view kind);
// A channel's name behind "# " unless it has its own "#".
[[nodiscard]] std::string decorated_name(std::string_view kind, std::string_view name);
// The decorated name on one line, or the kind's label when there is no name.
[[nodiscard]] std::string short_label(std::string_view kind, const std::optional<std::string>& name);

[[nodiscard]] std::string display_name(const Conversation& conversation);
// The kind's label, and " in {space}" when the space is known.
[[nodiscard]] std::string conversation_detail(std::string_view kind, const std::optional<std::string>& space);
// "{name} ({detail})".
[[nodiscard]] std::string conversation_label(const ResolvedConversation& resolved);
// "conversation {name} ({id})", the subject of a failed call about it.
[[nodiscard]] std::string conversation_title(const Conversation& conversation);
// What a search by name could not cover, for the end of an answer.
[[nodiscard]] std::optional<std::string> search_note(const ResolvedConversation& resolved);
// "- {id} {name} ({detail})" with its unread, muted, joined and archived marks and last message.
[[nodiscard]] std::string conversation_line(const Conversation& conversation, const std::optional<std::string>& space,
                                            const util::Clock& clock = util::system_clock());

// Appends `lines` (the first of `total` items), each after a line feed, while
// the whole reply stays within `budget` characters; the first line always goes.
// Items left out are counted in "(+{k} more — {hint})", or "(+{k} more)"
// without a hint.
void append_within_budget(std::string& reply, const std::vector<std::string>& lines, std::size_t total,
                          std::size_t budget, std::string_view hint);
// The same within the chat answers' 3,800 characters; nothing for an empty list of 0.
void push_more_line(std::string& reply, const std::vector<std::string>& lines, std::size_t total,
                    std::string_view hint);

inline constexpr std::size_t kMaxQueryChars = 300;
// The required `query` of the search and people verbs, trimmed, under 301 characters.
[[nodiscard]] base::Result<std::string> query_arg(const base::json::Value& args);
// A query already read, refused past 300 characters.
[[nodiscard]] base::Result<std::string> check_query(std::string query);

} // namespace tallowin::plugins::parlen
