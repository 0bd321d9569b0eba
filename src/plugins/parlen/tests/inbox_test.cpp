#include "plugins/parlen/inbox.hpp"
#include "plugins/parlen/mentions.hpp"
#include "plugins/parlen/tests/chat_stand_in.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace pp = tallowin::plugins::parlen;
using namespace parlen_test;

namespace {

const std::string kMentionsPage0 = "/messages/mentions?page=0&pageSize=100";

std::string mentions_page(int page) { return "/messages/mentions?page=" + std::to_string(page) + "&pageSize=100"; }

// `extra` goes in just before the closing brace, so it must bring its own leading comma. No sender
// username is written, which is why the summary shows `Bo, ?`.
std::string mention_json(int n, bool unread, const std::string& conversation_id = uuid(1, 1),
                         const std::string& extra = "") {
    return R"({"messageId":")" + uuid(3, n) + R"(","conversationId":")" + conversation_id +
           R"(","conversationKind":"CHANNEL","conversationName":"general","senderDisplayName":"Bo","bodyPreview":"ping )" +
           std::to_string(n) + R"(","unread":)" + (unread ? "true" : "false") + extra + "}";
}

std::vector<std::string> mention_list(int from, int count, bool unread) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(mention_json(from + i, unread));
    return out;
}

// A chat service with nothing unread anywhere.
void quiet_chat(ChatStandIn& chat) {
    chat.by_id[kMentionsPage0] = "[]";
    chat.by_id["/threads/unread-count"] = R"({"count":0})";
    chat.by_id["/mailbox/unread"] = R"({"count":0})";
}

std::string inbox_text(ChatStandIn& chat, std::uint64_t limit = 10) {
    const auto answer = pp::inbox(chat.api, limit);
    EXPECT_TRUE(answer) << answer.error();
    expect_clean(answer.value_or(""));
    return answer.value_or("");
}

Response service_down() { return Response::json(500, R"({"message":"down"})"); }

} // namespace

TEST(ParlenInbox, SaysWhatWaitsAndWhatCouldNotBeRead) {
    const std::string zeros = "Inbox: 0 unread @-mentions · 0 conversations with unread messages (0 messages) · 0 "
                              "threads with unread replies · 0 unread mail messages.";
    {
        ChatStandIn chat;
        quiet_chat(chat);
        EXPECT_EQ(inbox_text(chat), "Inbox: nothing needs the operator — no unread mentions, conversations, threads or "
                                    "mail.");
        // One request for each source: an empty first page ends the paging of mentions and of
        // conversations.
        EXPECT_EQ(chat.server.requests().size(), 4u);
    }
    {
        ChatStandIn chat;
        quiet_chat(chat);
        // A thousand conversations fill ten pages of 100, and the reading stops there. As older
        // ones may exist, the summary gives the zero counts and a note instead of claiming that
        // nothing waits.
        for (int i = 0; i < 1000; ++i)
            chat.own.push_back(conversation(uuid(1, i), "CHANNEL", "c" + std::to_string(i)));
        EXPECT_EQ(inbox_text(chat), zeros + "\n(checked your newest 1000 conversations only)");
    }
    {
        ChatStandIn chat;
        quiet_chat(chat);
        // `replies` is looked up before `by_id`, so this overrides the count set by `quiet_chat`.
        // A failed read loses its count in the summary line and gets a note, so it cannot pass for
        // zero.
        chat.replies["/mailbox/unread"] = service_down();
        EXPECT_EQ(inbox_text(chat), "Inbox: 0 unread @-mentions · 0 conversations with unread messages (0 messages) · "
                                    "0 threads with unread replies.\n(mail could not be read: HTTP 500: down)");
    }
    {
        ChatStandIn chat;
        quiet_chat(chat);
        chat.replies["/threads/unread-count"] = service_down();
        EXPECT_EQ(inbox_text(chat), "Inbox: 0 unread @-mentions · 0 conversations with unread messages (0 messages) · "
                                    "0 unread mail messages.\n(threads could not be read: HTTP 500: down)");
    }
    {
        ChatStandIn chat;
        for (const auto& path : {kMentionsPage0, std::string("/conversations?page=0&pageSize=100"),
                                 std::string("/threads/unread-count"), std::string("/mailbox/unread")})
            chat.replies[path] = Response::json(404, R"({"message":"gone"})");
        // When all four reads fail there is nothing to summarise, and the error of the mentions
        // read becomes the answer. `inbox_text` would fail here, as it expects success.
        const auto answer = pp::inbox(chat.api, 10);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "the @-mention inbox was not found, or you have no access to it (HTTP 404: gone)");
    }
}

TEST(ParlenInbox, ListsTheUnreadMentionsAndConversations) {
    ChatStandIn chat;
    // The first mention is unread and its blank parent id leaves no trace in the line; the second
    // is read and must not appear. The counts of 1 and 2 below also check singular and plural
    // wording.
    chat.by_id[kMentionsPage0] =
        json_list({mention_json(1, true, uuid(1, 2), R"(,"parentMessageId":" ")"), mention_json(2, false)});
    chat.own = {conversation(uuid(1, 1), "CHANNEL", "general"),
                conversation(uuid(1, 2), "DM", "Bo", R"(,"myUnreadCount":1)")};
    chat.by_id["/threads/unread-count"] = R"({"count":2})";
    chat.by_id["/mailbox/unread"] = R"({"count":1})";
    const auto answer = inbox_text(chat);
    EXPECT_TRUE(answer.starts_with("Inbox: 1 unread @-mention · 1 conversation with unread messages (1 message) · 2 "
                                   "threads with unread replies · 1 unread mail message.\nUnread @-mentions, newest "
                                   "first:\n- " +
                                   uuid(3, 1) + " in # general (" + uuid(1, 2) +
                                   ") · Bo, ?: ping 1\n"
                                   "Conversations with unread messages:\n- " +
                                   uuid(1, 2) + " Bo (DM) · 1 unread"))
        << answer;
    EXPECT_TRUE(answer.ends_with("\n(parlen.threads {unread: true} lists the threads.)")) << answer;
    EXPECT_EQ(answer.find(uuid(3, 2)), std::string::npos) << "a read mention is not listed";
}

TEST(ParlenInbox, AListLongerThanTheLimitSaysHowToClearTheRest) {
    ChatStandIn chat;
    quiet_chat(chat);
    // Mentions are numbered from 1, so a limit of 10 shows `ping 1` to `ping 10` and leaves 45 -
    // 10 = 35 for the closing line.
    chat.by_id[kMentionsPage0] = json_list(mention_list(1, 45, true));
    const auto answer = inbox_text(chat, 10);
    EXPECT_NE(answer.find("ping 10\n(+35 more — clear them with parlen.mark_read)"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("ping 11"), std::string::npos) << answer;
}

TEST(ParlenInbox, TheFourReadsRunAtOnce) {
    // Each read is held until all four have arrived: one after the other,
    // the first would wait out the ceiling alone.
    ChatStandIn chat;
    quiet_chat(chat);
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    bool all_at_once = true;
    chat.server.set_handler([&](const testing_support::RecordedRequest& r) {
        {
            std::unique_lock lock(mu);
            ++arrived;
            cv.notify_all();
            // The 30 seconds keep a sequential reader from hanging the test: the wait gives up,
            // the flag records it, and the reply still goes out.
            if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return arrived >= 4; })) all_at_once = false;
        }
        if (r.target.find("count") != std::string::npos || r.target.find("mailbox") != std::string::npos)
            return Response::json(200, R"({"count":0})");
        return Response::json(200, "[]");
    });
    EXPECT_TRUE(inbox_text(chat).starts_with("Inbox: nothing needs the operator"));
    EXPECT_TRUE(all_at_once);
    // The handler holds references to `mu`, `cv` and the flags, which are destroyed before `chat`,
    // so it has to be removed while they still exist.
    chat.server.set_handler({});
}

TEST(ParlenInbox, AReadThatThrowsStoppedUnexpectedly) {
    pp::Worker<int> fine([] { return std::expected<int, std::string>(7); });
    // The lambda needs its written return type, since a body that just throws would deduce `void`.
    // The exception becomes a fixed error in `join`, and its own text, `boom`, is dropped.
    pp::Worker<int> thrown([]() -> std::expected<int, std::string> { throw std::runtime_error("boom"); });
    EXPECT_EQ(fine.join(), 7);
    EXPECT_EQ(thrown.join(), std::unexpected(std::string("the read stopped unexpectedly")));
}

// A page of 100 or more counts as full and leads to another request, so 100 mentions take two
// requests, and 150 then 3 take two as well. Five pages is the ceiling: six full ones give 500
// mentions marked incomplete.
TEST(ParlenMentions, PagesAreReadWhileTheyComeBackFull) {
    struct Case {
        std::vector<std::size_t> pages; // mentions on each page the service has
        std::size_t requests;
        std::size_t read;
        bool complete;
    } cases[] = {
        {{37}, 1, 37, true},
        {{100, 0}, 2, 100, true},
        {{100, 100, 100, 100, 100, 100}, 5, 500, false},
        {{150, 3}, 2, 153, true},
    };
    for (const auto& c : cases) {
        ChatStandIn chat;
        int n = 0;
        for (std::size_t p = 0; p < c.pages.size(); ++p) {
            // `n` runs on across pages, so each mention has its own message id.
            chat.by_id[mentions_page(static_cast<int>(p))] = json_list(mention_list(n, static_cast<int>(c.pages[p]), true));
            n += static_cast<int>(c.pages[p]);
        }
        const auto inbox = pp::fetch_mentions(chat.api);
        ASSERT_TRUE(inbox) << inbox.error();
        EXPECT_EQ(chat.server.requests().size(), c.requests) << c.pages.size();
        EXPECT_EQ(inbox->mentions.size(), c.read);
        EXPECT_EQ(inbox->complete, c.complete);
        // Stopping at the ceiling is no error: `complete` alone tells of it.
        EXPECT_FALSE(inbox->next_page_error);
    }
}

TEST(ParlenMentions, ALaterPageThatFailsKeepsWhatWasRead) {
    ChatStandIn chat;
    quiet_chat(chat);
    chat.by_id[mentions_page(0)] = json_list(mention_list(0, 100, false));
    chat.by_id[mentions_page(1)] = json_list(mention_list(100, 100, false));
    // The message carries escape and invisible characters as JSON escapes, which the
    // `expect_clean` inside `inbox_text` then looks for in the summary.
    chat.replies[mentions_page(2)] = Response::json(500, R"({"message":"page )" + kHostile + R"( down"})");
    const auto inbox = pp::fetch_mentions(chat.api);
    ASSERT_TRUE(inbox) << inbox.error();
    EXPECT_EQ(inbox->mentions.size(), 200u);
    EXPECT_FALSE(inbox->complete);
    ASSERT_TRUE(inbox->next_page_error);
    EXPECT_TRUE(inbox->next_page_error->starts_with("HTTP 500")) << *inbox->next_page_error;

    // All 200 mentions are already read, so the unread count is zero, yet the note about the
    // failed page must still show.
    const auto answer = inbox_text(chat);
    EXPECT_NE(answer.find("\n(checked the newest 200 @-mentions only — the next page failed: HTTP 500: page "),
              std::string::npos)
        << answer;
}

TEST(ParlenMentions, AFirstPageThatFailsIsTheFailure) {
    {
        ChatStandIn chat;
        chat.replies[kMentionsPage0] = Response::json(200, R"({"items":[]})");
        const auto inbox = pp::fetch_mentions(chat.api);
        ASSERT_FALSE(inbox);
        EXPECT_NE(inbox.error().find(": it is an object where a list belongs"), std::string::npos) << inbox.error();
    }
    {
        ChatStandIn chat;
        auto slow = Response::json(200, "[]");
        slow.head_delay = std::chrono::seconds(2);
        chat.replies[kMentionsPage0] = slow;
        // The server holds its reply for two seconds, so this shorter limit is what ends the read,
        // and the error names the 150 ms.
        chat.api.timeouts[0] = std::chrono::milliseconds(150);
        const auto inbox = pp::fetch_mentions(chat.api);
        ASSERT_FALSE(inbox);
        EXPECT_EQ(inbox.error(), "network: timed out after 150 ms") << "a read did nothing on the server";
    }
}
