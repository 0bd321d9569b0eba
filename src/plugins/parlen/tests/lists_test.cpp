/*
 * Checks the wording, filtering, paging and cut-off of the conversation, activity and thread
 * listings. A test builds JSON with the helpers below, stores it in a ChatStandIn under the
 * request path and query, and compares the text that a call through `chat.api` returns. The keys
 * therefore also pin down page sizes, cursors and escaping. An entry in `replies` wins over one in
 * `by_id` for the same path, which is how a test turns a working request into a failing one
 * halfway through.
 */
#include "plugins/parlen/lists.hpp"
#include "plugins/parlen/tests/chat_stand_in.hpp"
#include "plugins/util/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pp = tallowin::plugins::parlen;
using namespace parlen_test;

namespace {

// The leading comma lets this be pasted behind earlier JSON fields. at(3) gives 10:13:00Z, and
// arguments from 0 to 49 stay within the hour.
std::string at(int minute) { return R"(,"lastMessageAt":"2026-01-01T10:)" + std::to_string(10 + minute) + R"(:00Z")"; }

// `n` sets both the id and the time of last activity, so of two low numbers the higher is listed
// first. `more` is pasted in raw and must start with a comma unless it is empty.
std::string counted(int n, const std::string& kind, const std::string& name, int unread, const std::string& more = "") {
    return conversation(uuid(1, n), kind, name, at(n) + R"(,"myUnreadCount":)" + std::to_string(unread) + more);
}

std::string ask(ChatStandIn& chat, const pp::ConversationFilter& filter) {
    // The checks here are EXPECT because ASSERT returns without a value and so cannot be used in a
    // function that returns a string. After a failed call the test goes on with an empty answer.
    auto out = pp::list_conversations(chat.api, filter);
    EXPECT_TRUE(out) << out.error();
    expect_clean(out.value_or(""));
    return out.value_or("");
}

std::string thread_item(int n, int replies, int unread, const std::string& extra = "") {
    return R"({"parent":{"id":")" + uuid(3, n) + R"(","senderDisplayName":"Ann","bodyText":"root )" +
           std::to_string(n) + R"("},"conversationId":")" + uuid(1, 1) +
           R"(","conversationKind":"CHANNEL","conversationName":"general","replyCount":)" + std::to_string(replies) +
           R"(,"unreadReplies":)" + std::to_string(unread) + extra + "}";
}

// An empty cursor leaves `nextCursor` out altogether, while a blank one such as " " is still sent.
std::string thread_page(const std::vector<std::string>& items, const std::string& cursor = "") {
    return R"({"items":)" + json_list(items) + (cursor.empty() ? "" : R"(,"nextCursor":")" + cursor + "\"") + "}";
}

} // namespace

TEST(ParlenConversations, FiltersAndTheirQualifiersShapeTheHeader) {
    ChatStandIn chat;
    // Unread leaves 2 and 3, the kind channel leaves 1 and 3, and the query "DESIGN" leaves 2 and
    // 3, so only 3 passes the three together.
    chat.own = {counted(1, "CHANNEL", "general", 0), counted(2, "DM", "Design review" + kHostile, 4),
                counted(3, "CHANNEL", "design", 2, R"(,"topic":"all things design")")};
    struct Case {
        pp::ConversationFilter filter;
        std::string expected_start;
        // Counts the header too, so an answer without conversations has 1.
        std::size_t lines;
    };
    // The qualifiers come out as kind, unread, query. The kind is matched in either case and shown
    // in lower case, while the query is quoted as typed.
    const std::vector<Case> cases{
        {{.query = "nothing"}, "No conversations (matching \"nothing\").", 1},
        {{.kind = "GROUP", .unread = true}, "No conversations (group, with unread messages).", 1},
        {{.query = "DESIGN", .kind = "channel", .unread = true},
         "1 conversation (channel, with unread messages, matching \"DESIGN\"), newest activity first:\n- " +
             uuid(1, 3) + " # design (channel) · 2 unread",
         2},
        {{.unread = true}, "2 conversations (with unread messages), newest activity first:\n- " + uuid(1, 3), 3},
        {{}, "3 conversations, newest activity first:\n- " + uuid(1, 3), 4},
    };
    for (const auto& c : cases) {
        const auto out = ask(chat, c.filter);
        EXPECT_TRUE(out.starts_with(c.expected_start)) << out;
        // The answer has no trailing newline, so its lines are its newlines plus one.
        EXPECT_EQ(std::ranges::count(out, '\n') + 1, static_cast<long>(c.lines)) << out;
    }
    chat.own = {counted(1, "DM", "x", 0)};
    EXPECT_EQ(ask(chat, {.unread = true}), "No conversations (with unread messages).");
    const auto long_query = std::string(70, 'q');
    EXPECT_EQ(ask(chat, {.query = long_query}), "No conversations (matching \"" + std::string(60, 'q') + "…\").");
}

TEST(ParlenConversations, LongListsAreCutAndCountedAndTenFullPagesSaySo) {
    ChatStandIn chat;
    for (int i = 1; i <= 150; ++i)
        chat.own.push_back(counted(i, "CHANNEL", "c" + std::to_string(i), 1));
    // Both the limit of 100 and the character budget can end this list, so the number shown is
    // worked out from the answer below. The extra 80 leaves room for the closing line.
    const auto hundred = ask(chat, {.limit = 100});
    EXPECT_LE(tallowin::plugins::util::char_count(hundred), 3'800u + 80);
    const auto tail = hundred.substr(hundred.rfind('\n') + 1);
    EXPECT_TRUE(tail.starts_with("(+") && tail.ends_with(" more — narrow with query, kind or unread, or raise limit)"))
        << tail;
    // Header, items and tail make two lines more than the items, hence one newline more. With 40
    // shown there would be 41 newlines and a tail of "(+110 more".
    const auto shown = std::ranges::count(hundred, '\n') - 1;
    EXPECT_EQ(tail, "(+" + std::to_string(150 - shown) + " more — narrow with query, kind or unread, or raise limit)");

    EXPECT_TRUE(ask(chat, {.limit = 2}).ends_with("\n(+148 more — narrow with query, kind or unread, or raise limit)"));

    // A thousand conversations fill ten pages of 100. The last page is full too, so the listing
    // cannot tell that nothing follows and says how far it read.
    chat.own.clear();
    for (int i = 1; i <= 1'000; ++i)
        chat.own.push_back(counted(i, "DM", "d", 0));
    EXPECT_TRUE(
        ask(chat, {.limit = 1})
            .starts_with(
                "1000 conversations, newest activity first:\n(read the first 1000 of your conversations only)\n- "));
}

TEST(ParlenConversations, ASpaceShowsItsChannelsWithTheOperatorsCounts) {
    ChatStandIn chat;
    chat.space_count = 2;
    // The space's channels carry no unread counts. Those come from the operator's own list in
    // `chat.own` and are joined by id.
    chat.channels[2] = {
        conversation(uuid(1, 1), "CHANNEL", "one", at(1)), conversation(uuid(1, 2), "CHANNEL", "two", at(2)),
        conversation(uuid(1, 3), "CHANNEL", "three", at(3)), conversation(uuid(1, 4), "CHANNEL", "four", at(4))};
    // Writing one id in upper case shows that the join ignores case, or "two" would lose its 5
    // unread.
    auto upper = uuid(1, 2);
    std::ranges::transform(upper, upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    chat.own = {counted(1, "CHANNEL", "one", 3), conversation(upper, "CHANNEL", "two", R"(,"myUnreadCount":5)"),
                counted(3, "CHANNEL", "three", 1)};

    // Channel four is missing from the operator's list, has no count and drops out, which leaves 3
    // of the 4.
    const auto unread = ask(chat, {.unread = true, .space = "s2"});
    EXPECT_TRUE(unread.starts_with("3 channels in s2 (with unread messages), newest activity first:\n- " + uuid(1, 3) +
                                   " # three (channel) · 1 unread"))
        << unread;
    EXPECT_NE(unread.find(uuid(1, 2) + " # two (channel) · 5 unread"), std::string::npos) << unread;

    // Only the operator's own list fails now. A plain listing can do without it and adds a note,
    // but the unread filter depends on the counts and has to fail.
    chat.replies["/conversations?page=0&pageSize=100"] =
        Response::json(500, R"({"message":"down )" + kHostile + R"("})");
    const auto noted = ask(chat, {.space = "s2"});
    EXPECT_TRUE(
        noted.starts_with("4 channels in s2, newest activity first:\n(your unread counts and mutes could not be "
                          "read: HTTP 500: "))
        << noted;
    EXPECT_EQ(noted.find(" unread\n"), std::string::npos);
    const auto failed = pp::list_conversations(chat.api, {.unread = true, .space = "s2"});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("HTTP 500")) << failed.error();

    EXPECT_TRUE(pp::list_conversations(chat.api, {.space = "nowhere"})
                    .error()
                    .starts_with("you are not in a space called `nowhere` — your spaces: s1, s2"));
}

TEST(ParlenActivity, ItemsAreListedAsSentAndAnEmptyPageSaysSince) {
    ChatStandIn chat;
    // The colons are escaped in the request, yet the answer repeats the time as it was given. A
    // cursor on an empty page adds no hint about more.
    chat.by_id["/activity?since=2026-01-01T00%3A00%3A00Z&limit=20"] = R"({"items":[],"nextCursor":"c"})";
    EXPECT_EQ(pp::activity(chat.api, "2026-01-01T00:00:00Z", 20).value(),
              "Nothing landed in the operator's rooms since 2026-01-01T00:00:00Z.");

    // The object is left open so that each use below can add its own `parentMessageId` and the
    // closing brace.
    const std::string item =
        R"({"messageId":"m1","conversationId":"c1","conversationKind":"CHANNEL","conversationName":"general",)"
        R"("senderDisplayName":"Ann","preview":"hi )" +
        kHostile + R"(","at":"soon")";
    // This page is an array read by position: the items, the cursor, then when the operator last
    // looked. The blank parent makes the first item an ordinary message, "p" makes the second a
    // thread reply, and the unreadable time "soon" is printed as sent.
    chat.by_id["/activity?limit=5"] =
        R"([[)" + item + R"(,"parentMessageId":" "},)" + item + R"(,"parentMessageId":"p"}],"more","later"])";
    const auto out = pp::activity(chat.api, std::nullopt, 5).value();
    expect_clean(out);
    EXPECT_EQ(out, "What landed in the operator's rooms, newest first (they last looked at activity later):\n"
                   "- m1 in # general (c1) · Ann, soon: hi\n"
                   "- m1 in # general (c1) · Ann, soon · thread reply: hi\n"
                   "(more happened before these — narrow with a later `since`, or parlen.read one conversation)");

    chat.replies["/activity?limit=5"] = Response::text(200, "<html>hi</html>", "text/html");
    EXPECT_TRUE(
        pp::activity(chat.api, std::nullopt, 5).error().starts_with("the server answered with an HTML"));
}

TEST(ParlenThreads, UnreadThreadsArePagedForAndAStopKeepsWhatWasFound) {
    ChatStandIn chat;
    std::vector<std::string> read_page;
    for (int i = 0; i < 100; ++i)
        read_page.push_back(thread_item(i, 2, 0));
    chat.by_id["/threads?scope=mine&limit=100"] = thread_page(read_page, "c1");
    // The first page and c1 to c4 make five pages, or 500 threads. The last still names c5, so the
    // count of 5 requests below shows that the search stops by its own cap.
    for (int p = 1; p <= 4; ++p)
        chat.by_id["/threads?scope=mine&cursor=c" + std::to_string(p) + "&limit=100"] =
            thread_page(read_page, "c" + std::to_string(p + 1));
    EXPECT_EQ(pp::threads(chat.api, "mine", true, 10).value(),
              "No threads the operator is in with unread replies among the newest 500 — older threads were not "
              "checked.");
    EXPECT_EQ(chat.count_of("/threads?"), 5u);

    // The same vector serves both pages, so thread 7 is found twice and listed twice: repeats
    // across pages are not merged.
    read_page[7] = thread_item(7, 1, 1, R"(,"lastReplyAt":"soon","lastReplySenderName":" Bo ","muted":true)");
    chat.by_id["/threads?scope=mine&limit=100"] = thread_page(read_page, "c1");
    chat.by_id["/threads?scope=mine&cursor=c1&limit=100"] = thread_page(read_page, "c2");
    // The third page fails after 200 threads were checked. What was found is kept and the reason
    // goes in the last line, whereas a failure on the first page, further down, is the whole
    // answer.
    chat.replies["/threads?scope=mine&cursor=c2&limit=100"] =
        Response::json(503, R"({"message":"busy )" + kHostile + R"("})");
    const auto stopped = pp::threads(chat.api, "mine", true, 10).value();
    expect_clean(stopped);
    EXPECT_EQ(stopped, "2 threads the operator is in with unread replies, newest activity first. parlen.thread "
                       "{message} reads one:\n- " +
                           uuid(3, 7) + " in # general (" + uuid(1, 1) +
                           ") · 1 reply, 1 unread · last Bo soon · muted — Ann: root 7\n- " + uuid(3, 7) +
                           " in # general (" + uuid(1, 1) +
                           ") · 1 reply, 1 unread · last Bo soon · muted — Ann: root 7\n"
                           "(only the newest 200 threads were checked — older ones may have unread replies too)\n"
                           "(stopped after 200 threads: HTTP 503: busy)")
        << stopped;

    chat.replies["/threads?scope=mine&limit=100"] = Response::json(500, "{}");
    EXPECT_TRUE(pp::threads(chat.api, "mine", true, 10).error().starts_with("HTTP 500"));
}

TEST(ParlenThreads, ScopeLimitAndReplyCountsReadAsWords) {
    ChatStandIn chat;
    std::vector<std::string> unread;
    // i % 3 gives 0, 1 and 2 replies within the first ten threads, so the singular and both
    // plurals appear among those shown.
    for (int i = 0; i < 100; ++i)
        unread.push_back(thread_item(i, i % 3, 1));
    chat.by_id["/threads?scope=all&limit=100"] = thread_page(unread, "c1");
    const auto ten = pp::threads(chat.api, "all", true, 10).value();
    EXPECT_EQ(chat.count_of("/threads?"), 1u); // enough were found on the first page
    EXPECT_TRUE(ten.starts_with("100 threads in the operator's rooms with unread replies, newest activity first."));
    EXPECT_TRUE(ten.ends_with("\n(+90 more — raise limit)\n(only the newest 100 threads were checked — older ones "
                              "may have unread replies too)"))
        << ten;
    // The header, ten threads and two closing notes make 13 lines, hence 12 newlines.
    EXPECT_EQ(std::ranges::count(ten, '\n'), 12);
    EXPECT_NE(ten.find(") · 0 replies, 1 unread — "), std::string::npos);
    EXPECT_NE(ten.find(") · 1 reply, 1 unread — "), std::string::npos);
    EXPECT_NE(ten.find(") · 2 replies, 1 unread — "), std::string::npos);

    // Without the unread filter the caller's limit goes straight into the request, 3 here, instead
    // of pages of 100.
    chat.by_id["/threads?scope=mine&limit=3"] = thread_page({thread_item(1, 1, 0)}, " ");
    EXPECT_TRUE(pp::threads(chat.api, "mine", false, 3).value().starts_with("1 thread the operator is in, newest"));
    chat.by_id["/threads?scope=mine&limit=3"] = thread_page({}, "more");
    EXPECT_EQ(pp::threads(chat.api, "mine", false, 3).value(), "No threads the operator is in.");
}
