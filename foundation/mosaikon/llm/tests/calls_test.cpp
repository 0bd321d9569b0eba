/*
 * Sends chat requests through ask() to a local HTTP server that plays back queued replies, then
 * checks both the result and the request bodies the server recorded. The number of recorded
 * requests shows whether a failure was retried, so replies have to be queued before ask() runs and
 * in the order the attempts will use them. Two further tests need no server: one pins the back-off
 * arithmetic, the other pins which errors count as transient, which is the property that decides
 * whether a retry happens.
 */
#include "mosaikon/llm/calls.hpp"
#include "mosaikon/llm/schema.hpp"

#include "testing/http_server.hpp"

#include <gtest/gtest.h>

using namespace mosaikon;
using namespace mosaikon::forge;
namespace ts = testing_support;

namespace {

// A done_reason of "length" stands for a reply cut off by its token budget; the default "stop"
// stands for a finished one.
ts::Response reply(std::string content, std::string done_reason = "stop") {
    base::json::Writer w;
    w.begin_object().key("message").begin_object().key("content").string(content).end_object();
    w.key("done_reason").string(done_reason).end_object();
    return ts::Response::json(200, w.take());
}

// The one-millisecond base keeps real back-off waits negligible. The client is bound to this
// server's URL, so the server must still be running when the options are used.
ForgeOptions options_for(const ts::HttpServer& server) {
    ForgeOptions o;
    o.model = "m";
    o.retry_base_ms = 1;
    o.max_retries = 2;
    o.backend = std::make_unique<ollama::OllamaClient>(server.base_url());
    return o;
}

// Dereferences each lookup without a check, so it suits only requests whose body holds
// options.num_predict.
std::uint64_t asked_budget(const ts::RecordedRequest& r) {
    auto body = base::json::parse(r.body);
    return *body->find("options")->find("num_predict")->as_u64();
}

std::vector<PromptMessage> draw() { return {{PromptRole::User, "draw", {}}}; }

} // namespace

TEST(ModelCallsTest, RequestCarriesTheRunsSettings) {
    ts::HttpServer server;
    server.enqueue(reply("a"));
    server.enqueue(reply("b"));
    auto o = options_for(server);
    o.seed = 9;
    o.width = 24;
    o.height = 24;
    ASSERT_TRUE(ask(o, draw()).has_value());
    o.json = true;
    ASSERT_TRUE(ask(o, draw()).has_value());

    auto text_mode = base::json::parse(server.requests().at(0).body);
    // A null pointer means the key is absent altogether, which differs from a "format" key holding
    // JSON null.
    EXPECT_EQ(text_mode->find("format"), nullptr);
    // The temperature is a 32-bit 0.7 widened to double, hence 0.699999988079071. Both 8192 values
    // come from defaults, as the helper sets neither of them.
    EXPECT_EQ(base::json::write(*text_mode->find("options")),
              R"({"num_ctx":8192,"num_predict":8192,"seed":9,"temperature":0.699999988079071})");
    EXPECT_EQ(*text_mode->find("think")->as_bool(), false);

    auto json_mode = base::json::parse(server.requests().at(1).body);
    ASSERT_NE(json_mode->find("format"), nullptr);
    // The schema is built from the run's own palette and its 24 by 24 size, so a change to those
    // options must reach the request.
    EXPECT_EQ(*json_mode->find("format"), schema::reply_schema(o.palette, 24, 24, 4));
}

TEST(ModelCallsTest, CutOffReplyIsAskedAgainWithTwiceTheBudgetUpTo64000) {
    struct Case {
        std::uint32_t budget;
        std::uint32_t second;
    };
    // 8192 doubles to 16384 and 32000 lands exactly on the cap, while 40000 would give 80000 and
    // is held at 64000. Doubling 0x80000000 in 32 bits would wrap to 0, so that row requires the
    // cap to hold without wrapping.
    for (auto c : {Case{40000, 64000}, Case{8192, 16384}, Case{32000, 64000}, Case{0x80000000U, 64000}}) {
        ts::HttpServer server;
        server.enqueue(reply("half", "length"));
        server.enqueue(reply("whole"));
        auto o = options_for(server);
        o.num_predict = c.budget;
        auto r = ask(o, draw());
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->content, "whole");
        EXPECT_EQ(asked_budget(server.requests().at(0)), c.budget);
        EXPECT_EQ(asked_budget(server.requests().at(1)), c.second);
    }
}

TEST(ModelCallsTest, SecondCutOff) {
    {
        ts::HttpServer server;
        server.enqueue(reply("", "length"));
        // Spaces, a newline and a no-break space count as no content, so this second cut-off is an
        // error and not a usable partial reply.
        server.enqueue(reply(" \n\u00a0", "length"));
        auto o = options_for(server);
        o.num_predict = 40000;
        auto r = ask(o, draw());
        ASSERT_FALSE(r.has_value());
        // The budget named is the one of the second attempt: 40000 doubled and capped at 64000,
        // not the configured 40000.
        EXPECT_EQ(r.error().text(), "`m` ran out of its 64000-token budget before finishing a reply, twice\n"
                                    "  \u2192 raise max_tokens, or lower the model's reasoning effort");
        EXPECT_FALSE(r.error().is_transient());
    }
    {
        ts::HttpServer server;
        server.enqueue(reply("", "length"));
        // Real text in the second cut-off reply is enough to return it as a success. Its leading
        // spaces survive, and the Length stop tells the caller that it is incomplete.
        server.enqueue(reply("  some", "length"));
        auto r = ask(options_for(server), draw());
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->stop.kind, ollama::StopReason::Kind::Length);
        EXPECT_EQ(r->content, "  some");
    }
}

TEST(ModelCallsTest, TransientFailuresAreRetriedUpToTheLimit) {
    struct Case {
        ts::Response failure;
        std::uint32_t max_retries;
        // Counts the first attempt as well as the retries.
        std::size_t requests;
        bool succeeds;
    };
    const Case cases[] = {
        {ts::Response::json(429, R"({"error":"Rate Limit reached"})"), 2, 2, true},
        {ts::Response::text(500, "upstream 503"), 2, 2, true},
        {ts::Response::json(400, R"({"error":"field `options` is invalid"})"), 2, 1, false},
        {ts::Response::json(404, R"({"error":"model not found"})"), 2, 1, false},
        {ts::Response::json(200, R"({"nope":1})"), 2, 1, false},
        {ts::Response::json(200, "not json"), 2, 1, false},
        {ts::Response::json(503, R"({"error":"overloaded"})"), 0, 1, false},
    };
    for (const auto& c : cases) {
        ts::HttpServer server;
        server.enqueue(c.failure);
        // With a success waiting behind the failure, a single retry is enough to pass; a row
        // expecting failure must therefore stop at its first request.
        server.enqueue(reply("ok"));
        auto o = options_for(server);
        o.max_retries = c.max_retries;
        auto r = ask(o, draw());
        EXPECT_EQ(r.has_value(), c.succeeds) << c.failure.status;
        EXPECT_EQ(server.requests().size(), c.requests) << c.failure.status;
    }
}

TEST(ModelCallsTest, RetriesStopAfterMaxRetriesAndReturnTheLastFailure) {
    ts::HttpServer server;
    // Three retries after the first attempt make four requests. Numbering the bodies 0 to 3 shows
    // which failure is reported in the end.
    for (int i = 0; i < 4; ++i) server.enqueue(ts::Response::json(503, "{\"error\":\"busy " + std::to_string(i) + " 503\"}"));
    auto o = options_for(server);
    o.max_retries = 3;
    auto r = ask(o, draw());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "ollama rejected the request: busy 3 503");
    EXPECT_EQ(server.requests().size(), 4U);
}

TEST(ModelCallsTest, BackOffDoublesAndStopsGrowingAtSixtyFourTimes) {
    EXPECT_EQ(retry_delay_ms(2000, 0), 2000U);
    // 2000 doubled three times is 16000. Six doublings give the 64-fold ceiling of 128000, which
    // retry 40 also gets.
    EXPECT_EQ(retry_delay_ms(2000, 3), 16000U);
    EXPECT_EQ(retry_delay_ms(2000, 6), 128000U);
    EXPECT_EQ(retry_delay_ms(2000, 40), 128000U);
    // Half the 64-bit maximum times 64 does not fit, so the delay saturates at the maximum and
    // does not wrap to a short wait.
    EXPECT_EQ(retry_delay_ms(~0ULL / 2, 6), ~0ULL);
}

TEST(ModelCallsTest, WhichFailuresPass) {
    using ollama::OllamaError;
    struct Case {
        OllamaError error;
        bool transient;
    };
    // Shares its kind with the "body cut" row, which is not transient, but has timed_out set.
    auto timeout = OllamaError::http("Operation timed out after 10 milliseconds");
    timeout.timed_out = true;
    // Rejections appear with both outcomes, so their message text decides. The capitals in
    // "THROTTLED" show that letter case does not matter.
    const Case cases[] = {
        {OllamaError::unreachable("u", "refused"), true},
        {OllamaError::model_missing("m"), false},
        {OllamaError::rejected("Too Many Requests"), true},
        {OllamaError::rejected("Service Unavailable"), true},
        {OllamaError::rejected("connection reset by peer"), true},
        {OllamaError::rejected("THROTTLED"), true},
        {OllamaError::rejected("bad field"), false},
        {OllamaError::not_chat_reply("x"), false},
        {OllamaError::budget_exhausted("m", 1), false},
        {OllamaError::http("body cut"), false},
        {timeout, true},
        {OllamaError::json("x"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.is_transient(), c.transient) << c.error.text();
    // The backend name before the message is not searched.
    auto named = OllamaError::rejected("fine");
    named.backend = "timeout";
    EXPECT_FALSE(named.is_transient());
}
