/*
 * Checks the feed's writing verbs from the tool call down to the HTTP request. Each test makes a
 * Feed, queues the replies its server will give, calls a verb by name, and compares the answer
 * text and the requests the server recorded. Replies are queued before the call, and in the order
 * the verb will ask for them. Refusals are checked on both sides: the sentence returned, and that
 * no post went out.
 */
#include "plugins/epistra/tests/feed_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using epistra_test::Feed;
using epistra_test::kEnclave;
using epistra_test::Response;

namespace {

// The feed's reply to a successful write. Confirmations in these tests quote its id, enclave and
// time, since the verb reports what the reply says and not what was asked for. The id `p-9` is no
// UUID: a reply's id has to be a string that is not empty, nothing more.
const std::string kWritten =
    std::string(R"({"id":"p-9","enclaveId":")") + kEnclave + R"(","createdAt":"2026-10-06T16:00:00Z"})";
const std::string kPostsPath = std::string("/feed/api/enclaves/") + kEnclave + "/posts";

// `body` as a JSON string of the arguments.
std::string post_args(const std::string& body_json) {
    // `body_json` goes in as it stands, so the caller brings the quotes of a string. That is what
    // lets a case pass the number 7 as the body.
    return std::string(R"({"enclave_id":")") + kEnclave + R"(","body":)" + body_json + "}";
}

// Gives "(none)" when the request has no string `body`, so that a wrong request shows up as a
// failed comparison and not as a null pointer read.
std::string posted_body(const testing_support::RecordedRequest& request) {
    auto value = base::json::parse(request.body);
    EXPECT_TRUE(value) << request.body;
    const base::json::Value* body = value && value->is_object() ? value->find("body") : nullptr;
    return body && body->as_string() ? *body->as_string() : "(none)";
}

} // namespace

// One reply is queued for refused bodies too. An empty request list therefore shows that the verb
// stopped by itself, not that the server had nothing to say.
TEST(EpistraPost, TheBodyGoesOutAsWrittenWithinTheFeedsLimit) {
    struct Case {
        std::string body_json;
        std::string sent;   // "" when refused
        std::string answer; // the confirmation or the refusal
    };
    const std::string confirmed = std::string("posted post p-9 in enclave ") + kEnclave + " @ 2026-10-06T16:00:00Z";
    // The first three cases sit around the limit: 65,536 characters pass, 65,535 and one "é" pass
    // as 65,536 characters in 65,537 bytes, and 65,537 are refused. The later ones show that
    // leading spaces, tabs and line breaks survive, while escape sequences and direction marks are
    // taken out and the confirmation says so.
    const std::vector<Case> cases{
        {"\"" + std::string(65'536, 'a') + "\"", std::string(65'536, 'a'), confirmed},
        // Characters, not bytes: "é" is two bytes.
        {"\"" + std::string(65'535, 'a') + "é\"", std::string(65'535, 'a') + "é", confirmed},
        {"\"" + std::string(65'537, 'a') + "\"", "",
         "`body` is longer than 65536 characters — epistra will not take it"},
        {R"("   ")", "", "`body` is empty"},
        {R"(7)", "", "`body` must be a string, got a number"},
        {R"("  \tindented\nsecond line")", "  \tindented\nsecond line", confirmed},
        {R"("look \u202eevil\u001b[31m red")", "look evil red",
         confirmed + " (control or invisible characters were removed)"},
        {R"("\u200b\u001b[0m")", "", "`body` is empty once its control and invisible characters are removed"},
    };
    for (const Case& c : cases) {
        Feed feed;
        feed.server.enqueue(Response::json(201, kWritten));
        const auto answer = feed.call("epistra.post", post_args(c.body_json));
        const auto requests = feed.server.requests();
        if (c.sent.empty()) {
            // The message is cut to 40 bytes because some bodies are over 65,000 characters long.
            EXPECT_EQ(answer, std::unexpected(c.answer)) << c.body_json.substr(0, 40);
            EXPECT_TRUE(requests.empty()) << c.body_json.substr(0, 40);
            continue;
        }
        EXPECT_EQ(answer, c.answer) << c.body_json.substr(0, 40);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].target, kPostsPath);
        EXPECT_EQ(requests[0].header("content-type"), "application/json");
        EXPECT_EQ(requests[0].header("authorization"), "Bearer feed-token");
        EXPECT_EQ(posted_body(requests[0]), c.sent) << c.body_json.substr(0, 40);
    }
}

// A success status is not enough for a confirmation: the reply must name the post. An enclave
// missing from the reply is shown as "?", and the terminal title sequence in the first case's time
// is removed, leaving "now".
TEST(EpistraPost, TheConfirmationShowsWhatTheFeedAnswered) {
    struct Case {
        Response reply;
        tallowin::plugins::epistra::Answer answer;
    };
    // Every refused reply here ends with this warning, because the request had already reached the
    // server when its reply proved unusable.
    const std::string unsure = " — the server may still have done it; check before trying again";
    const std::string not_understood = "the service answered something tallowin does not understand for this call: ";
    const std::vector<Case> cases{
        {Response::json(200, std::string(R"({"id":"p-1","createdAt":"\u001b]0;title\u0007now"})")),
         "posted post p-1 in enclave ? @ now"},
        // Without the post's id nothing says it was posted.
        {Response::json(200, std::string(R"({"enclaveId":")") + kEnclave + R"(","createdAt":"2026-10-06T16:00:00Z"})"),
         std::unexpected(not_understood + "it has no `id`" + unsure)},
        {Response::json(200, ""), std::unexpected(not_understood + "it is empty" + unsure)},
        {Response::json(200, R"({"error":"enclave is read-only"})"), std::unexpected(not_understood + "it has no `id`" + unsure)},
        {Response::json(200, R"({"id":7,"enclaveId":"","createdAt":"now"})"),
         std::unexpected(not_understood + "it has no `id`" + unsure)},
    };
    for (const Case& c : cases) {
        Feed feed;
        feed.server.enqueue(c.reply);
        const auto answer = feed.call("epistra.post", post_args(R"("hi")"));
        if (c.answer) {
            EXPECT_EQ(answer, c.answer);
            continue;
        }
        ASSERT_FALSE(answer);
        // Just the end is compared, so the words that name the call in front of it can change
        // without breaking this test.
        EXPECT_TRUE(answer.error().ends_with(c.answer.error())) << answer.error();
    }
}

TEST(EpistraPost, ATimeOutWarnsTheServerMayStillHaveDoneIt) {
    Feed feed;
    feed.timeout = std::chrono::milliseconds(300);
    Response slow = Response::json(201, kWritten);
    // The reply is held back for 5 seconds while the call gives up after 300 milliseconds, so the
    // request is sent but its outcome stays unknown.
    slow.head_delay = std::chrono::seconds(5);
    feed.server.enqueue(slow);
    const auto answer = feed.call("epistra.post", post_args(R"("hi")"));
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().ends_with(" — the server may still have done it; check before trying again"))
        << answer.error();
}

TEST(EpistraReply, TheParentGoesWithTheBodyInLowerCase) {
    Feed feed;
    feed.server.enqueue(Response::json(201, kWritten));
    const std::string args = std::string(R"({"enclave_id":")") + kEnclave +
                             R"(","parent_post_id":"9F2504E0-4F89-41D3-9A0C-0305E82C3301","body":"yes"})";
    EXPECT_EQ(feed.call("epistra.reply", args),
              std::string("replied post p-9 in enclave ") + kEnclave + " @ 2026-10-06T16:00:00Z");
    const auto sent = base::json::parse(feed.server.requests().at(0).body);
    ASSERT_TRUE(sent);
    // The whole body is compared, so an extra member would fail the test as well as a parent id
    // left in capitals.
    EXPECT_EQ(base::json::write(*sent), R"({"body":"yes","parentPostId":"9f2504e0-4f89-41d3-9a0c-0305e82c3301"})");

    // No reply is queued here, as the bad parent id has to stop the call before a request is made.
    Feed refused;
    EXPECT_EQ(refused.call("epistra.reply",
                           std::string(R"({"enclave_id":")") + kEnclave + R"(","parent_post_id":"p-1","body":"yes"})"),
              std::unexpected(std::string("`parent_post_id` must be a UUID (8-4-4-4-12 hex), got `p-1`")));
    EXPECT_TRUE(refused.server.requests().empty());
}

// The verb makes two requests: a read of my-feed for the enclave id, then the post into that
// enclave. The id must be a UUID in a string and goes into the path in lower case.
TEST(EpistraPostFeed, PostsIntoTheFeedThatMyFeedNames) {
    struct Case {
        std::string my_feed;
        std::string target_or_error;
    };
    const std::vector<Case> cases{
        {R"({"slug":"me"})", "epistra's my-feed answer carries no enclave id"},
        {R"({"id":7})", "epistra's my-feed answer carries no enclave id"},
        {R"({"id":"abc"})", "epistra's my-feed answer carries no enclave id"},
        {"[]", "epistra's my-feed answer carries no enclave id"},
        {R"({"id":"AB2504E0-4F89-41D3-9A0C-0305E82C33FF"})",
         "/feed/api/enclaves/ab2504e0-4f89-41d3-9a0c-0305e82c33ff/posts"},
    };
    for (const Case& c : cases) {
        Feed feed;
        feed.server.enqueue(Response::json(200, c.my_feed));
        // Queued for the failing cases as well, so a post sent by mistake would be answered and
        // then counted below.
        feed.server.enqueue(Response::json(201, kWritten));
        const auto answer = feed.call("epistra.post_feed", R"({"body":"hello"})");
        const auto requests = feed.server.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0].target, "/feed/api/enclaves/my-feed");
        // A leading "/" marks a case that succeeds and gives the path of its post; the error
        // sentences start with a letter.
        if (c.target_or_error.starts_with('/')) {
            // The enclave named is the one in kWritten, although the post went to the id from
            // my-feed: the confirmation repeats the reply.
            EXPECT_EQ(answer,
                      std::string("posted to feed post p-9 in enclave ") + kEnclave + " @ 2026-10-06T16:00:00Z");
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests[1].target, c.target_or_error);
            EXPECT_EQ(posted_body(requests[1]), "hello");
        } else {
            EXPECT_EQ(answer, std::unexpected(c.target_or_error)) << c.my_feed;
            EXPECT_EQ(requests.size(), 1u) << "nothing is posted: " << c.my_feed;
        }
    }

    // A failed lookup ends without the warning about a write that may have happened, since no post
    // had been sent yet.
    Feed gone;
    gone.server.enqueue(Response::json(404, ""));
    EXPECT_EQ(gone.call("epistra.post_feed", R"({"body":"hello"})"),
              std::unexpected(std::string("your epistra feed was not found, or you have no access to it (HTTP 404)")));
}
