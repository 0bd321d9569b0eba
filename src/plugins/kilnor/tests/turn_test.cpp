/*
 * Feeds scripted server-sent events through a local HTTP server into the turn reader and checks
 * the record that comes out. Turns run through `turn_over`, directly or by way of `turn_of`: it
 * queues a response, opens an event stream on that server and hands the stream to
 * `read_turn_stream`. The tests cover how events fold into one record, the text and stream caps,
 * the ways a read can end early, and the stop at `done`. Tests that need delayed chunks or several
 * turns on one server own the `HttpServer` themselves.
 */
#include "plugins/kilnor/code/turn.hpp"

#include "hub/event_stream.hpp"
#include "testing/http_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace code = tallowin::plugins::kilnor_code;
using testing_support::HttpServer;
using testing_support::Response;
using testing_support::sse_event;

namespace {

constexpr std::chrono::seconds kTurnLimit{30};

// The response must be queued before the stream is opened, because opening sends the request it
// answers. ADD_FAILURE is used since the ASSERT macros need a void function; a failed open
// therefore yields a default turn and the caller's checks still run.
code::DunmarkTurn turn_over(HttpServer& server, Response response, std::chrono::milliseconds limit = kTurnLimit) {
    server.enqueue(std::move(response));
    auto body = tallowin::hub::open_event_stream(server.base_url() + "/api/turn", "forge-token", limit);
    if (!body) {
        ADD_FAILURE() << body.error().display();
        return {};
    }
    return code::read_turn_stream(code::event_stream_reader(std::move(*body)));
}

code::DunmarkTurn turn_of(std::vector<std::string> events) {
    HttpServer server;
    return turn_over(server, Response::sse(std::move(events)));
}

// Filler that reads as nothing: one comment line, `bytes` long with its line feed.
std::vector<std::string> turn_filler(std::size_t bytes) {
    // `bytes` must be at least 1, as the colon count is `bytes - 1`; 100 gives 99 colons and the
    // line feed.
    std::vector<std::string> pieces;
    std::string line(bytes - 1, ':');
    line += '\n';
    // Pieces hold at most 65,536 bytes, so 70,000 bytes go out as 65,536 and 4,464. Only the last
    // piece carries the line feed, which makes the comment line span chunks.
    for (std::size_t at = 0; at < line.size(); at += 1 << 16)
        pieces.push_back(line.substr(at, 1 << 16));
    return pieces;
}

} // namespace

TEST(DunmarkTurn, CondensesTheEventsOfATurn) {
    // The first four events spell "Hello!", the fourth through its `type` member as it is given no
    // event name. The next four must add nothing: a `type` with a leading space, a number as text,
    // data that is not JSON, and a repeated `text` member.
    std::vector<std::string> events = {
        sse_event(R"({"text": "He"})", "text"),
        sse_event(R"({"text": "ll"})", "delta"),
        sse_event(R"({"text": "o"})", "token"),
        sse_event(R"({"type": "token", "text": "!"})"),
        sse_event(R"({"type": " token", "text": "ignored"})"),
        sse_event(R"({"text": 5})", "text"),
        sse_event("not json", "text"),
        sse_event(R"({"type": "text", "text": "x", "text": "y"})"),
        sse_event(R"({"inputTokens": 10, "outputTokens": 2})", "usage"),
        sse_event(R"({"inputTokens": 5})", "usage"),
        sse_event(R"({"inputTokens": -3, "outputTokens": 1.5})", "usage"),
        sse_event(R"({"vibeId": "v1", "branch": "b1"})", "vibe"),
        sse_event(R"({"vibeId": "  ", "branch": "b2"})", "vibe"),
        sse_event(R"({})", "dispatched"),
        sse_event(R"({"tool": "lint", "ok": true})", "tool_end"),
        sse_event(R"({"tool": "lint"})", "tool_end"),
        sse_event(R"({"tool": " lint ", "ok": false})", "tool_end"),
        sse_event("plain words", "error"),
    };
    for (int i = 0; i < 25; ++i)
        events.push_back(sse_event(R"({"tool": "t)" + std::to_string(i) + "\"}", "tool_start"));
    events.push_back(sse_event(R"({"tool": " t3 "})", "tool_start"));
    events.push_back(sse_event(R"({"inputTokens": 12, "outputTokens": 9})", "done"));

    const auto turn = turn_of(events);
    EXPECT_EQ(turn.text, "Hello!");
    EXPECT_TRUE(turn.finished);
    EXPECT_FALSE(turn.stopped);
    // Usage events add up, 10 + 5 = 15, and the negative and fractional counts are ignored. The
    // totals in `done` can raise a count but not lower it: input stays 15 against 12, output goes
    // from 2 to 9.
    EXPECT_EQ(turn.input_tokens, 15);
    EXPECT_EQ(turn.output_tokens, 9);
    ASSERT_TRUE(turn.vibe);
    // The later event with a blank `vibeId` replaces nothing, not even the branch.
    EXPECT_EQ(*turn.vibe, (code::TurnVibe{"v1", "b1", ""}));
    // An empty string means a hand-off without an instance id.
    EXPECT_EQ(turn.dispatched, "");
    EXPECT_EQ(turn.failed_tools, std::vector<std::string>{"lint"});
    EXPECT_EQ(turn.error, "plain words");
    // 25 distinct names were started, so the cap of 24 keeps the earliest and drops `t24`; the
    // padded " t3 " adds no entry either.
    ASSERT_EQ(turn.tools.size(), 24U);
    EXPECT_EQ(turn.tools.front(), "t0");
    EXPECT_EQ(turn.tools.back(), "t23");
}

TEST(DunmarkTurn, ErrorsUsageAndHandOffsByTheirOwnRules) {
    struct Case {
        std::vector<std::string> events;
        std::optional<std::string> error;
        std::int64_t input_tokens;
    };
    const std::int64_t top = std::numeric_limits<std::int64_t>::max();
    // An error event without usable text gets a stock sentence, while one with blank data records
    // no error. Token sums saturate at the 64-bit maximum instead of wrapping, and a count one
    // past that maximum is ignored, leaving 0.
    const std::vector<Case> cases = {
        {{sse_event("{}", "error")}, "the Dunmark reported an error", 0},
        {{sse_event(R"({"text": "  "})", "error")}, "the Dunmark reported an error", 0},
        {{sse_event("", "error"), sse_event("  ", "error")}, std::nullopt, 0},
        {{sse_event(R"({"inputTokens": 10})", "usage"), sse_event(R"({"inputTokens": 40})", "done")}, std::nullopt, 40},
        {{sse_event(R"({"inputTokens": 9223372036854775807})", "usage"),
          sse_event(R"({"inputTokens": 9223372036854775807})", "usage")},
         std::nullopt,
         top},
        {{sse_event(R"({"inputTokens": 9223372036854775808})", "usage")}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const auto turn = turn_of(c.events);
        EXPECT_EQ(turn.error, c.error) << c.events.front();
        EXPECT_EQ(turn.input_tokens, c.input_tokens) << c.events.front();
        EXPECT_FALSE(turn.stopped) << c.events.front();
    }
    // `end` finishes a turn just as `done` does.
    const auto handed = turn_of({sse_event(R"({"instanceId": "i-1"})", "dispatched"), sse_event("{}", "end")});
    EXPECT_EQ(handed.dispatched, "i-1");
    EXPECT_TRUE(handed.finished);
}

TEST(DunmarkTurn, TheReplyTextStopsAtItsCapOnACharacter) {
    const auto text_event = [](std::string text) { return sse_event(R"({"text": ")" + text + "\"}", "text"); };
    const std::string full(code::kTurnTextCap, 'a');
    const auto exact = turn_of({text_event(full.substr(0, 1000)), text_event(full.substr(1000))});
    EXPECT_EQ(exact.text.size(), code::kTurnTextCap);
    EXPECT_FALSE(exact.text_cut);

    const auto over = turn_of({text_event(full), text_event("b"), text_event("c")});
    EXPECT_EQ(over.text, full);
    EXPECT_TRUE(over.text_cut);

    const std::string almost(code::kTurnTextCap - 1, 'a');
    // The euro sign takes three bytes in UTF-8 and only one is left under the cap, so the whole
    // character is dropped rather than split.
    const auto straddle = turn_of({text_event(almost + "\u20ac")});
    EXPECT_EQ(straddle.text, almost);
    EXPECT_TRUE(straddle.text_cut);
}

TEST(DunmarkTurn, ReadingThatEndsEarlySaysWhyInOneSentence) {
    HttpServer server;
    Response held = Response::sse({sse_event(R"({"text": "so far"})", "text")});
    // `done` is held back for 60 seconds against a limit of 1, so the text already received must
    // survive the timeout.
    held.with_chunk(sse_event("{}", "done"), std::chrono::seconds(60));
    const auto late = turn_over(server, std::move(held), std::chrono::seconds(1));
    EXPECT_EQ(late.text, "so far");
    EXPECT_EQ(late.stopped, "the turn ran out of time before the Dunmark finished");
    EXPECT_FALSE(late.finished);

    // "data: half" has no blank line after it, so it is not a complete event and adds nothing to
    // the text.
    Response reset = Response::sse({sse_event(R"({"text": "a"})", "text"), "data: half"});
    const auto broken = turn_over(server, std::move(reset.cut_short()));
    ASSERT_TRUE(broken.stopped);
    EXPECT_TRUE(broken.stopped->starts_with("the stream broke: ")) << *broken.stopped;
    EXPECT_EQ(broken.text, "a");

    const std::string first = sse_event(R"({"text": "abcdefghij"})", "text");
    // Event and filler together come to exactly the cap, which is still allowed. Such a stream
    // ends without `done`, so it is neither finished nor stopped.
    std::vector<std::string> exact = turn_filler(code::kTurnStreamCap - first.size());
    exact.insert(exact.begin(), first);
    const auto at_cap = turn_over(server, Response::sse(exact));
    EXPECT_EQ(at_cap.text, "abcdefghij");
    EXPECT_FALSE(at_cap.stopped) << *at_cap.stopped;
    EXPECT_FALSE(at_cap.finished);

    // This `done` lies wholly beyond the cap, so it must not finish the turn.
    exact.push_back(sse_event("{}", "done"));
    const auto past_cap = turn_over(server, Response::sse(exact));
    EXPECT_EQ(past_cap.stopped, "the stream passed its size cap and was cut");
    EXPECT_FALSE(past_cap.finished);
}

TEST(DunmarkTurn, NothingAfterDoneIsRead) {
    HttpServer server;
    Response response = Response::sse({sse_event(R"({"text": "a"})", "text"), sse_event("{}", "done")});
    response.with_chunk(sse_event(R"({"text": "b"})", "text"), std::chrono::seconds(60));
    const auto started = std::chrono::steady_clock::now();
    // The limit exceeds the 60-second hold on purpose: a reader waiting for the "b" chunk would
    // get it and break the 50-second bound below, instead of being cut off by its own limit.
    const auto turn = turn_over(server, std::move(response), std::chrono::seconds(120));
    EXPECT_TRUE(turn.finished);
    EXPECT_EQ(turn.text, "a");
    EXPECT_TRUE(server.wait_for_closed(1, std::chrono::seconds(30)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(50));
}
