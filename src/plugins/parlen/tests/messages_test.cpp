/*
 * Checks how messages are rendered: one message as a block, the recent messages of a conversation,
 * and a thread with its root. The block tests change a plain Message and look at how the line
 * ends. The others put JSON for the conversation, its pages or its thread in a ChatStandIn and
 * compare the text. Much of it concerns what happens when not everything fits in 3,800 characters:
 * the newest messages stay, and the answer says how many were left out and, where their times
 * allow it, how to reach them.
 */
#include "plugins/parlen/messages.hpp"
#include "plugins/parlen/tests/chat_stand_in.hpp"
#include "plugins/util/text.hpp"
#include "plugins/util/when.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pp = tallowin::plugins::parlen;
using namespace parlen_test;

namespace {

const std::string kConv = uuid(1, 5);

// `body` is pasted into the JSON unescaped, so a line break has to be written as "\\n" in the C++
// source. `extra` starts with a comma when it is not empty.
std::string message(int n, const std::string& at, const std::string& body, const std::string& extra = "") {
    return R"({"id":")" + uuid(3, n) + R"(","conversationId":")" + kConv + R"(","senderKind":"HUMAN",)" +
           R"("senderDisplayName":"Ann","bodyText":")" + body + R"(","createdAt":")" + at + "\"" + extra + "}";
}

// Pads to two digits, so minute(3) is 10:03:00Z. Valid for 0 to 59.
std::string minute(int n) { return "2026-01-01T10:" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ":00Z"; }

// SetUp registers the conversation but no messages, so a test that skips page() gets a 404 for
// them.
struct ParlenRead : ::testing::Test {
    ChatStandIn chat;
    void SetUp() override {
        chat.by_id["/conversations/" + kConv] = conversation(kConv, "CHANNEL", "general", R"(,"myUnreadCount":2)");
    }
    void page(const std::vector<std::string>& messages, int limit = 20) {
        // The limit is part of the key, so page(messages, 3) only answers a read with a limit of
        // 3. Reads with `before` use another query and need their own entry.
        chat.by_id["/conversations/" + kConv + "/messages?page=0&pageSize=" + std::to_string(limit)] =
            json_list(messages);
    }
    std::string read(std::uint64_t limit = 20, std::optional<std::string> before = std::nullopt) {
        auto out = pp::read_recent(chat.api, kConv, limit, before);
        EXPECT_TRUE(out) << out.error();
        expect_clean(out.value_or(""));
        return out.value_or("");
    }
};

pp::Message block_message() {
    pp::Message m;
    m.id = "m1";
    m.sender_kind = "HUMAN";
    m.sender_display_name = "Ann";
    m.body_text = "hi";
    // A time that cannot be parsed is printed as it stands, which keeps the expected lines free of
    // time formatting.
    m.created_at = "not a time";
    return m;
}

} // namespace

TEST(ParlenMessageBlock, MarksFollowTheBodyInTheirOrder) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas below cannot capture anything.
        void (*change)(pp::Message&);
        const char* ends;
    };
    const std::vector<Case> cases{
        {"one reply, a reaction, edited",
         [](pp::Message& m) {
             m.thread_count = 1;
             m.reactions = {{"👍", 3}};
             m.edited_at = "2026-01-01T10:00:00Z";
         },
         ": hi [1 reply] [👍 3] (edited)"},
        {"unread replies", [](pp::Message& m) { m.thread_count = 3, m.thread_unread_count = 2; },
         ": hi [3 replies, 2 unread]"},
        {"reactions of nobody or no emoji are skipped",
         [](pp::Message& m) {
             // A count of zero and a blank emoji are both dropped, and with nothing left the
             // brackets go too.
             m.reactions = {{"👍", 0}, {" ", 4}};
         },
         ": hi"},
        {"two reactions, pinned, blank edit",
         [](pp::Message& m) {
             // The emoji is trimmed, and a blank `edited_at` does not count as an edit.
             m.reactions = {{" 🎉 ", 2}, {"👀", 1}};
             m.pinned = true;
             m.edited_at = " ";
         },
         ": hi [🎉 2 👀 1] (pinned)"},
        {"blank body, two attachments",
         [](pp::Message& m) {
             // Attachments are mentioned in place of the text because the body is blank.
             m.body_text = " ", m.attachment_ids = {"a", "b"};
         },
         ": (2 attachments)"},
        {"one attachment", [](pp::Message& m) { m.body_text = "", m.attachment_ids = {"a"}; }, ": (an attachment)"},
        {"blank body, nothing attached", [](pp::Message& m) { m.body_text = "\n"; }, ": (no text)"},
        {"agent without a name", [](pp::Message& m) { m.sender_display_name = " ", m.sender_kind = "AGENT"; },
         " agent (agent), not a time: hi"},
        {"system", [](pp::Message& m) { m.sender_kind = "system"; }, " Ann (system), not a time: hi"},
        {"nobody at all", [](pp::Message& m) { m.sender_display_name.reset(), m.sender_kind = ""; },
         " someone, not a time: hi"},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh message, so no change carries over to the next.
        auto m = block_message();
        c.change(m);
        const auto line = pp::message_block(m, 280);
        EXPECT_TRUE(line.starts_with("- m1 ")) << c.what << ": " << line;
        EXPECT_TRUE(line.ends_with(c.ends)) << c.what << ": " << line;
    }
}

TEST_F(ParlenRead, ShortPagesSayWhereTheConversationStarts) {
    // An empty page with no `before` means there are no messages at all, while the same page with
    // `before` means the start was reached. The wording differs accordingly.
    page({});
    const std::string header = "# general (channel) — conversation " + kConv + " · 2 unread";
    EXPECT_EQ(read(), header + "\nNo messages yet.");
    chat.by_id["/conversations/" + kConv + "/messages?before=2026-01-01T10%3A00%3A00Z&limit=20"] = "[]";
    EXPECT_EQ(read(20, "2026-01-01T10:00:00Z"),
              header + "\nNo messages before that — this is the start of the conversation.");
    // A page that did not come says so rather than that the conversation starts there.
    chat.by_id["/conversations/" + kConv + "/messages?before=2026-01-01T10%3A00%3A00Z&limit=20"] = "";
    const auto blank = pp::read_recent(chat.api, kConv, 20, "2026-01-01T10:00:00Z");
    ASSERT_FALSE(blank);
    EXPECT_NE(blank.error().find("does not understand for this call: it is empty"), std::string::npos) << blank.error();

    // One message on a page of 20 is a short page, so the answer can say that the conversation
    // starts there.
    page({message(1, minute(1), "hello " + kHostile + "there")});
    const auto one = read();
    EXPECT_TRUE(one.starts_with(header + "\n1 message, oldest first. That is the start of the conversation.\n- " +
                                uuid(3, 1) + " Ann, "))
        << one;
    EXPECT_TRUE(one.ends_with(": hello there")) << one;
}

TEST_F(ParlenRead, AFullPageHintsAtTheOlderOnesFromTheOldestShown) {
    std::vector<std::string> messages;
    // The page runs from newest to oldest, while the answer has to run the other way.
    for (int i = 3; i >= 1; --i)
        messages.push_back(message(i, minute(i), "m" + std::to_string(i)));
    // Three messages for a limit of 3 fill the page, so older ones may exist. The hint takes its
    // `before` from minute 1, the oldest shown.
    page(messages, 3);
    const auto full = read(3);
    EXPECT_NE(full.find("\n3 messages, oldest first. Older: parlen.read {conversation: \"" + kConv + "\", before: \"" +
                        minute(1) + "\"}\n"),
              std::string::npos)
        << full;
    EXPECT_EQ(full.find("did not fit"), std::string::npos);
    EXPECT_LT(full.find(": m1"), full.find(": m3")); // oldest first
}

TEST_F(ParlenRead, APageCutByTheBudgetNeverSkipsAMessageOfTheSameInstant) {
    const std::string long_body(270, 'x');
    std::vector<std::string> messages;
    // Twenty bodies of 270 characters come to 5,400, well over the budget. They are stored oldest
    // first here, and still 11 to 20 are the ones kept, with 10:11 as the next `before`.
    for (int i = 1; i <= 20; ++i)
        messages.push_back(message(i, minute(i), long_body));
    page(messages);
    const auto cut = read();
    EXPECT_LE(tallowin::plugins::util::char_count(cut), 3'800u);
    // Ten blocks of about 340 characters fit beside the header.
    EXPECT_NE(cut.find("\n10 messages, oldest first. Older: parlen.read {conversation: \"" + kConv + "\", before: \"" +
                       minute(11) + "\"} (10 older on this page did not fit)\n"),
              std::string::npos)
        << cut.substr(0, 400);

    // Index 9 holds message 10, now also at 10:11. Asking for messages before 10:11 exactly would
    // skip it, so the hint moves one microsecond later.
    messages[9] = message(10, minute(11), long_body); // the first one left out shares the oldest shown instant
    page(messages);
    EXPECT_NE(read().find("before: \"2026-01-01T10:11:00.000001Z\"} (10 older"), std::string::npos);

    // With no readable time there is nothing to use as `before`, so the answer says so instead of
    // giving a hint that cannot work.
    for (int i = 0; i < 20; ++i)
        messages[static_cast<std::size_t>(i)] = message(i + 1, "soon", long_body);
    page(messages);
    EXPECT_NE(read().find(" Older messages cannot be paged to: their times are unreadable. (10 older"),
              std::string::npos);
}

TEST_F(ParlenRead, FailuresNameTheConversation) {
    // The conversation itself is found, which is why the error can give its name although the
    // messages answer 404.
    const auto missing = pp::read_recent(chat.api, kConv, 20, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("conversation # general (" + kConv +
                                            ") was not found, or you have no access to it (HTTP 404"))
        << missing.error();
}

TEST(ParlenThread, AReplyLeadsToItsRootAndTheNewestRepliesAreKept) {
    ChatStandIn chat;
    const auto root = uuid(3, 1), reply = uuid(3, 2);
    // The body mixes both kinds of line break and ends with one. The answer below shows three
    // indented lines and no empty fourth.
    chat.by_id["/messages/" + root] = message(1, minute(1), "line one\\r\\nline " + kHostile + "two\\nline three\\n");
    // The parent id is padded with blanks and must be trimmed before it goes into a path, or the
    // root would not be found.
    chat.by_id["/messages/" + reply] = message(2, minute(2), "a reply", R"(,"parentMessageId":" )" + root + R"( ")");
    // Replies are registered under the root only, so reading by the reply's id works only if it
    // leads to the root first.
    chat.by_id["/messages/" + root + "/thread"] =
        json_list({message(2, minute(2), "a reply", R"(,"parentMessageId":")" + root + "\"")});

    const auto via_reply = pp::read_thread(chat.api, reply);
    ASSERT_TRUE(via_reply) << via_reply.error();
    expect_clean(*via_reply);
    EXPECT_TRUE(via_reply->starts_with("Thread " + root + " in conversation " + kConv + " — 1 reply, oldest first. (" +
                                       reply + " is a reply in it.)\nReply in it with parlen.send {conversation: \"" +
                                       kConv + "\", reply_to: \"" + root + "\", body}.\n\nRoot — Ann, " +
                                       tallowin::plugins::util::when(minute(1)) +
                                       ":\n  line one\n  line two\n  line three\nReplies:\n- " + reply))
        << *via_reply;

    const auto upper = pp::read_thread(chat.api, root);
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->find("is a reply in it"), std::string::npos);

    chat.by_id["/messages/" + root + "/thread"] = "[]";
    EXPECT_TRUE(pp::read_thread(chat.api, root)->ends_with("\nNo replies yet."));
    EXPECT_NE(pp::read_thread(chat.api, root)->find("— 0 replies, oldest"), std::string::npos);
    // An empty list means no replies, but null is not a list and must fail rather than pass for an
    // empty thread.
    chat.by_id["/messages/" + root + "/thread"] = "null";
    EXPECT_FALSE(pp::read_thread(chat.api, root));

    // The root is cut at 1,500 characters plus an ellipsis, which leaves part of the budget for
    // replies. Of the 20 below, 13 do not fit and the last 7 are shown.
    chat.by_id["/messages/" + root] = message(1, minute(1), std::string(1'600, 'r'));
    std::vector<std::string> replies;
    for (int i = 1; i <= 20; ++i)
        replies.push_back(message(10 + i, minute(i), std::string(200, 'y') + std::to_string(i)));
    chat.by_id["/messages/" + root + "/thread"] = json_list(replies);
    const auto long_thread = pp::read_thread(chat.api, root).value();
    EXPECT_NE(long_thread.find(std::string(1'500, 'r') + "…\nReplies:\n("), std::string::npos);
    EXPECT_NE(long_thread.find("\n(13 earlier replies did not fit)\n"), std::string::npos) << long_thread;
    EXPECT_TRUE(long_thread.ends_with("y20")); // the newest stays
    EXPECT_LE(tallowin::plugins::util::char_count(long_thread), 3'800u);
}

TEST(ParlenThread, FailuresNameWhatCouldNotBeRead) {
    ChatStandIn chat;
    const auto root = uuid(3, 1), reply = uuid(3, 2);
    // Each step here registers one more answer, which moves the failure on to the next request:
    // first the message, then its root, then the root's thread. The error names the one that
    // failed.
    EXPECT_TRUE(pp::read_thread(chat.api, reply).error().starts_with("message " + reply + " was not found"));
    chat.by_id["/messages/" + reply] = message(2, minute(2), "a reply", R"(,"parentMessageId":")" + root + "\"");
    EXPECT_TRUE(pp::read_thread(chat.api, reply)
                    .error()
                    .starts_with("the thread root " + root + " was not found, or you have no access to it ("));
    chat.by_id["/messages/" + root] = message(1, minute(1), "root");
    EXPECT_TRUE(pp::read_thread(chat.api, reply).error().starts_with("thread " + uuid(3, 1) + " was not found"));
}
