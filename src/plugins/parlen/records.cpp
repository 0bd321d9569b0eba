/*
 * Maps the JSON keys of the chat service onto the structs of records.hpp and turns whole reply
 * texts into them. A struct that arrives in a reply has a specialisation of base::json::Record
 * whose tuple pairs keys with member pointers, and the read functions at the end pass the text to
 * json::from_text, which works from these tables. No state is kept between calls. The
 * specialisations must stay above the read functions, because C++ wants an explicit specialisation
 * declared before the first use that would instantiate the template.
 */
#include "plugins/parlen/records.hpp"

namespace json = base::json;
namespace pp = tallowin::plugins::parlen;

namespace {
// Missing or null: the default of a default-made record.
constexpr unsigned kPlain = json::Default | json::NullIsDefault;
} // namespace

// Written at global scope but belonging to base::json, so field is found without a prefix while
// the records need the pp alias. From {"id":"c1"} the flagged members take their defaults: kind is
// empty, archived is false and the three counts are 0. A count of 0 can therefore also mean that
// the service sent none.
template <> struct base::json::Record<pp::Conversation> {
    using C = pp::Conversation;
    static constexpr std::string_view name = "Conversation";
    // Order matters, since a record may also arrive as an array: the seventh value is read as
    // archived. A field inserted in the middle shifts all positions after it. joined is optional
    // and has no kPlain, so unset stays distinct from false; by_name in resolve.cpp relies on that
    // when it merges two reads.
    static constexpr auto fields = std::tuple{
        field("id", &C::id),
        field("kind", &C::kind, kPlain),
        field("spaceId", &C::space_id, kPlain),
        field("name", &C::name),
        field("slug", &C::slug),
        field("topic", &C::topic),
        field("archived", &C::archived, kPlain),
        field("visibility", &C::visibility, kPlain),
        field("lastMessageAt", &C::last_message_at),
        field("lastMessageId", &C::last_message_id),
        field("lastMessagePreview", &C::last_message_preview),
        field("lastMessageSenderName", &C::last_message_sender_name),
        field("messageCount", &C::message_count, kPlain),
        field("participantCount", &C::participant_count, kPlain),
        field("myUnreadCount", &C::my_unread_count, kPlain),
        field("counterpartIdentityId", &C::counterpart_identity_id),
        field("counterpartDisplayName", &C::counterpart_display_name),
        field("createdAt", &C::created_at),
        field("updatedAt", &C::updated_at),
        field("joined", &C::joined),
        field("myNotificationPreference", &C::my_notification_preference),
        field("myMutedUntil", &C::my_muted_until),
    };
};

// Both members are flagged, so an empty object gives an empty emoji with count 0 and is not
// refused. As an array, ["ok", 3] reads as emoji ok, count 3.
template <> struct base::json::Record<pp::Reaction> {
    using R = pp::Reaction;
    static constexpr std::string_view name = "Reaction";
    static constexpr auto fields = std::tuple{
        field("emoji", &R::emoji, kPlain),
        field("count", &R::count, kPlain),
    };
};

// Of the members that are not optional, id alone goes without kPlain. A message may thus come out
// with an empty body_text or created_at, and code that parses the time must expect an empty text.
template <> struct base::json::Record<pp::Message> {
    using M = pp::Message;
    static constexpr std::string_view name = "Message";
    // attachmentIds, mentionUserIds and reactions are flagged, so null gives an empty vector and
    // loops over them need no extra check. Moving threadUnreadCount up beside threadCount would
    // change how array replies are read.
    static constexpr auto fields = std::tuple{
        field("id", &M::id),
        field("conversationId", &M::conversation_id, kPlain),
        field("parentMessageId", &M::parent_message_id),
        field("senderKind", &M::sender_kind, kPlain),
        field("senderIdentityId", &M::sender_identity_id),
        field("senderDisplayName", &M::sender_display_name),
        field("senderAvatarUrl", &M::sender_avatar_url),
        field("bodyText", &M::body_text, kPlain),
        field("bodyHtml", &M::body_html),
        field("attachmentIds", &M::attachment_ids, kPlain),
        field("mentionUserIds", &M::mention_user_ids, kPlain),
        field("pinned", &M::pinned, kPlain),
        field("editedAt", &M::edited_at),
        field("threadCount", &M::thread_count, kPlain),
        field("createdAt", &M::created_at, kPlain),
        field("reactions", &M::reactions, kPlain),
        field("metadataJson", &M::metadata_json),
        field("threadUnreadCount", &M::thread_unread_count, kPlain),
    };
};

// parent is a whole Message read through its own table, so a value of the wrong kind deep inside
// one root message refuses the entire page. It has no kPlain, so the table asks for no blank root
// in its place.
template <> struct base::json::Record<pp::ThreadItem> {
    using T = pp::ThreadItem;
    static constexpr std::string_view name = "ThreadItem";
    static constexpr auto fields = std::tuple{
        field("parent", &T::parent),
        field("conversationId", &T::conversation_id, kPlain),
        field("conversationKind", &T::conversation_kind, kPlain),
        field("conversationName", &T::conversation_name),
        field("replyCount", &T::reply_count, kPlain),
        field("lastReplyAt", &T::last_reply_at),
        field("lastReplySenderName", &T::last_reply_sender_name),
        field("unreadReplies", &T::unread_replies, kPlain),
        field("muted", &T::muted, kPlain),
    };
};

// Unlike the lists inside Message, items has no kPlain here. The optional next_cursor stays unset
// when the reply holds null for it.
template <> struct base::json::Record<pp::ThreadPage> {
    using P = pp::ThreadPage;
    static constexpr std::string_view name = "ThreadPage";
    static constexpr auto fields = std::tuple{
        field("items", &P::items),
        field("nextCursor", &P::next_cursor),
    };
};

// messageId is the one member with neither a flag nor an optional type. preview and at may be
// empty, which matters to whoever sorts by time.
template <> struct base::json::Record<pp::ActivityItem> {
    using A = pp::ActivityItem;
    static constexpr std::string_view name = "ActivityItem";
    static constexpr auto fields = std::tuple{
        field("messageId", &A::message_id),
        field("conversationId", &A::conversation_id, kPlain),
        field("conversationKind", &A::conversation_kind, kPlain),
        field("conversationName", &A::conversation_name),
        field("parentMessageId", &A::parent_message_id),
        field("senderDisplayName", &A::sender_display_name, kPlain),
        field("preview", &A::preview, kPlain),
        field("at", &A::at, kPlain),
    };
};

// seenAt stands third, which leaves items and nextCursor at the same positions as in the other
// cursor pages.
template <> struct base::json::Record<pp::ActivityPage> {
    using P = pp::ActivityPage;
    static constexpr std::string_view name = "ActivityPage";
    static constexpr auto fields = std::tuple{
        field("items", &P::items),
        field("nextCursor", &P::next_cursor),
        field("seenAt", &P::seen_at),
    };
};

// Repeats the keys of ActivityItem in the same order and adds emailDirection at the end. The
// tables are separate, so a key that changes in both replies has to be changed twice.
template <> struct base::json::Record<pp::SearchHit> {
    using H = pp::SearchHit;
    static constexpr std::string_view name = "SearchHit";
    static constexpr auto fields = std::tuple{
        field("messageId", &H::message_id),
        field("conversationId", &H::conversation_id, kPlain),
        field("conversationKind", &H::conversation_kind, kPlain),
        field("conversationName", &H::conversation_name),
        field("parentMessageId", &H::parent_message_id),
        field("senderDisplayName", &H::sender_display_name, kPlain),
        field("preview", &H::preview, kPlain),
        field("at", &H::at, kPlain),
        field("emailDirection", &H::email_direction),
    };
};

// The hits keep the order of the reply, and that order is their ranking; nothing here sorts them.
template <> struct base::json::Record<pp::SearchPage> {
    using P = pp::SearchPage;
    static constexpr std::string_view name = "SearchPage";
    static constexpr auto fields = std::tuple{
        field("items", &P::items),
        field("nextCursor", &P::next_cursor),
    };
};

// Here id is flagged and may be empty, while summaryText is not. An empty id is thus no sign that
// there is no summary; the optional from read_summary tells that.
template <> struct base::json::Record<pp::Summary> {
    using S = pp::Summary;
    static constexpr std::string_view name = "Summary";
    static constexpr auto fields = std::tuple{
        field("id", &S::id, kPlain),
        field("conversationId", &S::conversation_id, kPlain),
        field("windowStart", &S::window_start, kPlain),
        field("windowEnd", &S::window_end, kPlain),
        field("summaryText", &S::summary_text),
        field("modelId", &S::model_id),
        field("messageCountInWindow", &S::message_count_in_window, kPlain),
        field("createdAt", &S::created_at, kPlain),
    };
};

// inMeridel can say yes, no or nothing. open_dm in react.cpp turns a person away only on an
// explicit false, so a plain bool with kPlain would make silence count as a no and block those
// people.
template <> struct base::json::Record<pp::User> {
    using U = pp::User;
    static constexpr std::string_view name = "User";
    static constexpr auto fields = std::tuple{
        field("id", &U::id),
        field("username", &U::username, kPlain),
        field("displayName", &U::display_name, kPlain),
        field("inMeridel", &U::in_meridel),
        field("kind", &U::kind, kPlain),
    };
};

// Pages by totalElements and last, not by a cursor. A missing totalElements reads as 0 even when
// content has entries, so test content itself for emptiness.
template <> struct base::json::Record<pp::UserPage> {
    using P = pp::UserPage;
    static constexpr std::string_view name = "UserPage";
    static constexpr auto fields = std::tuple{
        field("content", &P::content),
        field("totalElements", &P::total_elements, kPlain),
        field("last", &P::last),
    };
};

// slug and name may both come out empty, so code that labels a space has to cope with that. id is
// what resolve.cpp sends to ask for the channels.
template <> struct base::json::Record<pp::Space> {
    using S = pp::Space;
    static constexpr std::string_view name = "Space";
    static constexpr auto fields = std::tuple{
        field("id", &S::id),
        field("slug", &S::slug, kPlain),
        field("name", &S::name, kPlain),
    };
};

// status may be empty as well as an unknown word, so a switch over it needs a fallback.
template <> struct base::json::Record<pp::Presence> {
    using P = pp::Presence;
    static constexpr std::string_view name = "Presence";
    static constexpr auto fields = std::tuple{
        field("identityId", &P::identity_id),
        field("status", &P::status, kPlain),
        field("customStatus", &P::custom_status),
        field("lastSeenAt", &P::last_seen_at),
    };
};

// Reads an object, not a bare number: {"count": 4} gives 4.
template <> struct base::json::Record<pp::Count> {
    using C = pp::Count;
    static constexpr std::string_view name = "Count";
    static constexpr auto fields = std::tuple{
        field("count", &C::count),
    };
};

// Differs from ActivityItem in using bodyPreview and createdAt for preview and at. A missing
// unread reads as false, so such a mention looks already read.
template <> struct base::json::Record<pp::Mention> {
    using M = pp::Mention;
    static constexpr std::string_view name = "Mention";
    static constexpr auto fields = std::tuple{
        field("messageId", &M::message_id),
        field("conversationId", &M::conversation_id, kPlain),
        field("conversationKind", &M::conversation_kind, kPlain),
        field("conversationName", &M::conversation_name),
        field("parentMessageId", &M::parent_message_id),
        field("senderDisplayName", &M::sender_display_name, kPlain),
        field("bodyPreview", &M::body_preview, kPlain),
        field("createdAt", &M::created_at, kPlain),
        field("unread", &M::unread, kPlain),
    };
};

// lastReadAt is a flagged plain string, so null becomes an empty text, unlike the optional
// lastSeenAt of Presence.
template <> struct base::json::Record<pp::Participant> {
    using P = pp::Participant;
    static constexpr std::string_view name = "Participant";
    static constexpr auto fields = std::tuple{
        field("id", &P::id),
        field("conversationId", &P::conversation_id, kPlain),
        field("displayName", &P::display_name, kPlain),
        field("unreadCount", &P::unread_count, kPlain),
        field("lastReadAt", &P::last_read_at, kPlain),
    };
};

namespace tallowin::plugins::parlen {

// Reads into the bare struct, so a successful result holds a conversation and needs no second
// test. read_message and read_user work the same way.
base::Result<Conversation> read_conversation(std::string_view text) { return json::from_text<Conversation>(text); }
// Has three outcomes: an error, success without a list for null, and success with a list, which is
// empty for []. Test the result first, then the optional inside it.
base::Result<std::optional<std::vector<Conversation>>> read_conversations(std::string_view text) {
    return json::from_text<std::optional<std::vector<Conversation>>>(text);
}
base::Result<Message> read_message(std::string_view text) { return json::from_text<Message>(text); }
base::Result<std::optional<std::vector<Message>>> read_messages(std::string_view text) {
    return json::from_text<std::optional<std::vector<Message>>>(text);
}
base::Result<std::optional<ThreadPage>> read_thread_page(std::string_view text) {
    return json::from_text<std::optional<ThreadPage>>(text);
}
base::Result<std::optional<ActivityPage>> read_activity_page(std::string_view text) {
    return json::from_text<std::optional<ActivityPage>>(text);
}
base::Result<std::optional<SearchPage>> read_search_page(std::string_view text) {
    return json::from_text<std::optional<SearchPage>>(text);
}
// A single record, yet read through an optional like the pages, so null is a valid answer and
// gives none.
base::Result<std::optional<Summary>> read_summary(std::string_view text) {
    return json::from_text<std::optional<Summary>>(text);
}
base::Result<User> read_user(std::string_view text) { return json::from_text<User>(text); }
base::Result<std::optional<UserPage>> read_user_page(std::string_view text) {
    return json::from_text<std::optional<UserPage>>(text);
}
base::Result<std::optional<std::vector<Space>>> read_spaces(std::string_view text) {
    return json::from_text<std::optional<std::vector<Space>>>(text);
}
base::Result<std::optional<std::vector<Presence>>> read_presence(std::string_view text) {
    return json::from_text<std::optional<std::vector<Presence>>>(text);
}
// null gives none and not a Count of 0, which keeps "no answer" apart from "nothing unread".
base::Result<std::optional<Count>> read_count(std::string_view text) {
    return json::from_text<std::optional<Count>>(text);
}

base::Result<std::optional<std::vector<Mention>>> read_mentions(std::string_view text) {
    return json::from_text<std::optional<std::vector<Mention>>>(text);
}
// null is accepted here too, so check the optional before using the unread count.
base::Result<std::optional<Participant>> read_participant(std::string_view text) {
    return json::from_text<std::optional<Participant>>(text);
}

} // namespace tallowin::plugins::parlen
