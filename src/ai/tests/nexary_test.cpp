// The gateway client against a fake gateway on a real Unix-domain socket.

#include "ai/nexary.hpp"
#include "ai/nexary_provider.hpp"
#include "ai/tests/ai_env.hpp"
#include "testing/line_server.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <future>
#include <thread>

namespace tallowin::ai {
namespace {

using ::halvane::AiError;
using ::halvane::JsonValue;
using nlohmann::json;
using namespace std::chrono_literals;

// The answer copies the request's id, because the client takes a line as its answer only when the
// id matches. A line with another id is skipped, as ExchangeFramingAndIds shows.
std::string reply(const json& request, json result) {
    return json{{"id", request["id"]}, {"ok", true}, {"result", std::move(result)}}.dump();
}

// The run id is a parameter so that a test can also send text for a run the client did not start,
// which the client must ignore.
std::string token(std::string_view run, std::string_view text) {
    return json{{"event", "studio.token"}, {"run_id", run}, {"text", text}}.dump();
}

// A gateway that answers "status", "studio.models", "studio.chat" (naming the
// run "run-1" and then playing `events`) and "studio.cancel".
class Gateway {
public:
    // The handler captures `this` and reads the public fields on each request, so a test can
    // change an answer while the server is up and the next request sees it.
    explicit Gateway(std::filesystem::path path) : server(std::move(path)) {
        server.set_handler([this](const std::string& line) -> std::vector<std::string> {
            json req = json::parse(line);
            std::lock_guard lock(mu);
            const std::string op = req["op"];
            if (op == "status") return {reply(req, status)};
            if (op == "studio.models") {
                // A discarded JSON value stands for silence: the empty list sends no line, and the
                // client waits until its own time limit.
                if (models.is_discarded()) return {};
                return {reply(req, models)};
            }
            if (op == "studio.cancel") return {reply(req, nullptr)};
            if (op == "studio.chat") {
                // Without an answer the client has sent its chat but never learns a run id, the
                // state DroppedBeforeTheRunIsNamedSendsNoCancel needs.
                if (!answer_chat) return {};
                // The answer goes out ahead of the events, since it carries the run id that the
                // client compares each event against.
                std::vector<std::string> out{reply(req, chat_result)};
                out.insert(out.end(), events.begin(), events.end());
                return out;
            }
            return {};
        });
    }

    // Every request line with the given op.
    std::vector<json> requests(std::string_view op) const {
        std::vector<json> out;
        // Every recorded line is parsed again on each call, and matches keep their arrival order,
        // so `at(0)` is the oldest request and `back()` the newest. A line without an "op"
        // compares as null and is left out.
        for (const auto& l : server.lines())
            if (auto j = json::parse(l); j["op"] == op) out.push_back(j);
        return out;
    }

    // Polls every 5 ms, because a cancel sent after a stream is dropped arrives at no fixed
    // moment. Returns false once the timeout has passed.
    bool wait_for_op(std::string_view op, std::chrono::milliseconds timeout) {
        auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            if (!requests(op).empty()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    testing_support::LineServer server;
    std::mutex mu;
    // These defaults describe a gateway that is ready to chat. Without "studio.chat" in the list,
    // the client would report it as too old.
    json status = {{"version", "2.1"}, {"ops", {"status", "studio.models", "studio.chat", "studio.cancel"}}};
    // Two models tie at size 3, so choosing the smallest must also settle the tie: m-small wins
    // because it is listed before m-also.
    json models = {{"chat", json::array({{{"name", "m-big"}, {"size_bytes", 5}}, {{"name", "m-small"}, {"size_bytes", 3}},
                                         {{"name", "m-also"}, {"size_bytes", 3}, {"vision", true}}})}};
    json chat_result = {{"run_id", "run-1"}};
    bool answer_chat = true;
    // Played after the chat answer. Unless a test ends the list with a done or failed event, the
    // run stays open from the client's side.
    std::vector<std::string> events;
};

class NexaryTest : public testing::AiEnv {
protected:
    // An empty model makes the provider ask the gateway which one to use, which costs a
    // "studio.models" request before the chat. RunDeadline shortens `run_limit` to see a run time
    // out.
    std::shared_ptr<NexaryProvider> provider(std::string model = {}, std::chrono::milliseconds run_limit = 600s) {
        return NexaryProvider::create(std::move(model), {pipe(), run_limit, 5s});
    }
    // The request names no model, so the provider's own choice applies.
    static ::halvane::ChatRequest ask(std::string text) {
        ::halvane::ChatRequest r;
        r.messages.push_back(::halvane::RequestMessage::user(std::move(text)));
        return r;
    }
};

TEST_F(NexaryTest, ExchangeFramingAndIds) {
    testing_support::LineServer server(pipe());
    server.set_handler([](const std::string& line) -> std::vector<std::string> {
        json req = json::parse(line);
        // Seven lines must be passed over before the real answer: an unknown id, plain text, two
        // blank lines, an array, a numeric id and an event. The real answer ends in a carriage
        // return, which must not spoil it.
        if (req["op"] == "first")
            return {R"({"id":"tallowin-99","ok":true,"result":1})", "plain text", "", "  ", R"([1,2])",
                    R"({"id":7,"ok":true})", R"({"event":"studio.token","run_id":"x","text":"t"})",
                    json{{"id", req["id"]}, {"ok", true}, {"result", {{"answer", 42}}}}.dump() + "\r"};
        return {json{{"id", req["id"]}, {"ok", true}}.dump()};
    });
    auto conn = Nexary::connect(pipe());
    ASSERT_TRUE(conn) << conn.error().text();
    JsonValue args(json{{"model", "m"}, {"messages", json::array()}});
    auto first = conn->exchange("first", args);
    ASSERT_TRUE(first) << first->dump();
    EXPECT_EQ(first->get(), (json{{"answer", 42}}));
    // Null arguments add no keys, so the line sent holds just the id and the op.
    auto second = conn->exchange("second", JsonValue());
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->is_null()) << "ok without result is null";
    ASSERT_EQ(server.lines().size(), 2u);
    // The arguments sit beside id and op at the top level. Keys come out in alphabetical order
    // because nlohmann::json keeps objects sorted, which makes comparing the whole text reliable.
    // Ids count up from 1 on a connection.
    EXPECT_EQ(server.lines()[0], R"({"id":"tallowin-1","messages":[],"model":"m","op":"first"})");
    EXPECT_EQ(server.lines()[1], R"({"id":"tallowin-2","op":"second"})");
}

TEST_F(NexaryTest, Refusals) {
    struct Case {
        const char* name;
        std::string reply; // "ID" is replaced by the request's id
        std::string want;
    };
    // Anything but a boolean true in "ok" is a refusal, even the text "true". A missing code reads
    // as "error" and a missing message as "nexary refused". Only the exact code "model_not_found"
    // turns into the model error.
    const std::vector<Case> cases = {
        {"ok as text", R"({"id":"ID","ok":"true","result":1})", "provider nexary returned 400: error: nexary refused"},
        {"no code, no message", R"({"id":"ID","ok":false})", "provider nexary returned 400: error: nexary refused"},
        {"error not an object", R"({"id":"ID","error":"x"})", "provider nexary returned 400: error: nexary refused"},
        {"code and message", R"({"id":"ID","ok":false,"error":{"code":"busy","message":"try later"}})",
         "provider nexary returned 400: busy: try later"},
        {"missing model", R"({"id":"ID","ok":false,"error":{"code":"model_not_found","message":"m9"}})",
         "model not found: m9 for provider nexary"},
        {"codes are case-sensitive", R"({"id":"ID","ok":false,"error":{"code":"Model_Not_Found","message":"m9"}})",
         "provider nexary returned 400: Model_Not_Found: m9"},
    };
    // Declared ahead of the server because the handler holds a reference to it, so it must outlive
    // the server. Each case fills it before sending its request.
    std::string next_reply;
    testing_support::LineServer server(pipe());
    server.set_handler([&](const std::string& line) -> std::vector<std::string> {
        std::string id = json::parse(line)["id"];
        std::string r = next_reply;
        // The search is case-sensitive, so it passes over the key "id" and finds the placeholder
        // value "ID". Each case must contain that placeholder, or `replace` throws on the missing
        // position.
        r.replace(r.find("ID"), 2, id);
        return {r};
    });
    auto conn = Nexary::connect(pipe());
    ASSERT_TRUE(conn);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        next_reply = c.reply;
        // All cases share one connection, so this also checks that a refusal leaves it usable for
        // the next request.
        auto r = conn->exchange("op", JsonValue::object());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.want);
    }
}

TEST_F(NexaryTest, HostileLines) {
    // A line nested past the readers' limit, then one larger than any line may be.
    testing_support::LineServer server(pipe());
    server.set_handler([](const std::string& line) -> std::vector<std::string> {
        // 60,000 opening brackets give a depth of 60,000 against a limit of 128. The reader has to
        // count the depth and report an error instead of recursing that far.
        if (json::parse(line)["op"] == "deep") return {std::string(60'000, '[') + std::string(60'000, ']')};
        // 16 shifted left by 20 is 16,777,216 bytes, or 16 MiB, and the extra space makes the line
        // one byte too long. A short line of spaces would just be skipped as blank, so the error
        // can come only from the length.
        return {std::string((std::size_t{16} << 20) + 1, ' ')};
    });
    auto conn = Nexary::connect(pipe());
    ASSERT_TRUE(conn);
    auto deep = conn->exchange("deep", JsonValue());
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().text(), "transport: nexary: JSON nested 60000 levels deep, more than the 128 allowed");
    // Uses the same connection as the nested line, so that error must not have closed it.
    auto long_line = conn->exchange("long", JsonValue());
    ASSERT_FALSE(long_line);
    EXPECT_EQ(long_line.error().text(), "transport: nexary: a line is longer than the limit of 16 MiB");
}

TEST_F(NexaryTest, ClosedConnection) {
    // Held by pointer so that the test can destroy the server while a request is still waiting.
    auto server = std::make_unique<testing_support::LineServer>(pipe());
    auto conn = Nexary::connect(pipe());
    ASSERT_TRUE(conn);
    // The exchange blocks until an answer or a close, so it runs on its own thread while this one
    // takes the server down.
    auto pending = std::async(std::launch::async, [&] { return conn->exchange("status", JsonValue()); });
    // Waiting for the line to arrive makes sure the close hits a request already sent. Otherwise
    // the server could vanish before the client wrote anything, which is a different failure.
    ASSERT_TRUE(server->wait_for_lines(1));
    server.reset(); // the gateway goes away without answering
    auto r = pending.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "transport: nexary closed the connection");
}

TEST_F(NexaryTest, NoSocketAndForeignSockets) {
    auto conn = Nexary::connect(pipe());
    ASSERT_FALSE(conn);
    EXPECT_EQ(nexary::status(pipe()), NexaryState(NexaryStatus{NexaryStatus::Kind::NotRunning, {}}));
    EXPECT_EQ(NexaryStatus{}.message(), "nexary isn't running on this computer.");
    // A chat reports the same sentence as the status, with "transport: " in front.
    auto chat = provider("m")->chat(ask("hi")).wait();
    ASSERT_FALSE(chat);
    EXPECT_EQ(chat.error().text(), "transport: nexary isn't running on this computer.");

    testing_support::LineServer server(pipe());
    // A peer that runs as someone else is refused before anything is sent.
    auto other_peer = platform::LocalStream::connect(pipe(), platform::current_uid() + 1);
    ASSERT_FALSE(other_peer);
    EXPECT_EQ(other_peer.error().code, platform::kSocketRefused);
    EXPECT_NE(other_peer.error().message.find("runs as another user"), std::string::npos);

    // A folder others may write into is refused: anyone could have put the socket there.
    ::chmod(pipe().parent_path().c_str(), 0777);
    // The socket file is still there, yet it counts as absent while its folder is open to others.
    // Once the mode is back to 0700 it counts as present again.
    EXPECT_FALSE(nexary::pipe_present());
    // The result is stored and the folder mode restored before any ASSERT, because a failed ASSERT
    // leaves the test at once and would leave the folder open to everyone.
    auto open_folder = Nexary::connect(pipe());
    ::chmod(pipe().parent_path().c_str(), 0700);
    ASSERT_FALSE(open_folder);
    EXPECT_EQ(open_folder.error().code, platform::kSocketRefused);
    // Neither refused connection may have sent a request line.
    EXPECT_TRUE(server.lines().empty());
    EXPECT_TRUE(nexary::pipe_present());
}

// A socket whose folder is not there means nothing is running, not that
// someone else's folder is in the way.
TEST_F(NexaryTest, AMissingFolderMeansNotRunning) {
    const auto absent = pipe().parent_path() / "gone" / "nexary.sock";
    auto conn = platform::LocalStream::connect(absent);
    ASSERT_FALSE(conn);
    // The code must differ from kSocketRefused, because the provider turns this error into the
    // plain "isn't running" message checked below.
    EXPECT_NE(conn.error().code, platform::kSocketRefused);
    EXPECT_NE(conn.error().message.find("does not exist"), std::string::npos) << conn.error().message;
    auto chat = NexaryProvider::create("m", {absent, 600s, 5s})->chat(ask("hi")).wait();
    ASSERT_FALSE(chat);
    EXPECT_EQ(chat.error().text(), "transport: nexary isn't running on this computer.");
}

TEST_F(NexaryTest, SocketServedByAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve a socket as another user";
    // The folder and socket are ours; only the serving process is not.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, pipe().c_str());
    // Bound here, before the fork, so the socket file belongs to the current user. The child
    // inherits the descriptor and is the one to call listen().
    int listen_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // This pipe carries one byte from the child once it is listening. Connecting earlier would
    // fail for want of a listener, not because of who serves the socket.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    // The group is changed before the user, because after giving up root the process may no longer
    // change its group. The child leaves through _exit so that it never returns into the test
    // runner or runs the parent's exit handlers.
    if (child == 0) {
        // The peer's credentials are those of whoever called listen().
        if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(listen_fd, 4) != 0) ::_exit(1);
        [[maybe_unused]] auto w = ::write(ready[1], "x", 1);
        // Keeps the connection open until the client closes it, so the client sees a live peer
        // while it checks the owner.
        int fd = ::accept(listen_fd, nullptr, nullptr);
        char buf[64];
        while (fd >= 0 && ::read(fd, buf, sizeof buf) > 0) {
        }
        ::_exit(0);
    }
    ::close(listen_fd);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    // The child is killed and reaped before the result is checked, so a failing ASSERT leaves no
    // process behind.
    auto conn = Nexary::connect(pipe());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().code, platform::kSocketRefused);
    EXPECT_NE(conn.error().message.find("(uid 65534)"), std::string::npos) << conn.error().message;
}

TEST_F(NexaryTest, StatusStates) {
    using Kind = NexaryStatus::Kind;
    struct Case {
        const char* name;
        json status;
        NexaryState want;
    };
    const json ops = {"studio.chat"};
    // The checks run in a fixed order: kill switch, then enrolment, then the list of ops. The
    // first case trips two of them and must report the switch. A missing version shows as "?", and
    // "ops" counts only as an array, so the bare text "studio.chat" is still too old.
    const std::vector<Case> cases = {
        {"switch tested first", {{"kill_switch_engaged", true}, {"enrolled", false}, {"ops", ops}},
         NexaryStatus{Kind::SwitchedOff, {}}},
        {"not set up", {{"enrolled", false}, {"ops", ops}}, NexaryStatus{Kind::NotSetUp, {}}},
        {"too old without version", {{"ops", {"status"}}}, NexaryStatus{Kind::TooOld, "?"}},
        {"ops not a list", {{"version", "0.9"}, {"ops", "studio.chat"}}, NexaryStatus{Kind::TooOld, "0.9"}},
        {"result not an object", json("1.0"), NexaryStatus{Kind::TooOld, "?"}},
    };
    Gateway gateway(pipe());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The handler reads `status` under the same mutex, so the swap cannot overlap an
            // answer being built.
            std::lock_guard lock(gateway.mu);
            gateway.status = c.status;
        }
        EXPECT_EQ(nexary::status(pipe()), c.want);
    }
    EXPECT_EQ((NexaryStatus{Kind::TooOld, "?"}.message()), "nexary ? is too old to answer tallowin. Update nexary.");
    EXPECT_EQ(NexaryStatus{Kind::NotSetUp}.message(), "nexary is installed but not set up yet. Open it to finish.");
    EXPECT_EQ(NexaryStatus{Kind::SwitchedOff}.message(), "nexary is switched off. Turn it back on in nexary.");
}

TEST_F(NexaryTest, ProbeReadsModelsAndFillsTheCache) {
    Gateway gateway(pipe());
    // The entry without a name and the one that is not an object are dropped. A size of -4 becomes
    // UINT64_MAX, so such a model never looks smallest. "yes" is not a boolean and counts as no
    // vision, and an empty default counts as none.
    gateway.models = {{"chat", json::array({{{"size_bytes", 1}}, "not an object",
                                            {{"name", "neg"}, {"size_bytes", -4}, {"vision", "yes"}},
                                            {{"name", "eye"}, {"size_bytes", 10}, {"vision", true}}})},
                      {"defaults", {{"chat", ""}}}};
    NexaryState state = nexary::probe_blocking(pipe());
    ASSERT_TRUE(std::holds_alternative<NexaryReady>(state));
    const NexaryReady want{"2.1", {{"neg", UINT64_MAX, false}, {"eye", 10, true}}, std::nullopt};
    EXPECT_EQ(std::get<NexaryReady>(state), want);
    EXPECT_EQ(NexaryCache::fresh(), want);
    // Ids 1 and 2 show that the probe asks for the status and then the models over one connection.
    EXPECT_EQ(gateway.requests("status").at(0)["id"], "tallowin-1");
    EXPECT_EQ(gateway.requests("studio.models").at(0), (json{{"id", "tallowin-2"}, {"op", "studio.models"}}));

    // A ready gateway without models is NoModel and leaves the cache alone.
    gateway.models = {{"chat", json::array()}};
    EXPECT_EQ(nexary::probe_blocking(pipe()), NexaryState(NexaryStatus{NexaryStatus::Kind::NoModel, {}}));
    EXPECT_EQ(NexaryStatus{NexaryStatus::Kind::NoModel}.message(),
              "nexary has no model on this computer yet. Get one in nexary.");
    // The earlier ready result must survive the NoModel probe.
    EXPECT_EQ(NexaryCache::fresh(), want);
}

TEST_F(NexaryTest, StatusIsBoundedInTime) {
    Gateway gateway(pipe());
    gateway.models = json(json::value_t::discarded); // never answers "studio.models"
    auto start = std::chrono::steady_clock::now();
    // The status request is answered, but the model list never comes. The limit covers both steps,
    // so a half-answered check ends as NotRunning.
    EXPECT_EQ(nexary::status(pipe(), 300ms), NexaryState(NexaryStatus{NexaryStatus::Kind::NotRunning, {}}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST(NexaryEvents, RunEventAndStep) {
    const std::string run = "r1";
    // Feeds one frame to the client's event reader for run "r1" and model "m". `so_far` stands for
    // the text collected from earlier tokens.
    auto step = [&](json frame, std::string so_far = {}) {
        return nexary::event_step(JsonValue(std::move(frame)), run, "m", so_far);
    };
    EXPECT_EQ(std::get<std::string>(step({{"event", "studio.token"}, {"run_id", "r1"}, {"text", "Hi"}})), "Hi");
    // Each frame is ignored for its own reason: another run, an event name that is only a prefix,
    // wrong letter case, text that is a number, an unknown event, an answer instead of an event,
    // and a value that is not an object.
    for (json skipped : {json{{"event", "studio.token"}, {"run_id", "r2"}, {"text", "x"}},
                         json{{"event", "studio"}, {"run_id", "r1"}, {"text", "x"}},
                         json{{"event", "Studio.token"}, {"run_id", "r1"}, {"text", "x"}},
                         json{{"event", "studio.token"}, {"run_id", "r1"}, {"text", 5}},
                         json{{"event", "studio.progress"}, {"run_id", "r1"}},
                         json{{"id", "tallowin-3"}, {"ok", true}}, json("studio.token")}) {
        SCOPED_TRACE(skipped.dump());
        EXPECT_TRUE(std::holds_alternative<nexary::Ignore>(step(skipped)));
    }
    // `std::get` throws if the frame gave anything but an error, so a wrong outcome fails the test
    // here.
    auto failed = [&](json frame) { return std::get<AiError>(step(std::move(frame))).text(); };
    EXPECT_EQ(failed({{"event", "studio.failed"}, {"run_id", "r1"}, {"code", "model_not_found"}, {"message", "x9"}}),
              "model not found: x9 for provider nexary");
    EXPECT_EQ(failed({{"event", "studio.failed"}, {"run_id", "r1"}, {"code", "oom"}}),
              "provider nexary returned 400: oom: the run failed");
    EXPECT_EQ(failed({{"event", "studio.failed"}, {"run_id", "r1"}}),
              "provider nexary returned 400: failed: the run failed");
}

TEST(NexaryEvents, StripThink) {
    EXPECT_EQ(nexary::strip_think("thinking...</think>  Hello"), "Hello");
    // The cut is made after the last marker, so "b" goes as well. Only leading white space is
    // trimmed after a cut, including the wide space U+3000 below, and text without a marker keeps
    // all its spaces.
    EXPECT_EQ(nexary::strip_think("a</think>b</think> c"), "c");
    EXPECT_EQ(nexary::strip_think("  no marker "), "  no marker ");
    EXPECT_EQ(nexary::strip_think("x</think>\u3000 y "), "y ");
    EXPECT_EQ(nexary::strip_think("x</think>   "), "");
}

TEST(NexaryEvents, ReplyFromDone) {
    // `extra` is laid over a minimal done frame, so each check names just the fields it cares
    // about.
    auto done = [](json extra, std::string so_far) {
        json frame = {{"event", "studio.done"}, {"run_id", "r1"}};
        frame.update(extra);
        return nexary::reply_from_done(JsonValue(frame), "r1", "m", so_far);
    };
    auto r = done(json::object(), "<think>hm</think>  Hello");
    EXPECT_EQ(r.text(), "Hello");
    EXPECT_EQ(r.id, "r1");
    EXPECT_EQ(r.model, "m");
    EXPECT_EQ(r.finish_reason, ::halvane::FinishReason::Stop);
    EXPECT_EQ(r.usage, (::halvane::ChatUsage{0, 0, 0, 0, 0}));
    // Content in the final message wins over the text gathered from tokens. Without it, the
    // gathered text is used with its thinking part cut off, as in the first check.
    EXPECT_EQ(done({{"result", {{"message", {{"content", "Final"}}}}}}, "Draft").text(), "Final");
    EXPECT_EQ(done({{"result", {{"done_reason", "length"}}}}, "").finish_reason, ::halvane::FinishReason::Length);
    EXPECT_EQ(done({{"result", {{"done_reason", "tool_calls"}}}}, "").finish_reason, ::halvane::FinishReason::Other);
    // The total is computed as 12 + 30 = 42. Only "stats" at the top level counts; the same object
    // inside "result" leaves every count at zero.
    EXPECT_EQ(done({{"stats", {{"prompt_tokens", 12}, {"generated_tokens", 30}}}}, "").usage,
              (::halvane::ChatUsage{12, 30, 42, 0, 0}));
    EXPECT_EQ(done({{"result", {{"stats", {{"prompt_tokens", 12}, {"generated_tokens", 30}}}}}}, "").usage,
              (::halvane::ChatUsage{0, 0, 0, 0, 0}));
}

TEST(NexaryEvents, ChatParams) {
    using ::halvane::RequestMessage;
    ::halvane::ChatRequest r;
    // System messages leave the list and are joined by a blank line into "system". Text blocks run
    // together, "x" and "y" into "xy", while the image bytes 01 02 become the base64 text "AQI=".
    // A tool result is sent as a user message without its call id.
    r.messages = {RequestMessage::system("a"), RequestMessage::system("b"),
                  RequestMessage::user({::halvane::ContentBlock::text("x"), ::halvane::ContentBlock::image("\x01\x02", "image/png"),
                                        ::halvane::ContentBlock::text("y")}),
                  RequestMessage::assistant("ok"), RequestMessage::tool("call-1", "result text")};
    // JSON has no NaN, so nlohmann::json writes it as null.
    r.temperature = std::nan("");
    r.max_tokens = 12;
    // "think" is passed on only when it is a boolean, and "numCtx" is not passed on at all. The
    // second request below shows `false` getting through.
    r.options = JsonValue(json{{"think", "yes"}, {"numCtx", 5}});
    EXPECT_EQ(nexary::chat_params(r, "m").dump(),
              R"({"max_tokens":12,"messages":[{"content":"xy","images":["AQI="],"role":"user"},)"
              R"({"content":"ok","role":"assistant"},{"content":"result text","role":"user"}],"model":"m",)"
              R"("sampling":{"temperature":null},"system":"a\n\nb"})");

    ::halvane::ChatRequest only_system;
    only_system.messages = {RequestMessage::system("s")};
    only_system.options = JsonValue(json{{"think", false}});
    EXPECT_EQ(nexary::chat_params(only_system, "m").dump(), R"({"messages":[],"model":"m","system":"s","think":false})");
}

TEST_F(NexaryTest, ChatCollectsTheRun) {
    Gateway gateway(pipe());
    // The stray answer and the token of run "other" must leave no trace. The rest joins to
    // "<think>hm</think> Hi", which strips down to "Hi".
    gateway.events = {R"({"id":"tallowin-9","ok":true})", token("other", "x"), token("run-1", "<think>hm</think>"),
                      token("run-1", " Hi"),
                      json{{"event", "studio.done"}, {"run_id", "run-1"}, {"stats", {{"generated_tokens", 2}}}}.dump()};
    auto reply = provider()->chat(ask("hello")).wait();
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(reply->text(), "Hi");
    EXPECT_EQ(reply->model, "m-small") << "no default: the smallest, first of equal sizes";
    EXPECT_EQ(reply->usage->output_tokens, 2u);
    auto chat = gateway.requests("studio.chat").at(0);
    // The model list took id 1 on this connection, so the chat is the second request.
    EXPECT_EQ(chat["id"], "tallowin-2");
    EXPECT_EQ(chat["model"], "m-small");
    // A cancel would arrive in the background, so a short pause gives a wrong one time to show up
    // before the check.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(gateway.requests("studio.cancel").empty()) << "a finished run is not cancelled";
}

TEST_F(NexaryTest, ModelChoice) {
    Gateway gateway(pipe());
    gateway.events = {json{{"event", "studio.done"}, {"run_id", "run-1"}}.dump()};
    // A default that is not in the list is passed over, and the choice falls back to the smallest
    // model. A listed default wins even when it is the largest, as m-big shows next.
    gateway.models["defaults"] = {{"chat", "not-listed"}};
    ASSERT_TRUE(provider()->chat(ask("a")).wait());
    EXPECT_EQ(gateway.requests("studio.chat").back()["model"], "m-small");

    gateway.models["defaults"] = {{"chat", "m-big"}};
    ASSERT_TRUE(provider()->chat(ask("a")).wait());
    EXPECT_EQ(gateway.requests("studio.chat").back()["model"], "m-big");

    // Remembers how many times the list was asked for, to prove that a provider with its own model
    // does not ask again. A request model of only spaces counts as unset, so m1 is used and the
    // chat gets id 1.
    const auto asked = gateway.requests("studio.models").size();
    auto blank = ask("a");
    blank.model = "   ";
    ASSERT_TRUE(provider("m1")->chat(blank).wait());
    EXPECT_EQ(gateway.requests("studio.chat").back()["model"], "m1");
    EXPECT_EQ(gateway.requests("studio.chat").back()["id"], "tallowin-1");
    EXPECT_EQ(gateway.requests("studio.models").size(), asked);

    gateway.models = {{"chat", json::array()}};
    auto none = provider()->chat(ask("a")).wait();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "transport: nexary has no model on this computer yet. Get one in nexary.");
}

TEST_F(NexaryTest, RunFailures) {
    Gateway gateway(pipe());
    // A run id must be text; the number 7 is treated as no name.
    gateway.chat_result = {{"run_id", 7}};
    auto unnamed = provider("m")->chat(ask("a")).wait();
    ASSERT_FALSE(unnamed);
    EXPECT_EQ(unnamed.error().text(), "transport: nexary started a chat but named no run");

    gateway.chat_result = {{"run_id", "run-1"}};
    gateway.events = {json{{"event", "studio.failed"}, {"run_id", "run-1"}, {"code", "oom"}}.dump()};
    auto stream = provider("m")->chat_stream(ask("a"));
    auto item = stream.next();
    // The outer value says that the stream has an item and the inner one that the item is an
    // error. After it the stream must end.
    ASSERT_TRUE(item && !*item);
    EXPECT_EQ(item->error().text(), "provider nexary returned 400: oom: the run failed");
    EXPECT_FALSE(stream.next());
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(gateway.requests("studio.cancel").empty()) << "a failed run is over; nothing to cancel";
}

TEST_F(NexaryTest, StreamStartFailureIsOneErrorItem) {
    // Opening the stream does not fail by itself; the missing gateway shows up as the first and
    // only item.
    auto stream = provider("m")->chat_stream(ask("a"));
    auto item = stream.next();
    ASSERT_TRUE(item && !*item);
    EXPECT_EQ(item->error().text(), "transport: nexary isn't running on this computer.");
    EXPECT_FALSE(stream.next());
}

TEST_F(NexaryTest, StreamHandsOutDeltasThenTheReply) {
    Gateway gateway(pipe());
    // The deltas are passed on as they come, thinking included, but the empty token yields no
    // item. The final reply is built from all of them, "<think>a</think>Hello", and only there is
    // the thinking removed.
    gateway.events = {token("run-1", "<think>a</think>"), token("run-1", ""), token("run-1", "Hel"),
                      token("run-1", "lo"), json{{"event", "studio.done"}, {"run_id", "run-1"}}.dump()};
    std::vector<std::string> items;
    auto stream = provider("m")->chat_stream(ask("a"));
    while (auto item = stream.next()) {
        ASSERT_TRUE(*item) << item->error().text();
        if (auto* d = (*item)->as<::halvane::StreamEvent::TextDelta>()) items.push_back("text " + d->text);
        if (auto* d = (*item)->as<::halvane::StreamEvent::Done>()) items.push_back("done " + d->reply.text());
    }
    EXPECT_EQ(items, (std::vector<std::string>{"text <think>a</think>", "text Hel", "text lo", "done Hello"}));
}

TEST_F(NexaryTest, DroppedStreamCancelsItsRunOnANewConnection) {
    Gateway gateway(pipe());
    // There is no done event, so the run still counts as going when the stream is dropped.
    gateway.events = {token("run-1", "a"), token("run-1", "b"), token("run-1", "c")};
    {
        auto stream = provider("m")->chat_stream(ask("a"));
        for (int i = 0; i < 2; ++i) {
            auto item = stream.next();
            ASSERT_TRUE(item && *item);
        }
    } // dropped after two deltas, the run still going
    ASSERT_TRUE(gateway.wait_for_op("studio.cancel", 5s));
    auto cancel = gateway.requests("studio.cancel").at(0);
    // The id starts again at 1, which shows that the cancel travels on a connection of its own.
    EXPECT_EQ(cancel, (json{{"id", "tallowin-1"}, {"op", "studio.cancel"}, {"run_id", "run-1"}}));
    EXPECT_EQ(gateway.server.connections(), 2);
}

TEST_F(NexaryTest, DroppedBeforeTheRunIsNamedSendsNoCancel) {
    Gateway gateway(pipe());
    gateway.answer_chat = false;
    {
        ::halvane::ChatCall call = provider("m")->chat(ask("a"));
        // The single poll finds no result yet. The wait that follows makes sure the gateway has
        // the chat request before the call is dropped.
        EXPECT_FALSE(call.poll([] {}));
        ASSERT_TRUE(gateway.wait_for_op("studio.chat", 5s));
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(gateway.requests("studio.cancel").empty());
    // A cancel needs a run id and would open a second connection, so the count must stay at one.
    EXPECT_EQ(gateway.server.connections(), 1);
}

TEST_F(NexaryTest, RunDeadline) {
    Gateway gateway(pipe());
    // One token and then silence: the run has started and has a name, but never ends, so only the
    // 300 ms limit can stop it.
    gateway.events = {token("run-1", "a")};
    auto start = std::chrono::steady_clock::now();
    auto r = provider("m", 300ms)->chat(ask("a")).wait();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "transport: nexary did not finish in time");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_TRUE(gateway.wait_for_op("studio.cancel", 5s)) << "a run that timed out is cancelled";
}

} // namespace
} // namespace tallowin::ai
