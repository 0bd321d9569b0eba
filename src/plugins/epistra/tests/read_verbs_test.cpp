#include "plugins/epistra/tests/feed_fixture.hpp"

#include "plugins/util/when.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using epistra_test::Feed;
using epistra_test::kEnclave;
using epistra_test::Response;

namespace {

const std::string kPosts = std::string("/feed/api/enclaves/") + kEnclave + "/posts";

std::string post_json(const std::string& id, const std::optional<std::string>& created, const std::string& body = "b") {
    std::string out = R"({"id":")" + id + R"(","authorIdentityId":"author-1")";
    if (created) out += R"(,"createdAt":")" + *created + "\"";
    return out + R"(,"body":")" + body + "\"}";
}

std::string list(const std::vector<std::string>& items) { return "[" + fmt::format("{}", fmt::join(items, ",")) + "]"; }

std::string last_line(const std::string& text) { return text.substr(text.rfind('\n') + 1); }

} // namespace

TEST(EpistraRead, ArgumentsBecomeTheQueryOrARefusalWithNothingSent) {
    struct Case {
        std::string args;
        std::string target_or_error; // the target after the posts path, or the refusal
        bool sent;
    };
    const std::string id = std::string(R"("enclave_id":")") + kEnclave + "\"";
    const std::vector<Case> cases{
        {"{" + id + "}", "?limit=20", true},
        {"{" + id + R"(,"limit":0})", "?limit=1", true},
        {"{" + id + R"(,"limit":500})", "?limit=200", true},
        {"{" + id + R"(,"limit":"50"})", "?limit=50", true},
        {"{" + id + R"(,"limit":-1})", "`limit` must be a whole number ≥ 0, got -1", false},
        {"{" + id + R"(,"before":"2026-10-06T09:00:00-07:00"})", "?limit=20&before=2026-10-06T16%3A00%3A00Z", true},
        {"{" + id + R"(,"before":"2026-10-06 16:00:00.5z"})", "?limit=20&before=2026-10-06T16%3A00%3A00.500Z", true},
        {"{" + id + R"(,"before":"   "})", "?limit=20", true},
        {"{" + id + R"(,"before":"yesterday"})",
         "`before` must be an instant like 2026-10-06T16:00:00Z (a post's time from epistra.read), got `yesterday`",
         false},
        {"{" + id + R"(,"before":"2026-10-06T16:00:00"})",
         "`before` must be an instant like 2026-10-06T16:00:00Z (a post's time from epistra.read), got "
         "`2026-10-06T16:00:00`",
         false},
        {"{}", "missing `enclave_id`", false},
    };
    for (const Case& c : cases) {
        Feed feed;
        feed.server.enqueue(Response::json(200, "[]"));
        const auto answer = feed.call("epistra.read", c.args);
        const auto requests = feed.server.requests();
        if (c.sent) {
            EXPECT_EQ(answer, "(no posts)") << c.args;
            ASSERT_EQ(requests.size(), 1u) << c.args;
            EXPECT_EQ(requests[0].target, kPosts + c.target_or_error) << c.args;
            EXPECT_EQ(requests[0].header("authorization"), "Bearer feed-token");
            EXPECT_EQ(requests[0].header("accept"), "application/json");
        } else {
            EXPECT_EQ(answer, std::unexpected(c.target_or_error)) << c.args;
            EXPECT_TRUE(requests.empty()) << c.args;
        }
    }
}

TEST(EpistraRead, PostsComeNewestFirstUnderTheirHeaderWithAHintOnlyWhenTheLimitWasReached) {
    const std::string posts = list({post_json("old", "2026-10-06T15:00:00Z"), post_json("untimed", std::nullopt),
                                    post_json("new", "2026-10-06T15:00:00.900Z")});
    const std::string upper = R"({"enclave_id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301")";
    const std::string age = tallowin::plugins::util::when("2026-10-06T15:00:00Z");
    const std::string lines = "3 posts in enclave 3f2504e0-4f89-41d3-9a0c-0305e82c3301, newest first:\n"
                              "new · author-1 · " +
                              age +
                              ": b\n"
                              "old · author-1 · " +
                              age +
                              ": b\n"
                              "untimed · author-1 · ?: b";
    {
        Feed feed;
        feed.server.enqueue(Response::json(200, posts));
        EXPECT_EQ(feed.text("epistra.read", upper + "}"), lines);
        EXPECT_EQ(feed.server.requests().at(0).target, kPosts + "?limit=20");
    }
    {
        Feed feed;
        feed.server.enqueue(Response::json(200, posts));
        EXPECT_EQ(feed.text("epistra.read", upper + R"(,"limit":3})"),
                  lines + "\n(older posts: epistra.read with before: 2026-10-06T15:00:00Z)");
    }
    {
        Feed feed;
        feed.server.enqueue(Response::json(200, list({post_json("one", "2026-10-06T15:00:00Z")})));
        EXPECT_EQ(feed.text("epistra.read", upper + R"(,"limit":1})").substr(0, 50),
                  "1 post in enclave 3f2504e0-4f89-41d3-9a0c-0305e82c");
    }
}

TEST(EpistraRead, AListCutByTheBudgetSaysWhereToReadOn) {
    const std::string body(190, 'w');
    const std::string args = std::string(R"({"enclave_id":")") + kEnclave + "\"}";
    const auto spread_after = [](std::size_t head) {
        std::vector<std::optional<std::string>> times(head, std::string("2026-10-06T15:00:00.9Z"));
        for (std::size_t i = head; i < 40; ++i)
            times.emplace_back(fmt::format("2026-10-05T10:{:02}:00Z", 59 - i));
        return times;
    };
    struct Case {
        std::string name;
        std::vector<std::optional<std::string>> times; // of 40 posts of about 250 bytes: fewer than 20 fit
        std::function<std::string(std::size_t shown)> hint;
    };
    const std::vector<Case> cases{
        {"spread", spread_after(0),
         [](std::size_t shown) {
             return fmt::format("(+{} more not shown — epistra.read with before: 2026-10-05T10:{:02}:00Z reads on from "
                                "here)",
                                40 - shown, 59 - (shown - 1));
         }},
        // The first post left out has the last shown one's instant: the cursor goes a microsecond past it.
        {"tied", spread_after(20),
         [](std::size_t shown) {
             return fmt::format("(+{} more not shown — epistra.read with before: 2026-10-06T15:00:00.900001Z reads on "
                                "from here)",
                                40 - shown);
         }},
        // Posts without a time sort last, so when the shown ones have none, neither have the rest.
        {"untimed", std::vector<std::optional<std::string>>(40, std::nullopt),
         [](std::size_t shown) {
             return fmt::format("(+{} more not shown — their times are unreadable, so `before` can't reach them)",
                                40 - shown);
         }},
    };
    for (const Case& c : cases) {
        std::vector<std::string> items;
        for (std::size_t i = 0; i < c.times.size(); ++i)
            items.push_back(post_json(fmt::format("{:036}", i), c.times[i], body));
        Feed feed;
        feed.server.enqueue(Response::json(200, list(items)));
        const std::string text = feed.text("epistra.read", args);
        const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        const std::size_t shown = lines - 1; // the header's line feed and each post's, the hint's
        ASSERT_GT(shown, 10u) << text;
        ASSERT_LT(shown, 20u) << text;
        EXPECT_EQ(last_line(text), c.hint(shown)) << c.name;
        const std::string list_part = text.substr(0, text.rfind('\n'));
        EXPECT_LE(list_part.size(), 3'999u) << c.name;
        // The next post would not have fitted.
        EXPECT_GT(list_part.size() + (list_part.size() - list_part.find('\n')) / shown, 3'999u) << c.name;
    }
}

TEST(EpistraEnclaves, EachEnclaveIsOneLineAndTheEmptyOrOddAnswersAreSaid) {
    const std::string lines = R"([
        {"slug":"ops","displayName":"Ops room","id":"e-1","isDm":false,"memberCount":12,"hasUnread":true},
        {"slug":"ann","displayName":"Ann","id":"e-2","isDm":true,"memberCount":2},
        {"slug":"x","displayName":"X","id":"e-3","isDm":"yes","memberCount":2.0},
        {"id":"e-4","memberCount":2.5}, {"id":"e-5","memberCount":-2}, {"id":"e-6","memberCount":"2"}
    ])";
    Feed feed;
    feed.server.enqueue(Response::json(200, lines));
    EXPECT_EQ(feed.text("epistra.enclaves"), "ops — Ops room (e-1, room, 12 members) · new posts\n"
                                             "ann — Ann (e-2, dm, 2 members)\n"
                                             "x — X (e-3, room, 0 members)\n"
                                             "? — ? (e-4, room, 0 members)\n"
                                             "? — ? (e-5, room, 0 members)\n"
                                             "? — ? (e-6, room, 0 members)");
    EXPECT_EQ(feed.server.requests().at(0).target, "/feed/api/enclaves");

    struct Case {
        Response reply;
        tallowin::plugins::epistra::Answer answer;
    };
    const std::vector<Case> cases{
        {Response::json(200, ""), std::unexpected("epistra answered the enclave list with an empty body")},
        {Response::json(200, " \n "), std::unexpected("epistra answered the enclave list with an empty body")},
        {Response::json(200, "{}"),
         std::unexpected("epistra answered the enclave list with something that is not a list")},
        {Response::json(200, "[]"), "(no enclaves)"},
        // An enclave is one only with its id.
        {Response::json(200, R"([{"id":"e-1","slug":"ops"},{"slug":"ann"}])"),
         std::unexpected("the service answered something tallowin does not understand for this call: an item has no "
                         "`id`")},
        {Response::json(200, R"([{"id":"e-1"},5])"),
         std::unexpected("the service answered something tallowin does not understand for this call: an item has no "
                         "`id`")},
        // A JSON list served as an HTML page is still read as JSON.
        {Response::text(200, "[]", "text/html"), "(no enclaves)"},
        {Response::text(200, "<!doctype html><title>Sign in</title>", "text/html; charset=utf-8"),
         std::unexpected("the server answered with an HTML page, not JSON — that surface may not be mounted on "
                         "this Meridel")},
    };
    for (const Case& c : cases) {
        Feed odd;
        odd.server.enqueue(c.reply);
        EXPECT_EQ(odd.call("epistra.enclaves"), c.answer);
    }
}

TEST(EpistraEnclaves, ABodyThatIsNotJsonIsQuotedShortAndALongListEndsWithTheCount) {
    {
        Feed feed;
        feed.server.enqueue(Response::text(200, "oops"));
        const auto answer = feed.call("epistra.enclaves");
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().find("does not understand for this call") != std::string::npos) << answer.error();
        EXPECT_TRUE(answer.error().ends_with(": it is not JSON")) << answer.error();
    }
    {
        Feed feed;
        feed.server.enqueue(Response::text(200, std::string(1'000, 'z')));
        const auto answer = feed.call("epistra.enclaves");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().find(std::string(30, 'z')), std::string::npos) << answer.error();
    }
    {
        std::vector<std::string> items;
        for (int i = 0; i < 100; ++i)
            items.push_back(
                fmt::format(R"({{"slug":"room-{}","displayName":"{}","id":"e-{}"}})", i, std::string(40, 'n'), i));
        Feed feed;
        feed.server.enqueue(Response::json(200, list(items)));
        const std::string text = feed.text("epistra.enclaves");
        const std::size_t shown = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        EXPECT_EQ(last_line(text), fmt::format("(+{} more)", 100 - shown)) << text;
        EXPECT_LE(text.size() - last_line(text).size() - 1, 3'999u);
        EXPECT_GT(shown, 40u);
    }
}

TEST(EpistraRead, AFeedThatHidesTheEnclaveIsWordedAsNotFoundOrNoAccess) {
    Feed feed;
    feed.server.enqueue(Response::json(404, R"({"message":"no such enclave"})"));
    EXPECT_EQ(feed.call("epistra.read", std::string(R"({"enclave_id":")") + kEnclave + "\"}"),
              std::unexpected(std::string("enclave ") + kEnclave +
                              " was not found, or you have no access to it (HTTP 404: no such enclave)"));
}
