#include "plugins/parlen/mark_read.hpp"
#include "plugins/parlen/tests/chat_stand_in.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace pp = tallowin::plugins::parlen;
using namespace parlen_test;

namespace {

const std::string kMarkedId = uuid(1, 1);
const std::string kMarked = "Marked # general (channel) (" + uuid(1, 1) + ") read.";

std::string unread_mention(int n, const std::string& conversation_id) {
    return R"({"messageId":")" + uuid(3, n) + R"(","conversationId":")" + conversation_id + R"(","unread":true})";
}

// The conversation, its read mark and the clear of every mention numbered below `clearable`.
ChatStandIn& seated_in_general(ChatStandIn& chat, int clearable = 100) {
    chat.by_id["/conversations/" + kMarkedId] = conversation(kMarkedId, "CHANNEL", "general");
    chat.by_id["/conversations/" + kMarkedId + "/read"] = R"({"id":"p-1","unreadCount":0})";
    // The ids match those of unread_mention. With `clearable` at 1 only mention 0 has a route, so
    // clearing mention 1 gets a 404.
    for (int n = 0; n < clearable; ++n)
        chat.by_id["/messages/mentions/" + uuid(3, n) + "/read"] = "{}";
    return chat;
}

std::string marked_answer(ChatStandIn& chat, bool mentions = true) {
    const auto answer = pp::mark_read(chat.api, kMarkedId, mentions);
    EXPECT_TRUE(answer) << answer.error();
    return answer.value_or("");
}

std::vector<std::string> posted_paths(const ChatStandIn& chat) {
    std::vector<std::string> out;
    for (const auto& r : chat.server.requests())
        if (r.method == "POST") out.push_back(r.target.substr(4));
    return out;
}

std::string upper_ascii(std::string text) {
    // The parameter is unsigned char because std::toupper is undefined for negative values other
    // than EOF, which a plain char can hold.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

} // namespace

TEST(ParlenMarkRead, MarksTheConversationAndClearsItsMentionsOnRequest) {
    {
        ChatStandIn chat;
        seated_in_general(chat);
        EXPECT_EQ(marked_answer(chat, false), kMarked);
        EXPECT_EQ(posted_paths(chat), (std::vector<std::string>{"/conversations/" + kMarkedId + "/read"}));
        // Without the request for mentions, even their list is not fetched.
        EXPECT_EQ(chat.count_of("/messages/mentions?"), 0u);
        EXPECT_EQ(chat.server.requests().back().body, "{}");
    }
    {
        ChatStandIn chat;
        seated_in_general(chat);
        // Only the first of these may be cleared: it is unread and its conversation id matches
        // once case is ignored. The second belongs elsewhere and the third is already read.
        chat.by_id["/messages/mentions?page=0&pageSize=100"] = json_list(
            {unread_mention(1, upper_ascii(kMarkedId)), unread_mention(2, uuid(1, 9)),
             R"({"messageId":")" + uuid(3, 3) + R"(","conversationId":")" + kMarkedId + R"(","unread":false})"});
        EXPECT_EQ(marked_answer(chat), kMarked + " Cleared 1 unread @-mention there.");
        EXPECT_EQ(chat.count_of("/messages/mentions/" + uuid(3, 1) + "/read"), 1u) << "a match differing in case";
        EXPECT_EQ(chat.count_of("/messages/mentions/" + uuid(3, 2) + "/read"), 0u) << "another conversation's";
        EXPECT_EQ(chat.count_of("/messages/mentions/" + uuid(3, 3) + "/read"), 0u) << "one already read";
    }
}

TEST(ParlenMarkRead, ClearsAtMostFiftyAndSaysWhatRemains) {
    struct Case {
        int matching;
        int clearable; // mentions numbered below this clear; the rest answer 404
        // Sizes of pages filled with unread mentions of another conversation. If given, they take
        // the place of the page built from `matching`.
        std::vector<int> read_pages;
        std::string tail;
    } cases[] = {
        {0, 100, {}, ""},
        {3, 100, {}, " Cleared 3 unread @-mentions there."},
        {60, 100, {}, " Cleared 50 unread @-mentions there. 10 more are still unread."},
        {2, 1, {}, " Cleared 1 unread @-mention there. 1 could not be cleared (HTTP 404: not found (not_found))."},
        {0,
         100,
         {100, 100, 100, 100, 100},
         " Only your newest 500 @-mentions were checked, so older unread ones there may remain."},
    };
    for (const auto& c : cases) {
        ChatStandIn chat;
        seated_in_general(chat, c.clearable);
        std::vector<std::string> mine;
        for (int n = 0; n < c.matching; ++n)
            mine.push_back(unread_mention(n, kMarkedId));
        chat.by_id["/messages/mentions?page=0&pageSize=100"] = json_list(mine);
        for (std::size_t p = 0; p < c.read_pages.size(); ++p) {
            std::vector<std::string> others;
            // Numbers from 1000 up have no clear route, so clearing one by mistake would bring a
            // 404 into the answer.
            for (int n = 0; n < c.read_pages[p]; ++n)
                others.push_back(unread_mention(1000 + n, uuid(1, 9)));
            chat.by_id["/messages/mentions?page=" + std::to_string(p) + "&pageSize=100"] = json_list(others);
        }
        EXPECT_EQ(marked_answer(chat), kMarked + c.tail) << c.matching;
    }
}

TEST(ParlenMarkRead, AMarkThatFailsEndsTheVerb) {
    struct Case {
        Response reply;
        std::optional<std::string> error; // none: marked
    } cases[] = {
        {Response::json(404, R"({"message":"no seat"})"),
         "you hold no seat in # general (channel) (" + kMarkedId +
             "), so there is nothing of yours to mark read (or it is gone)"},
        {Response::json(500, R"({"message":"down"})"), "HTTP 500: down"},
        {Response::json(200, ""), std::nullopt},
        {Response::json(200, "null"), std::nullopt},
        {Response::json(200, R"({"unreadCount":"none"})"), "the service answered something tallowin does not understand for this call: `unreadCount` is the text"},
    };
    for (const auto& c : cases) {
        ChatStandIn chat;
        seated_in_general(chat);
        chat.by_id["/messages/mentions?page=0&pageSize=100"] = "[]";
        // This takes precedence over the working read mark that seated_in_general registered.
        chat.replies["/conversations/" + kMarkedId + "/read"] = c.reply;
        const auto answer = pp::mark_read(chat.api, kMarkedId, true);
        if (!c.error) {
            EXPECT_EQ(answer.value_or(answer.error()), kMarked);
            continue;
        }
        ASSERT_FALSE(answer) << *answer;
        EXPECT_TRUE(answer.error().starts_with(*c.error)) << answer.error();
        // The path has no question mark here, so the count covers the list as well as the single
        // clears.
        EXPECT_EQ(chat.count_of("/messages/mentions"), 0u) << "no mention is read after a failed mark";
    }
}
