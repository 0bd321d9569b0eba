#pragma once
// The chat service's replies as records. Reading is lenient about what is
// missing and strict about what is there: a missing key or null gives the
// field's default, unknown keys are skipped, but a value of the wrong kind, a
// count that is not a whole 64-bit number or a key given twice refuses the
// whole reply. Each record also reads from an array of its values in field
// order. Time stamps stay text; whoever orders or shows them parses them.

#include "base/error.hpp"
#include "base/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::parlen {

struct Conversation {
    std::string id;
    std::string kind; // as sent: "CHANNEL", "DM", "GROUP", "EMAIL_THREAD", ...
    std::string space_id;
    std::optional<std::string> name;
    std::optional<std::string> slug;
    std::optional<std::string> topic;
    bool archived = false;
    std::string visibility;
    std::optional<std::string> last_message_at;
    std::optional<std::string> last_message_id;
    std::optional<std::string> last_message_preview;
    std::optional<std::string> last_message_sender_name;
    std::int64_t message_count = 0;
    std::int64_t participant_count = 0;
    std::int64_t my_unread_count = 0;
    std::optional<std::string> counterpart_identity_id;
    std::optional<std::string> counterpart_display_name;
    std::optional<std::string> created_at;
    std::optional<std::string> updated_at;
    std::optional<bool> joined; // absent: the service did not say
    std::optional<std::string> my_notification_preference;
    std::optional<std::string> my_muted_until;
    friend bool operator==(const Conversation&, const Conversation&) = default;
};

struct Reaction {
    std::string emoji;
    std::int64_t count = 0;
    friend bool operator==(const Reaction&, const Reaction&) = default;
};

struct Message {
    std::string id;
    std::string conversation_id;
    std::optional<std::string> parent_message_id;
    std::string sender_kind;
    std::optional<std::string> sender_identity_id;
    std::optional<std::string> sender_display_name;
    std::optional<std::string> sender_avatar_url;
    std::string body_text;
    std::optional<std::string> body_html;
    std::vector<std::string> attachment_ids;
    std::vector<std::string> mention_user_ids;
    bool pinned = false;
    std::optional<std::string> edited_at;
    std::int64_t thread_count = 0;
    std::string created_at;
    std::vector<Reaction> reactions;
    std::optional<base::json::Value> metadata_json; // whatever the posting client attached
    std::int64_t thread_unread_count = 0;
    friend bool operator==(const Message&, const Message&) = default;
};

struct ThreadItem {
    Message parent; // the thread's root
    std::string conversation_id;
    std::string conversation_kind;
    std::optional<std::string> conversation_name;
    std::int64_t reply_count = 0;
    std::optional<std::string> last_reply_at;
    std::optional<std::string> last_reply_sender_name;
    std::int64_t unread_replies = 0;
    bool muted = false;
    friend bool operator==(const ThreadItem&, const ThreadItem&) = default;
};

struct ThreadPage {
    std::vector<ThreadItem> items;
    std::optional<std::string> next_cursor;
    friend bool operator==(const ThreadPage&, const ThreadPage&) = default;
};

struct ActivityItem {
    std::string message_id;
    std::string conversation_id;
    std::string conversation_kind;
    std::optional<std::string> conversation_name;
    std::optional<std::string> parent_message_id; // present for a reply in a thread
    std::string sender_display_name;
    std::string preview;
    std::string at;
    friend bool operator==(const ActivityItem&, const ActivityItem&) = default;
};

struct ActivityPage {
    std::vector<ActivityItem> items;
    std::optional<std::string> next_cursor;
    std::optional<std::string> seen_at;
    friend bool operator==(const ActivityPage&, const ActivityPage&) = default;
};

struct SearchHit {
    std::string message_id;
    std::string conversation_id;
    std::string conversation_kind;
    std::optional<std::string> conversation_name;
    std::optional<std::string> parent_message_id;
    std::string sender_display_name;
    std::string preview;
    std::string at;
    std::optional<std::string> email_direction;
    friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

struct SearchPage {
    std::vector<SearchHit> items; // best first
    std::optional<std::string> next_cursor;
    friend bool operator==(const SearchPage&, const SearchPage&) = default;
};

struct Summary {
    std::string id;
    std::string conversation_id;
    std::string window_start;
    std::string window_end;
    std::string summary_text;
    std::optional<std::string> model_id;
    std::int64_t message_count_in_window = 0;
    std::string created_at;
    friend bool operator==(const Summary&, const Summary&) = default;
};

struct User {
    std::string id;
    std::string username;
    std::string display_name;
    std::optional<bool> in_meridel; // absent: the service did not say
    std::string kind;
    friend bool operator==(const User&, const User&) = default;
};

// A page of the people directory.
struct UserPage {
    std::vector<User> content;
    std::int64_t total_elements = 0;
    std::optional<bool> last; // absent: the directory did not say
    friend bool operator==(const UserPage&, const UserPage&) = default;
};

struct Space {
    std::string id;
    std::string slug;
    std::string name;
    friend bool operator==(const Space&, const Space&) = default;
};

// Whether a person is around, by their id.
struct Presence {
    std::string identity_id;
    std::string status; // "ONLINE", "AWAY", "OFFLINE", "DO_NOT_DISTURB", or another word
    std::optional<std::string> custom_status;
    std::optional<std::string> last_seen_at;
    friend bool operator==(const Presence&, const Presence&) = default;
};

// The answer of an unread counter.
struct Count {
    std::int64_t count = 0;
    friend bool operator==(const Count&, const Count&) = default;
};

// A message that @-mentions the operator.
struct Mention {
    std::string message_id;
    std::string conversation_id;
    std::string conversation_kind;
    std::optional<std::string> conversation_name;
    std::optional<std::string> parent_message_id; // the thread root, for a reply
    std::string sender_display_name;
    std::string body_preview;
    std::string created_at;
    bool unread = false;
    friend bool operator==(const Mention&, const Mention&) = default;
};

// The operator's seat in a conversation, as marking it read answers.
struct Participant {
    std::string id;
    std::string conversation_id;
    std::string display_name;
    std::int64_t unread_count = 0;
    std::string last_read_at;
    friend bool operator==(const Participant&, const Participant&) = default;
};

// The one conversation a verb's argument named.
struct ResolvedConversation {
    Conversation conversation;
    std::optional<std::string> space; // the label of its space, when known
    std::optional<std::string> note;  // what a search by name could not cover
    friend bool operator==(const ResolvedConversation&, const ResolvedConversation&) = default;
};

// Whole reply texts. A record read alone refuses null (a blank body reads as
// null); a list or page gives none for it. Only white space may follow.
[[nodiscard]] base::Result<Conversation> read_conversation(std::string_view text);
[[nodiscard]] base::Result<std::optional<std::vector<Conversation>>> read_conversations(std::string_view text);
[[nodiscard]] base::Result<Message> read_message(std::string_view text);
[[nodiscard]] base::Result<std::optional<std::vector<Message>>> read_messages(std::string_view text);
[[nodiscard]] base::Result<std::optional<ThreadPage>> read_thread_page(std::string_view text);
[[nodiscard]] base::Result<std::optional<ActivityPage>> read_activity_page(std::string_view text);
[[nodiscard]] base::Result<std::optional<SearchPage>> read_search_page(std::string_view text);
[[nodiscard]] base::Result<std::optional<Summary>> read_summary(std::string_view text);
[[nodiscard]] base::Result<User> read_user(std::string_view text);
[[nodiscard]] base::Result<std::optional<UserPage>> read_user_page(std::string_view text);
[[nodiscard]] base::Result<std::optional<std::vector<Space>>> read_spaces(std::string_view text);
[[nodiscard]] base::Result<std::optional<std::vector<Presence>>> read_presence(std::string_view text);
[[nodiscard]] base::Result<std::optional<Count>> read_count(std::string_view text);
[[nodiscard]] base::Result<std::optional<std::vector<Mention>>> read_mentions(std::string_view text);
[[nodiscard]] base::Result<std::optional<Participant>> read_participant(std::string_view text);

} // namespace tallowin::plugins::parlen
