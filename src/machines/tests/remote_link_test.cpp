#include "machines/remote/link_status.hpp"
#include "machines/remote/remote_console.hpp"
#include "machines/remote/stream_reader.hpp"

#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "hub/tests/worker_support.hpp"
#include "testing/http_server.hpp"
#include "testing/wait.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace {

using namespace std::chrono_literals;
using tallowin::hub::ConsoleFrame;
using tallowin::machines::ConsoleEventParser;
using tallowin::machines::LinkStatus;
using tallowin::machines::LinkTiming;
using tallowin::machines::RemoteConsole;
using tallowin::pty::LinkState;
using testing_support::Response;
using RemoteClock = std::chrono::steady_clock;

TEST(RemoteLinkState, WireWordsAndDisplayNames) {
    EXPECT_EQ(tallowin::pty::parse_link_state("device-offline"), LinkState::DeviceOffline);
    EXPECT_EQ(tallowin::pty::link_state_name(LinkState::DeviceOffline), "device offline");
    for (const char* word : {"device offline", "OK", ""})
        EXPECT_EQ(tallowin::pty::parse_link_state(word), LinkState::Unknown) << word;
    EXPECT_EQ(tallowin::pty::link_state_name(LinkState::Unknown), "unknown");
}

TEST(RemoteLinkStatus, FramesFoldIntoTheStatus) {
    struct Step {
        ConsoleFrame frame;
        bool rewound, changed, give_up;
        std::uint64_t cursor;
    };
    struct Case {
        const char* name;
        std::uint64_t start_cursor;
        std::vector<Step> steps;
    };
    const auto frame = [](std::int64_t cursor, LinkState state, std::optional<std::string> message = std::nullopt) {
        return ConsoleFrame{"", cursor, state, std::move(message)};
    };
    const Case cases[] = {
        {"cursor back", 9, {{frame(5, LinkState::Ok), true, true, false, 5}}},
        {"negative cursor", 0, {{frame(-3, LinkState::Ok), true, true, false, 0}}},
        {"two refusals",
         0,
         {{frame(1, LinkState::Refused), false, true, false, 1},
          {frame(1, LinkState::Refused), false, false, true, 1}}},
        {"busy between refusals",
         0,
         {{frame(0, LinkState::Refused), false, true, false, 0},
          {frame(0, LinkState::Busy), false, true, false, 0},
          {frame(0, LinkState::Refused), false, true, false, 0}}},
        {"same twice, then a message comes and goes",
         0,
         {{frame(2, LinkState::Ok), false, true, false, 2},
          {frame(2, LinkState::Ok), false, false, false, 2},
          {frame(2, LinkState::Ok, "hi"), false, true, false, 2},
          {frame(2, LinkState::Ok, "hi"), false, false, false, 2},
          {frame(2, LinkState::Ok), false, true, false, 2}}},
    };
    for (const Case& c : cases) {
        LinkStatus status;
        status.cursor = c.start_cursor;
        status.failures = 1;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            const auto out = status.apply(s.frame);
            EXPECT_EQ(out.rewound, s.rewound) << c.name << " step " << i;
            EXPECT_EQ(out.changed, s.changed) << c.name << " step " << i;
            EXPECT_EQ(out.give_up, s.give_up) << c.name << " step " << i;
            EXPECT_EQ(status.cursor, s.cursor) << c.name << " step " << i;
            EXPECT_EQ(status.failures, 0u) << c.name;
        }
    }
}

std::vector<std::string> parsed_events(std::string_view stream, ConsoleEventParser::Fed* last = nullptr) {
    ConsoleEventParser parser;
    std::vector<std::string> out;
    const ConsoleEventParser::Sink sink = [&](ConsoleEventParser::Event&& e) {
        out.push_back(e.name + "=" + e.data);
        return true;
    };
    // Cut in two so that a line spans two reads.
    const std::size_t half = stream.size() / 2;
    auto fed = parser.feed(stream.substr(0, half), sink);
    if (fed == ConsoleEventParser::Fed::More) fed = parser.feed(stream.substr(half), sink);
    if (fed == ConsoleEventParser::Fed::More) fed = parser.finish(sink);
    if (last) *last = fed;
    return out;
}

TEST(ConsoleStreamLines, FieldsLinesAndEvents) {
    struct Case {
        const char* name;
        std::string stream;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"no blank", "event:frame\ndata:x\n\n", {"frame=x"}},
        {"one blank dropped", "event: frame\ndata: x\n\n", {"frame=x"}},
        {"two blanks keep one", "data:  x\n\n", {"message= x"}},
        {"two data lines joined", "event: frame\ndata: {\"a\":\ndata: 1}\n\n", {"frame={\"a\":\n1}"}},
        {"crlf and double cr", "event: frame\r\ndata: x\r\r\n\r\n", {"frame=x"}},
        {"comment and empty lines change nothing", "\n: hello\n\nevent: state\ndata: y\n\n", {"state=y"}},
        {"later event name wins, other fields ignored", "event: a\nid: 3\nevent: end\ndata: z\n\n", {"end=z"}},
        {"name alone dispatches", "event: ping\n\n", {"ping="}},
        {"last event dispatched at the end", "event: end\ndata: {}", {"end={}"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parsed_events(c.stream), c.events) << c.name;

    ConsoleEventParser::Fed last = ConsoleEventParser::Fed::More;
    EXPECT_EQ(parsed_events("data: a\n\ndata: \xff\n\ndata: b\n\n", &last), std::vector<std::string>{"message=a"});
    EXPECT_EQ(last, ConsoleEventParser::Fed::BadText);
}

TEST(ConsoleStreamLines, EventsBecomeFramesOrNothing) {
    using tallowin::machines::StreamEnd;
    using tallowin::machines::StreamFrame;
    const auto item = [](std::string name, std::string data) {
        return tallowin::machines::stream_item_of({std::move(name), std::move(data)});
    };
    const auto frame = item("frame", R"({"output":"aGk=","cursor":12,"state":"busy","message":"m"})");
    ASSERT_TRUE(std::holds_alternative<StreamFrame>(frame));
    EXPECT_EQ(std::get<StreamFrame>(frame).frame, (ConsoleFrame{"hi", 12, LinkState::Busy, std::string("m")}));
    const auto plain = item("frame", R"({"cursor":1.5,"state":7,"message":3})");
    ASSERT_TRUE(std::holds_alternative<StreamFrame>(plain));
    EXPECT_EQ(std::get<StreamFrame>(plain).frame, (ConsoleFrame{"", 0, LinkState::Unknown, std::nullopt}));
    const auto state = item("state", R"({"state":"ok","output":"aGk="})");
    ASSERT_TRUE(std::holds_alternative<StreamFrame>(state));
    EXPECT_TRUE(std::get<StreamFrame>(state).keeps_cursor);
    EXPECT_EQ(std::get<StreamFrame>(state).frame.output, "");

    for (const auto& [name, data] :
         std::vector<std::pair<std::string, std::string>>{{"frame", R"({"output":"@@","state":"ok"})"},
                                                          {"frame", "not json"},
                                                          {"message", R"({"state":"ok"})"},
                                                          {"hello", "{}"}})
        EXPECT_TRUE(std::holds_alternative<std::monostate>(item(name, data))) << name << " " << data;
    const std::pair<const char*, bool> ends[] = {
        {R"({"fallback":true})", true}, {R"({"fallback":"true"})", false}, {"{}", false}};
    for (const auto& [data, fallback] : ends) {
        const auto end = item("end", data);
        ASSERT_TRUE(std::holds_alternative<StreamEnd>(end)) << data;
        EXPECT_EQ(std::get<StreamEnd>(end).fallback, fallback) << data;
    }
}

// One console request as the loopback hub read it.
struct SentToConsole {
    std::string input;
    std::int64_t since = 0;
    std::int64_t cols = 0, rows = 0;
    RemoteClock::time_point at;
};

// The hub's machine service for one machine: stream opens and console
// requests take scripted answers in turn, then their default.
class RemoteLinkHub {
  public:
    explicit RemoteLinkHub(std::string machine)
        : stream_path_("/gantrel/api/machines/" + machine + "/console/stream"),
          console_path_("/gantrel/api/machines/" + machine + "/console") {
        server_.set_handler([this](const testing_support::RecordedRequest& r) {
            const std::string path = r.target.substr(0, r.target.find('?'));
            std::lock_guard lock(mutex_);
            if (path == stream_path_) {
                stream_queries_.push_back(r.target.substr(r.target.find('?') + 1));
                stream_times_.push_back(RemoteClock::now());
                return take(streams_, stream_default_);
            }
            if (path == console_path_) {
                consoles_sent_.push_back(decode(r.body));
                return take(consoles_, console_default_);
            }
            return Response::text(404, "no route");
        });
    }
    void stream(Response r) {
        std::lock_guard lock(mutex_);
        streams_.push_back(std::move(r));
    }
    void stream_default(Response r) {
        std::lock_guard lock(mutex_);
        stream_default_ = std::move(r);
    }
    void console(Response r) {
        std::lock_guard lock(mutex_);
        consoles_.push_back(std::move(r));
    }
    void console_default(Response r) {
        std::lock_guard lock(mutex_);
        console_default_ = std::move(r);
    }
    [[nodiscard]] std::vector<std::string> stream_queries() const { return locked(stream_queries_); }
    [[nodiscard]] std::vector<RemoteClock::time_point> stream_times() const { return locked(stream_times_); }
    [[nodiscard]] std::vector<SentToConsole> consoles_sent() const { return locked(consoles_sent_); }
    [[nodiscard]] bool streams_reach(std::size_t n) const {
        return testing_support::eventually([&] { return stream_queries().size() >= n; });
    }
    [[nodiscard]] bool consoles_reach(std::size_t n) const {
        return testing_support::eventually([&] { return consoles_sent().size() >= n; });
    }
    [[nodiscard]] std::string url() const { return server_.base_url(); }
    [[nodiscard]] int open_connections() const { return server_.open_connections(); }

  private:
    template <class T> std::vector<T> locked(const std::vector<T>& v) const {
        std::lock_guard lock(mutex_);
        return v;
    }
    static Response take(std::deque<Response>& queue, const Response& fallback) {
        if (queue.empty()) return fallback;
        Response r = std::move(queue.front());
        queue.pop_front();
        return r;
    }
    static SentToConsole decode(const std::string& body) {
        SentToConsole out;
        out.at = RemoteClock::now();
        auto v = base::json::parse(body);
        if (!v) return out;
        if (const auto* input = v->find("input"); input && input->as_string())
            out.input = base::decode_base64(*input->as_string()).value_or("<not base64>");
        out.since = v->find("since") ? v->find("since")->as_i64().value_or(0) : 0;
        out.cols = v->find("cols") ? v->find("cols")->as_i64().value_or(0) : 0;
        out.rows = v->find("rows") ? v->find("rows")->as_i64().value_or(0) : 0;
        return out;
    }

    std::string stream_path_, console_path_;
    mutable std::mutex mutex_;
    std::deque<Response> streams_, consoles_;
    Response stream_default_ = Response::text(404, "no stream");
    Response console_default_ = Response::json(200, R"({"state":"ok"})");
    std::vector<std::string> stream_queries_;
    std::vector<RemoteClock::time_point> stream_times_;
    std::vector<SentToConsole> consoles_sent_;
    testing_support::HttpServer server_; // last: it stops before what its handler reads
};

// The link's log lines of one test.
class RemoteLinkLog {
  public:
    RemoteLinkLog() : lines_(std::make_shared<Lines>()) {
        base::log::set_filter("info,tallowin::machines=debug");
        id_ =
            base::log::add_listener([lines = lines_](base::log::Level, std::string_view target, std::string_view text) {
                if (!target.starts_with("tallowin::machines")) return;
                std::lock_guard lock(lines->mutex);
                lines->all.emplace_back(text);
            });
    }
    ~RemoteLinkLog() {
        base::log::remove_listener(id_);
        base::log::set_filter("info");
    }
    RemoteLinkLog(const RemoteLinkLog&) = delete;
    RemoteLinkLog& operator=(const RemoteLinkLog&) = delete;
    [[nodiscard]] std::size_t count(std::string_view line) const {
        std::lock_guard lock(lines_->mutex);
        return static_cast<std::size_t>(std::count(lines_->all.begin(), lines_->all.end(), line));
    }
    [[nodiscard]] bool shows(std::string_view line) const {
        return testing_support::eventually([&] { return count(line) > 0; });
    }

  private:
    struct Lines {
        std::mutex mutex;
        std::vector<std::string> all;
    };
    std::shared_ptr<Lines> lines_;
    int id_ = 0;
};

std::string sse_frame(std::string_view json) { return testing_support::sse_event(json, "frame"); }
// A stream that says `pieces` and then stays open.
Response open_stream(std::vector<std::string> pieces) {
    return Response::sse(std::move(pieces)).with_chunk(": still here\n", 60s);
}

class RemoteLinkTest : public ::testing::Test {
  protected:
    static LinkTiming quick() {
        LinkTiming t;
        t.first_retry = 100ms;
        t.longest_retry = 1000ms;
        t.inactive_grace = 300ms;
        t.poll_flowing = 50ms;
        t.poll_idle = 600ms;
        t.poll_failed = 1200ms;
        return t;
    }
    std::unique_ptr<RemoteConsole> open(RemoteLinkHub& hub, const std::string& machine, LinkTiming timing = quick()) {
        clients_.push_back(hub_test::counted_client(repaints_, hub.url()));
        return RemoteConsole::open(machine, clients_.back(), [c = repaints_.count] { ++*c; }, {timing, {}});
    }
    // Everything the console printed so far, read the way the tile reads it.
    std::string& printed(RemoteConsole& console) {
        std::string& out = printed_[&console];
        while (auto chunk = console.try_output())
            out.append(reinterpret_cast<const char*>(chunk->data()), chunk->size());
        return out;
    }
    bool prints(RemoteConsole& console, std::string_view text) {
        return testing_support::eventually([&] { return printed(console).find(text) != std::string::npos; });
    }
    static bool shows_status(RemoteConsole& console, LinkState state, std::optional<std::string> message) {
        return testing_support::eventually([&] {
            const auto s = console.status();
            return s.state == state && s.detail == message;
        });
    }

    RemoteLinkLog log;
    hub_test::Repaints repaints_;
    std::vector<std::shared_ptr<tallowin::hub::HubClient>> clients_;
    std::map<const RemoteConsole*, std::string> printed_;
};

TEST_F(RemoteLinkTest, AStreamPrintsSetsTheClockOnceAndCarriesTypingAndSizes) {
    RemoteLinkHub hub("rl-stream");
    hub.stream(open_stream({sse_frame(R"({"output":"aGk=","cursor":2,"state":"busy"})"),
                            sse_frame(R"({"output":"dGhlcmU=","cursor":7,"state":"ok"})")}));
    auto console = open(hub, "rl-stream");
    ASSERT_TRUE(prints(*console, "hithere"));
    EXPECT_EQ(hub.stream_queries().at(0), "since=0&cols=100&rows=30");
    // Attached on the first "ok": the clock goes out as typed input, once.
    ASSERT_TRUE(hub.consoles_reach(1));
    const SentToConsole clock = hub.consoles_sent().at(0);
    EXPECT_TRUE(clock.input.starts_with("date -s ")) << clock.input;
    EXPECT_TRUE(clock.input.ends_with("\n"));
    EXPECT_EQ(clock.since, -1);
    EXPECT_TRUE(log.shows("machine rl-stream :: setting the machine clock on attach"));

    console->write("");
    console->write("ls\r");
    ASSERT_TRUE(hub.consoles_reach(2));
    EXPECT_EQ(hub.consoles_sent().at(1).input, "ls\r");
    EXPECT_EQ(hub.consoles_sent().at(1).since, -1);

    console->resize(30, 100); // the size it has: no request
    console->resize(40, 120);
    ASSERT_TRUE(hub.consoles_reach(3));
    const SentToConsole sized = hub.consoles_sent().at(2);
    EXPECT_EQ(sized.input, "");
    EXPECT_EQ(sized.since, -1);
    EXPECT_EQ(sized.cols, 120);
    EXPECT_EQ(sized.rows, 40);
    console->set_active(true); // already active: no request
    console->write("q");
    ASSERT_TRUE(hub.consoles_reach(4));
    EXPECT_EQ(hub.consoles_sent().at(3).input, "q");
    EXPECT_EQ(hub.consoles_sent().size(), 4u);
    EXPECT_EQ(log.count("machine rl-stream :: setting the machine clock on attach"), 1u);
    EXPECT_EQ(hub.stream_queries().size(), 1u);

    console.reset();
    EXPECT_TRUE(log.shows("machine rl-stream :: console detached"));
    EXPECT_TRUE(testing_support::eventually([&] { return hub.open_connections() == 0; }));
}

TEST_F(RemoteLinkTest, AClosedStreamReopensSoonWhileOkAndLaterOtherwise) {
    RemoteLinkHub hub("rl-reopen");
    hub.stream(Response::sse({sse_frame(R"({"output":"YQ==","cursor":100,"state":"ok"})")}));
    // No cursor after 100: the machine restarted.
    hub.stream(Response::sse({sse_frame(R"({"output":"Yg==","state":"busy"})")}));
    hub.stream(Response::sse({"data: \xff\n\n"}));
    hub.stream_default(open_stream({}));
    auto console = open(hub, "rl-reopen");
    ASSERT_TRUE(hub.streams_reach(4));
    EXPECT_TRUE(prints(*console, "ab"));
    const auto times = hub.stream_times();
    const auto first = quick().first_retry;
    EXPECT_GE(times[1] - times[0], first);     // closed while ok: the short wait
    EXPECT_GE(times[2] - times[1], 2 * first); // closed while busy: the wait grows
    EXPECT_GE(times[3] - times[2], 4 * first);
    const auto queries = hub.stream_queries();
    EXPECT_EQ(queries[1], "since=100&cols=100&rows=30");
    EXPECT_EQ(queries[2], "since=0&cols=100&rows=30");
    EXPECT_TRUE(log.shows("machine rl-reopen :: ring rewound to 0 — the machine restarted"));
    EXPECT_TRUE(log.shows("machine rl-reopen :: the console stream ended: stream did not contain valid UTF-8"));
    EXPECT_TRUE(shows_status(*console, LinkState::Ended, "The console closed. Opening it again."));
    // The clock went out with the first session only.
    EXPECT_EQ(log.count("machine rl-reopen :: setting the machine clock on attach"), 1u);
}

TEST_F(RemoteLinkTest, OpensThatFailThreeTimesGrowTheWaitAndThenPoll) {
    RemoteLinkHub hub("rl-fails");
    hub.stream_default(Response::text(503, "down for upkeep"));
    hub.console(Response::json(200, R"({"state":"paused"})"));
    auto console = open(hub, "rl-fails");
    ASSERT_TRUE(hub.streams_reach(1));
    EXPECT_TRUE(testing_support::eventually([&] {
        const auto s = console->status();
        return s.state == LinkState::Ended && s.detail && s.detail->find("503") != std::string::npos;
    })) << console->status().detail.value_or("");
    ASSERT_TRUE(hub.consoles_reach(1));
    const auto times = hub.stream_times();
    ASSERT_EQ(times.size(), 3u);
    EXPECT_GE(times[1] - times[0], 2 * quick().first_retry);
    EXPECT_GE(times[2] - times[1], 4 * quick().first_retry);
    EXPECT_TRUE(log.shows("machine rl-fails :: polling the console (ADR-027)"));
    EXPECT_EQ(hub.consoles_sent().at(0).since, 0);
    EXPECT_TRUE(shows_status(*console, LinkState::Paused, std::nullopt));
}

TEST_F(RemoteLinkTest, StreamsThatCannotBeHadFallBackToPolling) {
    struct Case {
        const char* machine;
        Response stream;
        bool polls;
        const char* line;
    };
    const Case cases[] = {
        {"rl-404", Response::text(404, "no stream here"), true, nullptr},
        {"rl-whole", Response::sse({testing_support::sse_event(R"({"fallback":true})", "end")}), true,
         "machine rl-whole :: this machine answers in one piece — asking instead (ADR-027)"},
        {"rl-notbool", Response::sse({testing_support::sse_event(R"({"fallback":"true"})", "end")}), false, nullptr},
    };
    for (const Case& c : cases) {
        RemoteLinkHub hub(c.machine);
        hub.stream(c.stream);
        hub.stream_default(open_stream({}));
        // Held back so that the state the fallback left can be seen.
        Response held = Response::json(200, R"({"state":"ok"})");
        held.head_delay = 2s;
        hub.console_default(held);
        auto console = open(hub, c.machine);
        if (c.polls) {
            ASSERT_TRUE(hub.consoles_reach(1)) << c.machine;
            EXPECT_TRUE(log.shows(fmt::format("machine {} :: polling the console (ADR-027)", c.machine)));
            EXPECT_EQ(hub.stream_queries().size(), 1u) << c.machine;
            if (c.line) {
                EXPECT_TRUE(log.shows(c.line));
            }
        } else {
            ASSERT_TRUE(hub.streams_reach(2)) << c.machine;
            EXPECT_EQ(log.count(fmt::format("machine {} :: polling the console (ADR-027)", c.machine)), 0u);
        }
        if (std::string_view(c.machine) == "rl-404") {
            EXPECT_EQ(console->status().state, LinkState::Unknown);
        }
    }
}

TEST_F(RemoteLinkTest, AHiddenTileLetsItsStreamGoAfterTheGrace) {
    RemoteLinkHub hub("rl-hidden");
    hub.stream_default(open_stream({sse_frame(R"({"cursor":3,"state":"busy"})")}));
    auto console = open(hub, "rl-hidden");
    ASSERT_TRUE(hub.streams_reach(1));
    // Back within the grace: the stream stays.
    console->set_active(false);
    console->set_active(true);
    std::this_thread::sleep_for(3 * quick().inactive_grace);
    EXPECT_EQ(hub.stream_queries().size(), 1u);
    // Away for longer: the session ends and nothing is asked until the tile is back.
    console->set_active(false);
    // The stream's connection closes though the hub keeps it quiet.
    EXPECT_TRUE(testing_support::eventually([&] { return hub.open_connections() == 0; }));
    std::this_thread::sleep_for(4 * quick().inactive_grace);
    EXPECT_EQ(hub.stream_queries().size(), 1u);
    EXPECT_EQ(hub.consoles_sent().size(), 0u);
    console->set_active(true);
    ASSERT_TRUE(hub.streams_reach(2));
    EXPECT_EQ(hub.stream_queries().at(1), "since=3&cols=100&rows=30");
}

TEST_F(RemoteLinkTest, TwoRefusalsInARowEndTheLinkWithTheClosingLine) {
    RemoteLinkHub hub("rl-refused");
    hub.stream_default(open_stream({sse_frame(R"({"cursor":1,"state":"ok"})")}));
    hub.console_default(Response::json(200, R"({"state":"refused","message":"not yours"})"));
    auto console = open(hub, "rl-refused");
    ASSERT_TRUE(hub.consoles_reach(1)); // the clock: the first refusal
    EXPECT_TRUE(shows_status(*console, LinkState::Refused, "not yours"));
    EXPECT_FALSE(console->closed_notice());
    console->write("x");
    ASSERT_TRUE(prints(*console, "\r\n⌁ rl-refused · console closed — refused: not yours\r\n"));
    EXPECT_TRUE(console->closed_notice());
    EXPECT_TRUE(log.shows("machine rl-refused :: giving up (refused)"));
    EXPECT_TRUE(log.shows("machine rl-refused :: console detached"));
    console->write("y");
    EXPECT_TRUE(log.shows("machine rl-refused :: the console is gone, dropped 1 byte(s)"));
}

TEST_F(RemoteLinkTest, PollingPausesFollowTheAnswers) {
    RemoteLinkHub hub("rl-poll");
    hub.console(
        Response::json(200, R"({"output":"aGk=","cursor":2,"state":"ok","message":"a"})")); // then the clock, at once
    hub.console(Response::json(200, R"({"cursor":2,"state":"ok","message":"a"})"));         // idle
    hub.console(Response::json(200, R"({"cursor":2,"state":"busy","message":"a"})"));       // flowing
    hub.console(Response::text(500, "hub hiccup"));                                         // failed
    hub.console(Response::json(200, R"({"cursor":2,"state":"ok","message":"b"})"));
    hub.console(Response::text(500, "hub hiccup"));
    hub.console(Response::text(500, "hub hiccup"));
    const LinkTiming timing = quick();
    auto console = open(hub, "rl-poll", timing);
    ASSERT_TRUE(prints(*console, "⌁ rl-poll · console closed — refused: "));
    EXPECT_TRUE(console->closed_notice());
    const auto sent = hub.consoles_sent();
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(sent[0].input, "");
    EXPECT_TRUE(sent[1].input.starts_with("date -s ")) << sent[1].input;
    EXPECT_EQ(sent[1].since, 2);
    EXPECT_GE(sent[2].at - sent[1].at, timing.poll_idle);
    EXPECT_GE(sent[3].at - sent[2].at, timing.poll_flowing);
    EXPECT_GE(sent[4].at - sent[3].at, timing.poll_failed);
    EXPECT_TRUE(printed(*console).starts_with("hi"));
    EXPECT_TRUE(log.shows("machine rl-poll :: poll worker detached"));
    EXPECT_EQ(log.count("machine rl-poll :: console is ok — a"), 1u);
    EXPECT_EQ(log.count("machine rl-poll :: console is busy — a"), 1u);
    EXPECT_EQ(log.count("machine rl-poll :: console is ok — b"), 1u);
    EXPECT_EQ(log.count("machine rl-poll :: giving up (refused)"), 1u);
}

TEST_F(RemoteLinkTest, PollingAsksAtOnceForTypingAndNotAtAllWhileHidden) {
    RemoteLinkHub hub("rl-keys");
    LinkTiming timing = quick();
    timing.poll_idle = 60s; // longer than any wait of the test: only input can end it
    auto console = open(hub, "rl-keys", timing);
    ASSERT_TRUE(hub.consoles_reach(2)); // the first ask, then the clock
    console->write("k");
    ASSERT_TRUE(hub.consoles_reach(3));
    EXPECT_EQ(hub.consoles_sent().at(2).input, "k");
    console->resize(30, 100); // no change: no wake-up
    console->resize(50, 90);
    ASSERT_TRUE(hub.consoles_reach(4));
    EXPECT_EQ(hub.consoles_sent().at(3).cols, 90);

    RemoteLinkHub busy_hub("rl-hide");
    busy_hub.console_default(Response::json(200, R"({"state":"busy"})"));
    auto hidden = open(busy_hub, "rl-hide");
    ASSERT_TRUE(busy_hub.consoles_reach(3));
    hidden->set_active(false);
    std::this_thread::sleep_for(200ms); // the answer in flight lands
    const std::size_t asked = busy_hub.consoles_sent().size();
    std::this_thread::sleep_for(20 * quick().poll_flowing);
    EXPECT_LE(busy_hub.consoles_sent().size(), asked + 1);
    hidden->write("z");
    ASSERT_TRUE(testing_support::eventually([&] {
        const auto sent = busy_hub.consoles_sent();
        return std::any_of(sent.begin(), sent.end(), [](const SentToConsole& s) { return s.input == "z"; });
    }));
    hidden.reset();
    EXPECT_TRUE(log.shows("machine rl-hide :: poll worker detached"));
}

TEST_F(RemoteLinkTest, ALinkThreadThatCannotStartShowsTheRefusal) {
    RemoteLinkHub hub("rl-nothread");
    auto client = hub_test::counted_client(repaints_, hub.url());
    auto console =
        RemoteConsole::open("rl-nothread", client, {},
                            {quick(), [](std::string, std::function<void()>) -> std::expected<void, std::string> {
                                 return std::unexpected("no threads left");
                             }});
    EXPECT_EQ(console->status().state, LinkState::Refused);
    EXPECT_EQ(console->status().detail, std::optional<std::string>("could not start the console: no threads left"));
    EXPECT_EQ(log.count("machine rl-nothread :: could not spawn the console thread: no threads left"), 1u);
    console->write("ab");
    EXPECT_EQ(log.count("machine rl-nothread :: the console is gone, dropped 2 byte(s)"), 1u);
    EXPECT_EQ(console->name(), "rl-nothread");
    EXPECT_FALSE(console->is_local_machine());
    EXPECT_FALSE(console->captures_commands());
}

} // namespace
