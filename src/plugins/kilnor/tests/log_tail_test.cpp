#include "plugins/kilnor/log_tail.hpp"

#include "testing/http_server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kilnor = tallowin::plugins::kilnor;
using kilnor::TailEnd;

namespace {

kilnor::LogLine log_tail_line(std::int64_t sequence, std::optional<std::string> step = std::nullopt,
                              std::string text = {}) {
    if (text.empty()) text = "line " + std::to_string(sequence);
    return {sequence, std::move(step), std::move(text), "stdout", 0};
}

std::string log_tail_event(std::int64_t sequence, std::string_view step = {}) {
    std::string data = R"({"sequence":)" + std::to_string(sequence) + R"(,"line":"line )" +
                       std::to_string(sequence) + R"(","stream":"stdout","tsMicros":7)";
    if (!step.empty()) data += R"(,"step":")" + std::string(step) + "\"";
    data += "}";
    return testing_support::sse_event(data, "log");
}

kilnor::LogTailOptions log_tail_quick(std::chrono::milliseconds duration, std::chrono::milliseconds idle) {
    kilnor::LogTailOptions options;
    options.duration = duration;
    options.idle = idle;
    return options;
}

} // namespace

TEST(LogTailState, KeepsTheNewestLinesAndCountsThemAll) {
    kilnor::LogTailOptions options;
    options.tail = 3;
    kilnor::TailState state(options);
    for (int i = 1; i <= 10; ++i) state.add(log_tail_line(i));
    const auto tail = std::move(state).finish({TailEnd::Kind::Closed, {}});
    ASSERT_EQ(tail.lines.size(), 3U);
    EXPECT_EQ(tail.lines[0].line, "line 8");
    EXPECT_EQ(tail.lines[1].line, "line 9");
    EXPECT_EQ(tail.lines[2].line, "line 10");
    EXPECT_EQ(tail.kept, 10U);
    EXPECT_EQ(tail.received, 10U);
    EXPECT_EQ(tail.last_sequence, 10);

    options.tail = 0;
    kilnor::TailState none(options);
    none.add(log_tail_line(1));
    const auto empty = std::move(none).finish({});
    EXPECT_TRUE(empty.lines.empty());
    EXPECT_EQ(empty.kept, 1U);
}

TEST(LogTailState, TheStepFilterIgnoresCaseAndBlanks) {
    struct Case {
        std::optional<std::string> filter;
        std::optional<std::string> step;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"Build", " unit-BUILD-tests ", true},
        {"Build", std::nullopt, false},
        {"Build", "   ", false},
        {"Build", "lint", false},
        {"   ", std::nullopt, true},
        {std::nullopt, "lint", true},
        {"ÉTAPE", "première étape", true},
    };
    for (const Case& c : cases) {
        kilnor::LogTailOptions options;
        options.step = c.filter;
        kilnor::TailState state(options);
        state.add(log_tail_line(1, c.step));
        const auto tail = std::move(state).finish({});
        EXPECT_EQ(tail.kept, c.passes ? 1U : 0U) << c.filter.value_or("(none)") << " / " << c.step.value_or("(none)");
        EXPECT_EQ(tail.received, 1U);
    }
}

TEST(LogTailState, StepNamesStopAt24AndLinesStillCount) {
    kilnor::LogTailOptions options;
    options.step = "step";
    kilnor::TailState state(options);
    for (int i = 1; i <= 25; ++i) state.add(log_tail_line(i, " step " + std::to_string(i) + " "));
    state.add(log_tail_line(26, "step 1"));
    state.add(log_tail_line(27, "other"));
    const auto tail = std::move(state).finish({});
    ASSERT_EQ(tail.steps.size(), 24U);
    EXPECT_EQ(tail.steps.front(), "step 1");
    EXPECT_EQ(tail.steps.back(), "step 24");
    EXPECT_EQ(tail.received, 27U);
    EXPECT_EQ(tail.kept, 26U);
}

TEST(LogTailState, LongLinesAreCutAfter400Characters) {
    const std::string four_hundred(400, 'x');
    const std::string wide = std::string(399, 'x') + "éé";
    struct Case {
        std::string line;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {four_hundred, four_hundred},
        {four_hundred + "y", four_hundred + "…"},
        {wide, std::string(399, 'x') + "é…"},
    };
    for (const Case& c : cases) {
        kilnor::TailState state(kilnor::LogTailOptions{});
        state.add(log_tail_line(1, std::nullopt, c.line));
        EXPECT_EQ(std::move(state).finish({}).lines.at(0).line, c.expected);
    }
}

TEST(LogTailState, NegativeAfterStartsAtZero) {
    kilnor::LogTailOptions options;
    options.after = -7;
    EXPECT_EQ(kilnor::log_stream_url({"https://forge.example/api", "t"}, "a b/c", "x/y", options.after),
              "https://forge.example/api/repos/a%20b/c/builds/x%2Fy/logs?afterSequence=0");
    kilnor::TailState state(options);
    EXPECT_EQ(std::move(state).finish({}).last_sequence, 0);
}

TEST(LogTail, FollowsAStreamUntilItEnds) {
    testing_support::HttpServer server;
    server.enqueue(testing_support::Response::sse(
        {log_tail_event(5, "build"), testing_support::sse_event("{}", "ping"), log_tail_event(6, "test"),
         testing_support::sse_event(R"({"sequence":7,"line":"say \"hi\"\t\u00e9","tsMicros":1})", "log"),
         testing_support::sse_event(R"({"sequence":8,"li\u006ee":"escaped key"})", "log"),
         testing_support::sse_event("not json", "log")}));
    auto options = log_tail_quick(std::chrono::seconds(30), std::chrono::seconds(30));
    options.after = 4;
    const auto tail = kilnor::log_tail_thread({server.base_url() + "/api", "forge-token"}, "ann/app", "run 1", options);
    ASSERT_TRUE(tail) << tail.error().text;
    EXPECT_EQ(tail->end, (TailEnd{TailEnd::Kind::Closed, {}}));
    ASSERT_EQ(tail->lines.size(), 4U);
    EXPECT_EQ(tail->lines[1].step, "test");
    EXPECT_EQ(tail->lines[2].line, "say \"hi\"\té");
    EXPECT_EQ(tail->lines[3].line, "escaped key");
    EXPECT_EQ(tail->received, 4U);
    EXPECT_EQ(tail->lines[1].ts_micros, 7);
    EXPECT_EQ(tail->steps, (std::vector<std::string>{"build", "test"}));
    EXPECT_EQ(tail->last_sequence, 8);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].target, "/api/repos/ann/app/builds/run%201/logs?afterSequence=4");
    EXPECT_EQ(requests[0].header("authorization"), std::optional<std::string>("Bearer forge-token"));
}

TEST(LogTail, EndsByTheStreamTheBudgetOrTheClock) {
    struct Case {
        const char* what;
        testing_support::Response response;
        kilnor::LogTailOptions options;
        TailEnd::Kind end;
        std::size_t lines;
    };
    auto budget = log_tail_quick(std::chrono::seconds(30), std::chrono::seconds(30));
    const std::string first = log_tail_event(1);
    budget.max_bytes = first.size() + 10;
    auto held = [] {
        return testing_support::Response::sse({}).with_chunk(": waiting\n\n").with_chunk(log_tail_event(9),
                                                                                          std::chrono::seconds(3));
    };
    std::vector<Case> cases;
    cases.push_back({"ends first", testing_support::Response::sse({": nothing\n\n"}),
                     log_tail_quick(std::chrono::seconds(30), std::chrono::seconds(30)), TailEnd::Kind::Closed, 0});
    cases.push_back({"over budget", testing_support::Response::sse({first, log_tail_event(2), log_tail_event(3)}),
                     budget, TailEnd::Kind::BudgetSpent, 1});
    cases.push_back({"idle wait past the duration", held(),
                     log_tail_quick(std::chrono::milliseconds(400), std::chrono::seconds(20)), TailEnd::Kind::Deadline,
                     0});
    cases.push_back({"idle", held(), log_tail_quick(std::chrono::seconds(20), std::chrono::milliseconds(300)),
                     TailEnd::Kind::Idle, 0});
    // Lines read before the stream goes quiet reach the caller while the reader waits.
    cases.push_back({"lines, then quiet",
                     testing_support::Response::sse({log_tail_event(1), log_tail_event(2)})
                         .with_chunk(log_tail_event(9), std::chrono::seconds(60)),
                     log_tail_quick(std::chrono::seconds(30), std::chrono::seconds(3)), TailEnd::Kind::Idle, 2});
    for (Case& c : cases) {
        testing_support::HttpServer server;
        server.enqueue(std::move(c.response));
        const auto tail = kilnor::log_tail_thread({server.base_url() + "/api", "t"}, "o/r", "1", c.options);
        ASSERT_TRUE(tail) << c.what << ": " << tail.error().text;
        EXPECT_EQ(tail->end.kind, c.end) << c.what << " " << tail->end.text;
        EXPECT_EQ(tail->lines.size(), c.lines) << c.what;
    }
}

TEST(LogTail, ARefusedStreamGivesTheSurfaceError) {
    testing_support::HttpServer server;
    server.enqueue(testing_support::Response::json(401, R"({"error":"token expired"})"));
    const auto tail = kilnor::log_tail_thread({server.base_url() + "/api", "t"}, "o/r", "1",
                                              log_tail_quick(std::chrono::seconds(10), std::chrono::seconds(10)));
    ASSERT_FALSE(tail);
    EXPECT_EQ(tail.error().kind, tallowin::plugins::SurfaceError::Kind::Http);
    EXPECT_EQ(tail.error().status, 401);
}

TEST(LogTailRecord, ReadsObjectsAndArraysAndDropsWhatDoesNotRead) {
    struct Case {
        std::string data;
        std::optional<kilnor::LogLine> line;
    };
    const std::vector<Case> cases = {
        {R"({"sequence":7,"line":"x"})", kilnor::LogLine{7, std::nullopt, "x", "", 0}},
        {R"( {"sequence":null,"step":null,"line":"x","extra":[1,2]} )", kilnor::LogLine{0, std::nullopt, "x", "", 0}},
        {R"({"li\u006ee":"escaped key"})", kilnor::LogLine{0, std::nullopt, "escaped key", "", 0}},
        {R"([5,"stderr","unit",9,"boom"])", kilnor::LogLine{5, "unit", "boom", "stderr", 9}},
        {R"([5,"stdout"])", kilnor::LogLine{5, std::nullopt, "", "stdout", 0}},
        {R"({"sequence":7.0,"line":"x"})", std::nullopt},
        {R"({"sequence":7e0})", std::nullopt},
        {R"({"sequence":9223372036854775808})", std::nullopt},
        {R"({"sequence":"7"})", std::nullopt},
        {R"({"line":3})", std::nullopt},
        {R"({"sequence":1,"sequence":2})", std::nullopt},
        {R"({"other":1,"other":2})", std::nullopt},
        {R"({"sequence":1} trailing)", std::nullopt},
        {"null", std::nullopt},
        {R"("a line")", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(kilnor::parse_log_line(c.data), c.line) << c.data;
}

TEST(LogTail, OnlyEventsNamedLogInLowerCaseAreLines) {
    testing_support::HttpServer server;
    server.enqueue(testing_support::Response::sse(
        {testing_support::sse_event(R"({"sequence":1,"line":"capitals"})", "LOG"),
         testing_support::sse_event(R"({"sequence":2,"line":"unnamed"})"),
         testing_support::sse_event("null", "log"), testing_support::sse_event(R"({"sequence":7.0})", "log"),
         testing_support::sse_event(R"([3,"STDERR","unit",0,"failed"])", "log")}));
    const auto tail = kilnor::log_tail_thread({server.base_url() + "/api", "t"}, "o/r", "1",
                                              log_tail_quick(std::chrono::seconds(30), std::chrono::seconds(30)));
    ASSERT_TRUE(tail) << tail.error().text;
    ASSERT_EQ(tail->lines.size(), 1U);
    EXPECT_EQ(tail->lines[0], (kilnor::LogLine{3, "unit", "failed", "STDERR", 0}));
    EXPECT_EQ(tail->received, 1U);
}

TEST(LogTail, TheBudgetCutsOnlyAStreamLongerThanIt) {
    const std::string event = log_tail_event(1);
    struct Case {
        const char* what;
        testing_support::Response response;
        std::uint64_t budget;
        TailEnd::Kind end;
    };
    std::vector<Case> cases;
    cases.push_back({"exactly the budget", testing_support::Response::sse({event}), event.size(),
                     TailEnd::Kind::Closed});
    cases.push_back({"one byte over", testing_support::Response::sse({event}), event.size() - 1,
                     TailEnd::Kind::BudgetSpent});
    cases.push_back({"cut by the server", testing_support::Response::sse({event, "data: {\"seq"}).cut_short(),
                     1024 * 1024, TailEnd::Kind::Failed});
    for (Case& c : cases) {
        testing_support::HttpServer server;
        server.enqueue(std::move(c.response));
        auto options = log_tail_quick(std::chrono::seconds(30), std::chrono::seconds(30));
        options.max_bytes = c.budget;
        const auto tail = kilnor::log_tail_thread({server.base_url() + "/api", "t"}, "o/r", "1", options);
        ASSERT_TRUE(tail) << c.what << ": " << tail.error().text;
        EXPECT_EQ(tail->end.kind, c.end) << c.what << " " << tail->end.text;
        EXPECT_EQ(tail->end.text.empty(), c.end != TailEnd::Kind::Failed) << c.what;
        EXPECT_EQ(tail->received, 1U) << c.what;
    }
}

TEST(LogTail, AReaderLeftWaitingOnTheStreamLetsGoWithinTheReadTime) {
    testing_support::HttpServer server;
    // Lines come only after the caller stopped listening; the stream stays open far longer.
    server.enqueue(testing_support::Response::sse({": open\n\n"})
                       .with_chunk(log_tail_event(1), std::chrono::milliseconds(700))
                       .with_chunk(log_tail_event(2), std::chrono::seconds(60)));
    const auto tail = kilnor::log_tail_thread({server.base_url() + "/api", "t"}, "o/r", "1",
                                              log_tail_quick(std::chrono::seconds(2), std::chrono::milliseconds(200)));
    ASSERT_TRUE(tail) << tail.error().text;
    EXPECT_EQ(tail->end.kind, TailEnd::Kind::Idle);
    EXPECT_EQ(tail->received, 0U);
    // The request's own time limit releases the reader, which closes the connection.
    EXPECT_TRUE(server.wait_for_closed(1, std::chrono::seconds(30)));
}
