#include "torvane-sdk/client.hpp"
#include "torvane-sdk/event_stream.hpp"

#include "testing/http_server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using torvane_sdk::EventFramer;

std::vector<std::string> frame(const std::vector<std::string>& pieces) {
    EventFramer framer;
    std::vector<std::string> events;
    for (const auto& piece : pieces) {
        framer.feed(piece);
        while (auto e = framer.next()) events.push_back(std::move(*e));
    }
    return events;
}

TEST(EventFraming, EventsDataLinesAndPieces) {
    using Events = std::vector<std::string>;
    const struct {
        const char* what;
        std::vector<std::string> pieces;
        Events events;
    } cases[] = {
        {"two data lines, then an event without data",
         {"data: a\ndata:    b\n\nevent: ping\n\n"},
         {"a\nb"}},
        {"events split at CRLF CRLF", {"data: one\r\n\r\ndata: two\r\n\r\n"}, {"one", "two"}},
        {"a CRLF split between pieces", {"data: one\r", "\n\r", "\n"}, {"one"}},
        {"a character split between pieces", {"data: caf\xC3", "\xA9\n\n"}, {"caf\xC3\xA9"}},
        {"bytes that are not UTF-8", {"data: a\xFF" "b\n\n"}, {"a\xEF\xBF\xBD" "b"}},
        {"an unfinished tail", {"data: done\n\ndata: half"}, {"done"}},
        {"data: with nothing after it", {"data:\n\n"}, {}},
        {"comments, ids and retries", {": hi\nid: 7\nretry: 10\ndata:x\n\n"}, {"x"}},
        {"leading Unicode white space", {"data:\xC2\xA0\t x\n\n"}, {"x"}},
        {"a field that only starts like data", {"datum: x\nData: y\n\n"}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(frame(c.pieces), c.events) << c.what;
}

TEST(EventStreamOverHttp, DeliversEventsThenOneErrorWhenTheBodyBreaks) {
    testing_support::HttpServer server;
    server.enqueue(testing_support::Response::sse({"data: {\"type\":\"text\"}\n\n", "data: sec", "ond\r\n\r\n"}));
    server.enqueue(testing_support::Response::sse({"data: kept\n\n", "data: lost"}).cut_short());
    auto client = torvane_sdk::TorvaneClient::create({.base_url = server.base_url(), .token = "t"});
    ASSERT_TRUE(client);

    auto stream = client->stream_events("/api/agent/x/chat/stream", R"({"message":"hi"})");
    ASSERT_TRUE(stream) << stream.error().display();
    std::vector<std::string> events;
    while (auto e = stream->next()) {
        ASSERT_TRUE(*e) << e->error().display();
        events.push_back(**e);
    }
    EXPECT_EQ(events, (std::vector<std::string>{R"({"type":"text"})", "second"}));
    const auto sent = server.requests().at(0);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.header("accept"), "text/event-stream");
    EXPECT_EQ(sent.header("authorization"), "Bearer t");
    EXPECT_EQ(sent.body, R"({"message":"hi"})");

    auto broken = client->stream_events("/api/agent/x/chat/stream", "{}");
    ASSERT_TRUE(broken) << broken.error().display();
    auto first = broken->next();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, "kept");
    auto failure = broken->next();
    ASSERT_TRUE(failure && !*failure);
    EXPECT_TRUE(failure->error().display().starts_with("Network error: error decoding response body"))
        << failure->error().display();
    EXPECT_FALSE(broken->next());
}

TEST(EventStreamOverHttp, RefusedStreamIsAnError) {
    testing_support::HttpServer server;
    server.enqueue(testing_support::Response::text(404, "no such agent"));
    auto client = torvane_sdk::TorvaneClient::create({.base_url = server.base_url()});
    ASSERT_TRUE(client);
    auto stream = client->stream_events("/api/agent/x/chat/stream", "{}");
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().display(), "HTTP error 404: no such agent");
}

} // namespace
