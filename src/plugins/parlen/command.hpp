#pragma once
// The checked request of one chat verb: one variant per verb, in the order
// of the verb table, each field named after the argument it comes from.
// Names are trimmed, one line and at most 200 characters; ids are lower-case
// UUIDs; instants are RFC 3339 UTC with "Z"; limits lie within their verb's range.

#include "plugins/parlen/lists.hpp"
#include "plugins/parlen/search.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tallowin::plugins::parlen {

namespace verb {
using Conversations = ConversationFilter;
struct Read {
    std::string conversation;
    std::uint64_t limit = 20;
    std::optional<std::string> before;
};
struct Thread {
    std::string message;
};
using Search = SearchQuery;
struct Inbox {
    std::uint64_t limit = 10;
};
struct Activity {
    std::optional<std::string> since;
    std::uint64_t limit = 25;
};
struct Threads {
    std::string scope = "mine";
    bool unread = false;
    std::uint64_t limit = 20;
};
struct Summary {
    std::string conversation;
};
struct People {
    std::string query;
    bool presence = false;
};
struct Send {
    std::string conversation;
    std::string body; // cleaned and trimmed
    bool cleaned = false;
    std::optional<std::string> reply_to;
    std::optional<std::string> command; // the admitted slash command it runs as
};
struct React {
    std::string message;
    std::string emoji;
    bool remove = false;
};
struct MarkRead {
    std::string conversation;
    bool mentions = true;
};
struct OpenDm {
    std::string person;
};
struct Summarize {
    std::string conversation;
};
} // namespace verb

using ParlenCommand = std::variant<verb::Conversations, verb::Read, verb::Thread, verb::Search, verb::Inbox,
                                   verb::Activity, verb::Threads, verb::Summary, verb::People, verb::Send, verb::React,
                                   verb::MarkRead, verb::OpenDm, verb::Summarize>;

} // namespace tallowin::plugins::parlen
