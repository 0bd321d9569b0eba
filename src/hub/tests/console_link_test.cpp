#include "hub/console_link.hpp"
#include "hub/event_stream.hpp"

#include "hub/tests/worker_support.hpp"

#include <gtest/gtest.h>

using namespace tallowin::hub;
using testing_support::HttpServer;
using testing_support::Response;
using tallowin::pty::LinkState;

TEST(ConsoleExchange, RequestBodyAndStreamQueryHoldTheirValues) {
    struct Case {
        std::string_view input;
        std::int64_t since;
        std::uint16_t cols, rows;
        std::string body, query;
    };
    const Case cases[] = {
        {"", -5, 0, 5000, R"({"cols":2,"input":"","rows":1000,"since":-1})", "since=0&cols=2&rows=1000"},
        {"hi", 7, 1, 2, R"({"cols":2,"input":"aGk=","rows":2,"since":7})", "since=7&cols=2&rows=2"},
        {"ls\r", 0, 80, 24, R"({"cols":80,"input":"bHMN","rows":24,"since":0})", "since=0&cols=80&rows=24"},
    };
    const auto session = hub_test::loopback_session("https://m.example//");
    for (const Case& c : cases) {
        EXPECT_EQ(console_exchange_body(c.input, c.since, c.cols, c.rows), c.body);
        EXPECT_EQ(console_stream_url(*session, "m1", c.since, c.cols, c.rows),
                  "https://m.example/gantrel/api/machines/m1/console/stream?" + c.query);
    }
    // A machine id cannot step out of its place in the path.
    EXPECT_EQ(console_stream_url(*session, "a/../b?x", 0, 80, 24),
              "https://m.example/gantrel/api/machines/a%2F..%2Fb%3Fx/console/stream?since=0&cols=80&rows=24");
}

TEST(ConsoleExchange, AnswersDecodeOrSayWhatIsWrong) {
    struct Case {
        const char* name;
        Response answer;
        std::optional<ConsoleFrame> frame;
        std::string error;  // the start of it, when there is no frame
    };
    const Case cases[] = {
        {"empty object", Response::json(200, "{}"), ConsoleFrame{}, ""},
        {"blank message", Response::json(200, R"({"message":"  ","state":"paused"})"),
         ConsoleFrame{"", 0, LinkState::Paused, std::nullopt}, ""},
        {"message kept with its blanks", Response::json(200, R"({"output":"aGk=","cursor":9,"message":" hi "})"),
         ConsoleFrame{"hi", 9, LinkState::Unknown, std::string(" hi ")}, ""},
        {"null message", Response::json(200, R"({"state":"device-offline","message":null})"),
         ConsoleFrame{"", 0, LinkState::DeviceOffline, std::nullopt}, ""},
        {"bad base64", Response::json(200, R"({"output":"@@"})"), std::nullopt, "console output base64: "},
        {"empty body", Response::json(200, ""), std::nullopt, "the service answered something tallowin does not understand for this call: it is empty"},
        {"html page", Response::text(200, "<html><body>login</body></html>", "text/html"), std::nullopt,
         "the server answered with an HTML page, not JSON — that surface may not be mounted on this Meridel"},
        {"status", Response::json(503, R"({"message":"paused for upkeep"})"), std::nullopt, "HTTP 503"},
    };
    for (const Case& c : cases) {
        HttpServer server;
        server.enqueue(c.answer);
        const auto session = hub_test::loopback_session(server.base_url());
        const auto got = console_exchange(*session, "a/../b?x", "ls\r", 3, 80, 24);
        if (c.frame) {
            ASSERT_TRUE(got) << c.name << ": " << got.error();
            EXPECT_EQ(*got, *c.frame) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_TRUE(got.error().starts_with(c.error)) << c.name << ": " << got.error();
        }
        const auto request = server.requests().at(0);
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/gantrel/api/machines/a%2F..%2Fb%3Fx/console") << c.name;
        EXPECT_EQ(request.header("authorization"), std::optional<std::string>("Bearer meridel-token"));
        EXPECT_EQ(request.header("content-type"), std::optional<std::string>("application/json"));
        EXPECT_EQ(request.body, R"({"cols":80,"input":"bHMN","rows":24,"since":3})");
    }
    HttpServer server;
    server.enqueue(Response::json(200, ""));
    const auto empty = console_exchange(*hub_test::loopback_session(server.base_url()), "m", "", -1, 80, 24);
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().ends_with(": it is empty")) << empty.error();
}

TEST(ConsoleStream, OpensWithTheBearerAndHandsTheBodyOverUnread) {
    HttpServer server;
    server.enqueue(Response::sse({testing_support::sse_event(R"({"cursor":4,"state":"ok","output":"aGk="})"),
                                  testing_support::sse_event(R"({"cursor":6})")},
                                 std::chrono::milliseconds(50))
                       .with_header("content-type", "text/event-stream"));
    server.enqueue(Response::json(404, R"({"message":"no such machine"})"));
    hub_test::Repaints repaints;
    auto channel = base::make_channel<StreamOutcome>(1);
    const auto session = hub_test::loopback_session(server.base_url());
    open_console_stream(session, "a/../b?x", -3, 0, 5000, channel, repaints.hook());
    auto opened = channel->try_recv();
    ASSERT_TRUE(opened && *opened) << (opened ? opened->error().display() : "nothing sent");
    EXPECT_EQ(repaints.count->load(), 1);
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/gantrel/api/machines/a%2F..%2Fb%3Fx/console/stream?since=0&cols=2&rows=1000");
    EXPECT_EQ(request.header("accept"), std::optional<std::string>("text/event-stream"));
    EXPECT_EQ(request.header("authorization"), std::optional<std::string>("Bearer meridel-token"));
    std::string body;
    EventStreamBody& reader = ***opened;
    while (body.find("\"cursor\":6") == std::string::npos && reader.read(body) == EventStreamBody::Read::Data) {}
    EXPECT_NE(body.find("data: {\"cursor\":4,\"state\":\"ok\",\"output\":\"aGk=\"}"), std::string::npos) << body;
    EXPECT_NE(body.find("\"cursor\":6"), std::string::npos) << body;

    open_console_stream(session, "m1", 0, 80, 24, channel, repaints.hook());
    auto missing = channel->try_recv();
    ASSERT_TRUE(missing && !*missing);
    EXPECT_EQ(missing->error().kind, tallowin::plugins::SurfaceError::Kind::Http);
    EXPECT_EQ(missing->error().status, 404);
    EXPECT_EQ(missing->error().display(), "HTTP 404: no such machine");
}

TEST(ConsoleStream, NoTokenTravelsInTheClearToAnotherHost) {
    const auto refused = open_event_stream("http://example.com/gantrel/api/machines/m/console/stream", "secret",
                                           std::chrono::seconds(5));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find("must use https unless it is on this computer"), std::string::npos)
        << refused.error().display();
}
