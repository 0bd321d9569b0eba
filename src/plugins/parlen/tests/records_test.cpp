/*
 * These tests fix how JSON replies become typed records and which replies are refused. Records can
 * come as objects or as arrays in field order, unknown keys are skipped, and many fields take a
 * default when absent or null. Identifying fields are required, and a wrong type, a repeated key
 * or trailing text fails the whole read. Successful reads are compared with expected structs,
 * while a shared helper runs tables of bad replies and looks for a fragment of each error.
 */
#include "plugins/parlen/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace pp = tallowin::plugins::parlen;

namespace {

// A reply text and what reading it must give: success, or an error holding `error`.
struct Refusal {
    // Both members are views, so the text behind them has to outlive the table; the tables here
    // use string literals.
    std::string_view text;
    std::string_view error;
};

// `Read` is any reader that takes the reply text and whose error has a `message`, so one helper
// serves conversations, messages, pages, summaries and users.
template <class Read> void expect_refused(Read read, const std::vector<Refusal>& cases) {
    for (const auto& [text, error] : cases) {
        const auto got = read(text);
        // A fatal check in a helper leaves just the helper: if a reply is accepted by mistake, the
        // rest of its table is skipped but the calling test goes on.
        ASSERT_FALSE(got) << text;
        EXPECT_NE(got.error().message.find(error), std::string::npos) << text << " → " << got.error().message;
    }
}

} // namespace

TEST(ParlenRecords, AConversationDefaultsWhatIsMissingAndRefusesWhatIsWrong) {
    const auto bare = pp::read_conversation(R"({"id":"c"})");
    ASSERT_TRUE(bare) << bare.error().message;
    // Comparing the whole struct, not single fields, means a new member with a different default
    // or a stray value is noticed as well.
    EXPECT_EQ(*bare, pp::Conversation{.id = "c"});

    // Null counts as absent for these fields. Keys are matched with their case, so "Id" is an
    // unknown key and cannot clash with "id", and unknown nested values are skipped whole.
    const auto nulls = pp::read_conversation(R"({"id":"c","archived":null,"myUnreadCount":null,"joined":null,
        "name":null,"Id":"skipped","extra":{"a":[1,{}]}})");
    ASSERT_TRUE(nulls) << nulls.error().message;
    EXPECT_EQ(*nulls, pp::Conversation{.id = "c"});

    // Values that are present stay as sent: a negative count is not raised to zero, blanks are not
    // trimmed, and an empty name remains different from no name.
    const auto given = pp::read_conversation(R"({"id":"c","myUnreadCount":-3,"joined":false,"name":"","slug":" x "})");
    ASSERT_TRUE(given) << given.error().message;
    EXPECT_EQ(given->my_unread_count, -3);
    EXPECT_EQ(given->joined, false);
    EXPECT_EQ(given->name, std::optional<std::string>(""));
    EXPECT_EQ(given->slug, std::optional<std::string>(" x "));

    // In array form, position decides the field: id first, then kind. Fields past the end of a
    // short array take their defaults.
    const auto positional = pp::read_conversation(R"(["x","CHANNEL"])");
    ASSERT_TRUE(positional) << positional.error().message;
    EXPECT_EQ(positional->id, "x");
    EXPECT_EQ(positional->kind, "CHANNEL");
    EXPECT_FALSE(positional->name);

    // Unlike the optional fields, `id` may not be null. A count must be written as an integer, so
    // 2.0 is refused, and 9223372036854775808 is one more than a signed 64-bit integer holds. An
    // array longer than the record is refused too. In the last case trailing text is reported
    // although the first object also lacks its id.
    expect_refused(
        pp::read_conversation,
        {
            // A conversation is one only with its id.
            {"{}", "missing field `id`"},
            {R"({"error":"no such conversation"})", "missing field `id`"},
            {R"({"id":null})", "invalid type: null"},
            {R"({"id":"c","myUnreadCount":2.0})", "invalid type"},
            {R"({"id":"c","messageCount":9223372036854775808})", "invalid value"},
            {R"({"id":"a","id":"a"})", "duplicate field `id`"},
            {R"({"id":"c","archived":"true"})", "expected a boolean"},
            {R"(["1","2","3","4","5","6",false,"8","9","10","11","12",13,14,15,"16","17","18","19",true,"21","22","23"])",
             "fewer elements"},
            {"null", "expected struct Conversation"},
            {R"({} {})", "trailing"},
        });
}

TEST(ParlenRecords, AListOfConversationsIsNoneForNullAndFailsWholeOnOneBadElement) {
    // Null in place of a list reads successfully as no list, which differs from an error.
    EXPECT_FALSE(pp::read_conversations("null").value());
    // Object and array forms may be mixed within one list.
    EXPECT_EQ(pp::read_conversations(R"([{"id":"a"},["b"]])").value()->at(1).id, "b");
    // One bad element fails the list instead of being dropped, so a caller does not get a
    // shortened list unawares. Null is accepted for the whole list but not for an element.
    expect_refused(pp::read_conversations, {
                                               {R"([{"id":"a"},{"id":7}])", "invalid type"},
                                               {R"([{"id":"a"},null])", "expected struct Conversation"},
                                               {R"({"id":"a"})", "a sequence"},
                                           });
}

TEST(ParlenRecords, AMessageKeepsItsMetadataAsGivenAndReadsItsReactions) {
    EXPECT_EQ(pp::read_message(R"({"id":"m"})").value(), pp::Message{.id = "m"});
    EXPECT_EQ(pp::read_message(R"(["m"])").value(), pp::Message{.id = "m"});
    EXPECT_EQ(pp::read_message(R"({"id":"m","pinned":null,"threadCount":null,"reactions":null,"metadataJson":null})")
                  .value(),
              pp::Message{.id = "m"});

    // Metadata may be any JSON value. The middle case is a string that itself contains JSON, and
    // it has to stay a string, not be parsed a second time.
    for (std::string_view metadata : {"7", R"("{\"a\":1}")", R"({"a":[1,true]})"}) {
        const auto text = std::string(R"({"id":"m","metadataJson":)") + std::string(metadata) + "}";
        const auto m = pp::read_message(text);
        // Both the result and the optional inside it must hold a value before the double
        // dereference below.
        ASSERT_TRUE(m && m->metadata_json) << text;
        EXPECT_EQ(*m->metadata_json, base::json::parse(metadata).value()) << text;
    }

    // "BodyText" holds a number, which would be refused if keys were matched without regard to
    // case. An empty parent id is kept as an empty string, and a reaction that lacks its emoji or
    // count gets "" or 0.
    const auto m = pp::read_message(R"({"id":"m","bodyText":"hi","BodyText":5,"threadCount":-2,"parentMessageId":"",
        "attachmentIds":[],"reactions":[{"emoji":"👍"},{"count":2},{"emoji":"🎉","count":1,"who":["a"]}]})");
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->body_text, "hi");
    EXPECT_EQ(m->thread_count, -2);
    EXPECT_EQ(m->parent_message_id, std::optional<std::string>(""));
    EXPECT_EQ(m->reactions, (std::vector<pp::Reaction>{{"👍", 0}, {"", 2}, {"🎉", 1}}));

    // An empty array is refused since the id has no element to come from. The array of nineteen
    // numbers is refused for its length, not for the types inside it. A repeated key is an error
    // even when both values agree.
    expect_refused(pp::read_message, {
                                         {"{}", "missing field `id`"},
                                         {"[]", "invalid length 0"},
                                         {R"({"id":"m","threadCount":3.0})", "invalid type"},
                                         {R"({"id":"m","threadCount":"3"})", "invalid type"},
                                         {R"({"id":"m","threadCount":9223372036854775808})", "invalid value"},
                                         {R"({"id":"m","attachmentIds":["a",null]})", "expected a string"},
                                         {R"({"id":"m","reactions":{}})", "a sequence"},
                                         {R"({"id":"m","reactions":[3]})", "struct Reaction"},
                                         {R"({"id":"m","pinned":true,"pinned":true})", "duplicate field `pinned`"},
                                         {"[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19]", "fewer elements"},
                                         {"null", "expected struct Message"},
                                     });
}

TEST(ParlenRecords, ThreadAndActivityPagesReadTheirItemsAndNothingForNull) {
    // Null means there is no page, while an empty item list is a real page equal to the default
    // one; callers can tell the two apart.
    EXPECT_FALSE(pp::read_thread_page("null").value());
    EXPECT_EQ(pp::read_thread_page(R"({"items":[]})").value(), pp::ThreadPage{});

    // The three items use the object form, the array form (message, conversation id, kind) and an
    // object with nulls and lookalike keys. Neither "mutedSpace" nor "Muted" may set `muted`.
    const auto page = pp::read_thread_page(R"({"items":[{"parent":{"id":"p"}},[{"id":"q"},"c1","CHANNEL"],
        {"parent":{"id":"r"},"conversationKind":null,"conversationName":null,"mutedSpace":true,"Muted":true,
        "replyCount":-1}],
        "nextCursor":"n"})");
    ASSERT_TRUE(page && *page) << page.error().message;
    const auto& items = (*page)->items;
    // A wrong count has to stop the test here, as the lines below index the items directly.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], pp::ThreadItem{.parent = {.id = "p"}});
    EXPECT_EQ(items[1].parent, pp::Message{.id = "q"});
    EXPECT_EQ(items[1].conversation_id, "c1");
    EXPECT_EQ(items[1].conversation_kind, "CHANNEL");
    EXPECT_FALSE(items[2].muted);
    EXPECT_FALSE(items[2].conversation_name);
    EXPECT_EQ(items[2].reply_count, -1);
    EXPECT_EQ((*page)->next_cursor, std::optional<std::string>("n"));

    // `items` itself may not be null, although the whole page may. An error inside a nested
    // message fails the page, and trailing text is again reported ahead of the absent list.
    expect_refused(pp::read_thread_page,
                   {
                       // A page without its list, or an item without its message, is no page.
                       {"{}", "missing field `items`"},
                       {R"({"items":null})", "invalid type: null"},
                       {R"({"items":[{}]})", "missing field `parent`"},
                       {R"({"items":[["x"]]})", "expected struct Message"},
                       {R"({"items":[{"parent":{"id":"p"},"muted":false,"muted":false}]})", "duplicate field `muted`"},
                       {R"({"items":5})", "a sequence"},
                       {R"({"items":[5]})", "struct ThreadItem"},
                       {R"({"items":[null]})", "struct ThreadItem"},
                       {R"({"items":[{"parent":{"id":"p"},"replyCount":1.5}]})", "invalid type"},
                       {R"({"items":[{"parent":{"id":"p"},"replyCount":"3"}]})", "invalid type"},
                       {"{} x", "trailing"},
                   });

    // A null time becomes an empty string, whereas the absent parent id stays an empty optional.
    const auto activity = pp::read_activity_page(R"({"items":[{"messageId":"m1","at":null}],"seenAt":"t"})");
    ASSERT_TRUE(activity && *activity) << activity.error().message;
    EXPECT_EQ((*activity)->items.at(0).message_id, "m1");
    EXPECT_EQ((*activity)->items.at(0).at, "");
    EXPECT_FALSE((*activity)->items.at(0).parent_message_id);
    EXPECT_EQ((*activity)->seen_at, std::optional<std::string>("t"));
    expect_refused(pp::read_activity_page,
                   {{R"({"items":[5]})", "struct ActivityItem"}, {R"({"items":[{}]})", "missing field `messageId`"}});
}

TEST(ParlenRecords, SearchHitsSummariesAndPeople) {
    // The array form has room for nine elements, the ninth being the email direction. The refusals
    // that follow start with ten.
    const auto hits = pp::read_search_page(R"({"items":[{"messageId":"m"},["1","2","3","4","5","6","7","8","9"]]})");
    ASSERT_TRUE(hits && *hits) << hits.error().message;
    EXPECT_EQ((*hits)->items.at(0), pp::SearchHit{.message_id = "m"});
    EXPECT_EQ((*hits)->items.at(1).email_direction, std::optional<std::string>("9"));
    // A repeat is recognised by the key having been seen, not by a value being set: emailDirection
    // counts as a duplicate even though its first value was null.
    expect_refused(
        pp::read_search_page,
        {
            {R"({"items":[["1","2","3","4","5","6","7","8","9","10"]]})", "fewer elements"},
            {R"({"items":[{}]})", "missing field `messageId`"},
            {R"({"items":[{"messageId":"m","emailDirection":null,"emailDirection":"in"}]})",
             "duplicate field `emailDirection`"},
            {R"({"items":[{"messageId":"m","at":5}]})", "invalid type"},
            {R"({"items":[null]})", "struct SearchHit"},
        });

    // Blanks around null do not change its meaning: there is no summary.
    EXPECT_FALSE(pp::read_summary(" null ").value());
    const auto summary =
        pp::read_summary(R"({"modelId":null,"summaryText":"so far","messageCountInWindow":-3,"model":"m"})");
    ASSERT_TRUE(summary && *summary) << summary.error().message;
    EXPECT_FALSE((*summary)->model_id);
    EXPECT_EQ((*summary)->summary_text, "so far");
    EXPECT_EQ((*summary)->message_count_in_window, -3);
    // The text is the one thing a summary cannot do without, so null is refused there, while a
    // null model id passed above.
    expect_refused(pp::read_summary, {
                                         {"{}", "missing field `summaryText`"},
                                         {R"({"summaryText":null})", "invalid type: null"},
                                         {R"({"summaryText":"a","messageCountInWindow":12.0})", "invalid type"},
                                         {R"({"summaryText":"a","messageCountInWindow":"12"})", "invalid type"},
                                         {R"({"summaryText":"a","summaryText":"a"})", "duplicate field `summaryText`"},
                                     });

    // The array gives id, username and display name; the last two members keep their defaults.
    const auto user = pp::read_user(R"(["u1","ana","Ana"])");
    ASSERT_TRUE(user) << user.error().message;
    EXPECT_EQ(*user, (pp::User{"u1", "ana", "Ana", std::nullopt, ""}));
    // The reader keeps the leading @ of a username, so code that compares or prints usernames has
    // to allow for it.
    const auto keeps_at = pp::read_user(R"({"id":"u","username":"@ana","email":"a@b","roles":["x"],"inMeridel":false})");
    ASSERT_TRUE(keeps_at) << keeps_at.error().message;
    EXPECT_EQ(keeps_at->username, "@ana");
    EXPECT_EQ(keeps_at->in_meridel, false);
    // Null leaves the flag unset, which is not the same as the false read just above.
    EXPECT_FALSE(pp::read_user(R"({"id":"u","inMeridel":null})").value().in_meridel);
    // A user has no "nothing" form: null is an error here, unlike for pages and summaries.
    expect_refused(pp::read_user, {
                                      {"null", "invalid type: null, expected struct User"},
                                      {R"({"id":"a","id":"b"})", "duplicate field `id`"},
                                      {R"({"id":"u","inMeridel":"yes"})", "expected a boolean"},
                                      {R"({"username":"ana"})", "missing field `id`"},
                                  });
}
