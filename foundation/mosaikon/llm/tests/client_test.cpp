/*
 * Exercises the Ollama client from request body to parsed reply, against a local server that
 * answers with queued responses. Chat tests mostly go through chat_once(), which queues one
 * response, sends one request and waits for the outcome; the listing and version tests build their
 * own client and inspect the recorded requests. Because responses are handed out in queue order, a
 * test that makes several calls must queue them in the order of those calls. The closing tests
 * cover the pure functions that choose a local model by name, capability and size, using
 * hand-built lists.
 */
#include "mosaikon/llm/ollama.hpp"

#include "testing/http_server.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace mosaikon::ollama;
namespace ts = testing_support;

namespace {

// Leaves seed, num_ctx and format unset, so tests can see that unset options are left out of the
// body.
ChatRequest hello(std::string model = "pixel") {
    ChatRequest r;
    r.model = std::move(model);
    r.messages = {{PromptRole::User, "draw", {}}};
    r.temperature = 0.7F;
    r.num_predict = 100;
    return r;
}

// The server is taken by reference so that a caller can look at the recorded request afterwards.
// The client is local, which works because wait() finishes the call before it is destroyed.
Outcome<ChatReply> chat_once(ts::HttpServer& server, ts::Response response, ChatRequest request = hello()) {
    server.enqueue(std::move(response));
    OllamaClient client(server.base_url());
    return client.chat(request).wait();
}

std::string chat_error(ts::Response response) {
    ts::HttpServer server;
    auto r = chat_once(server, std::move(response));
    EXPECT_FALSE(r.has_value());
    // The placeholder keeps an unexpected success from reaching error(); the comparison in the
    // caller then fails with readable text.
    return r ? std::string("(no error)") : r.error().text();
}

} // namespace

TEST(OllamaBodyTest, MembersInNameOrderWithFloatWidenedAndNonFiniteAsNull) {
    auto r = hello();
    r.seed = -5;
    r.num_ctx = 8192;
    // Keys are sorted by name at each level, which makes the body reproducible byte for byte and
    // lets tests compare whole strings.
    EXPECT_EQ(chat_body(r), R"({"messages":[{"content":"draw","role":"user"}],"model":"pixel",)"
                            R"("options":{"num_ctx":8192,"num_predict":100,"seed":-5,"temperature":0.699999988079071},)"
                            R"("stream":false,"think":false})");

    r = hello();
    // JSON has no way to write NaN or infinity, so a non-finite temperature becomes null and the
    // body still parses.
    r.temperature = std::nanf("");
    // An empty content string is still written, whereas "images" appears only for the message that
    // has some.
    r.messages = {{PromptRole::System, "", {}}, {PromptRole::Assistant, "x", {"AAA=", "BBB="}}};
    // An empty object counts as a set format and is sent as {}, unlike an unset one, which is left
    // out.
    r.format = base::json::Value::object();
    r.think = true;
    EXPECT_EQ(chat_body(r), R"({"format":{},"messages":[{"content":"","role":"system"},)"
                            R"({"content":"x","images":["AAA=","BBB="],"role":"assistant"}],"model":"pixel",)"
                            R"("options":{"num_predict":100,"temperature":null},"stream":false,"think":true})");
    r.temperature = std::numeric_limits<float>::infinity();
    EXPECT_NE(chat_body(r).find(R"("temperature":null)"), std::string::npos);
}

TEST(OllamaClientTest, PostsToOneSlashAfterTheBaseAndReadsTheReply) {
    ts::HttpServer server;
    // The padding around "length" must be trimmed before it is matched, and the unknown "extra"
    // member must not upset parsing.
    server.enqueue(ts::Response::json(200, R"({"model":"pixel","message":{"role":"assistant","content":"hi",)"
                                           R"("thinking":"hm"},"done_reason":" length ","eval_count":12,)"
                                           R"("total_duration":1999999,"extra":[1,{"a":2}]})"));
    // All three trailing slashes are dropped, so appending the path gives /api/chat after the base
    // and not a run of slashes.
    OllamaClient client(server.base_url() + "///");
    EXPECT_EQ(client.base_url(), server.base_url());
    auto reply = client.chat(hello()).wait();
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
    EXPECT_EQ(reply->content, "hi");
    EXPECT_EQ(reply->thinking, "hm");
    EXPECT_EQ(reply->stop.kind, StopReason::Kind::Length);
    EXPECT_EQ(reply->eval_count, 12U);
    // 1999999 nanoseconds is just under 2 ms; the conversion truncates to 1 and does not round up.
    EXPECT_EQ(reply->total_ms, 1U);

    auto req = server.requests().at(0);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/api/chat");
    EXPECT_EQ(req.header("content-type"), "application/json");
    // Ties the wire to chat_body(), so the exact-string checks on that function also hold for what
    // is really sent.
    EXPECT_EQ(req.body, chat_body(hello()));
}

TEST(OllamaClientTest, StopReasons) {
    struct Case {
        std::optional<std::string> reason;
        StopReason expected;
    };
    // Blanks around a reason are trimmed, and an absent or empty one equals the default
    // StopReason. Matching is case-sensitive: "Length" is not recognised and falls into Other,
    // which keeps the trimmed text, as " unload\t" becoming "unload" shows.
    const Case cases[] = {
        {std::nullopt, {}},
        {"", {}},
        {" stop ", {}},
        {"end_turn", {}},
        {"stop_sequence", {}},
        {" length ", {StopReason::Kind::Length, ""}},
        {"max_tokens", {StopReason::Kind::Length, ""}},
        {"model_length", {StopReason::Kind::Length, ""}},
        {"refusal", {StopReason::Kind::Refused, ""}},
        {"content_filter", {StopReason::Kind::Refused, ""}},
        {"Length", {StopReason::Kind::Other, "Length"}},
        {" unload\t", {StopReason::Kind::Other, "unload"}},
    };
    for (const auto& c : cases) EXPECT_EQ(StopReason::from_done_reason(c.reason), c.expected) << c.reason.value_or("(absent)");
}

TEST(OllamaClientTest, ReplyFieldsThatMayBeMissing) {
    ts::HttpServer server;
    // The message object is present but empty, which still makes a valid reply with empty content.
    // A null done_reason counts as complete, and missing counters stay unset, so they cannot be
    // mistaken for zero.
    auto reply = chat_once(server, ts::Response::json(200, R"({"message":{},"done_reason":null})"));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->content, "");
    EXPECT_EQ(reply->stop.kind, StopReason::Kind::Complete);
    EXPECT_FALSE(reply->total_ms.has_value());
    EXPECT_FALSE(reply->eval_count.has_value());
}

TEST(OllamaClientTest, FailuresReadAsAdvice) {
    std::string long_text(300, 'x');
    struct Case {
        ts::Response response;
        std::string expected;
    };
    // A 404 becomes pull advice when its text says "not found", even as plain text, while "gone"
    // is passed on as an ordinary rejection. An "error" member that is not a string is not used;
    // the whole body is quoted instead. The last row shows the excerpt limit: the two characters
    // [" plus 198 of the 300 x's make 200.
    const Case cases[] = {
        {ts::Response::json(404, R"({"error":"model 'pixel' not found"})"),
         "model `pixel` is not available\n  \u2192 pull it with `ollama pull pixel`, or pick another with --model"},
        {ts::Response::text(404, "404 page not found"),
         "model `pixel` is not available\n  \u2192 pull it with `ollama pull pixel`, or pick another with --model"},
        {ts::Response::text(404, "gone"), "ollama rejected the request: gone"},
        {ts::Response::json(500, R"({"error":"boom"})"), "ollama rejected the request: boom"},
        {ts::Response::text(400, "bad field\nsecond line"), "ollama rejected the request: bad field\nsecond line"},
        {ts::Response::json(500, R"({"error":7})"), R"(ollama rejected the request: {"error":7})"},
        {ts::Response::json(200, R"({"done":true})"),
         R"(the backend returned something that isn't a chat reply: {"done":true})"},
        {ts::Response::json(200, R"({"message":{"content":5}})"),
         R"(the backend returned something that isn't a chat reply: {"message":{"content":5}})"},
        {ts::Response::json(200, "[\"" + long_text + "\"]"),
         "the backend returned something that isn't a chat reply: [\"" + long_text.substr(0, 198)},
    };
    for (const auto& c : cases) EXPECT_EQ(chat_error(c.response), c.expected);
}

TEST(OllamaClientTest, EmptySuccessBodyIsAJsonError) {
    ts::HttpServer server;
    auto r = chat_once(server, ts::Response::json(200, ""));
    ASSERT_FALSE(r.has_value());
    // An empty body is a parse failure, kept apart from valid JSON of the wrong shape, which is
    // reported as not being a chat reply.
    EXPECT_EQ(r.error().kind, OllamaError::Kind::Json);
    EXPECT_NE(r.error().text().find("line 1 column"), std::string::npos) << r.error().text();
}

TEST(OllamaClientTest, RefusedConnectionTellsToStartTheServer) {
    // The inner block destroys the server while its URL is kept, leaving an address where that
    // server no longer listens.
    std::string url;
    {
        ts::HttpServer gone;
        url = gone.base_url();
    }
    OllamaClient client(url);
    auto r = client.chat(hello()).wait();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, OllamaError::Kind::Unreachable);
    auto text = r.error().text();
    // Just the start and end are compared, because the part between them is the transport's own
    // wording and may differ between systems.
    EXPECT_TRUE(text.starts_with("cannot reach ollama at " + url + "/api/chat: ")) << text;
    EXPECT_TRUE(text.ends_with("\n  \u2192 is it running? try `ollama serve`")) << text;
    EXPECT_TRUE(r.error().is_transient());
}

TEST(OllamaClientTest, RequestLimitEndsASlowAnswer) {
    ts::HttpServer server;
    ts::Response slow = ts::Response::json(200, R"({"message":{"content":"late"}})");
    // The answer is held back for 2000 ms against a limit of 200 ms, a margin wide enough for slow
    // machines. Running out of time is reported with the same kind as a refused connection.
    slow.head_delay = std::chrono::milliseconds(2000);
    server.enqueue(slow);
    OllamaClient client(server.base_url(), std::chrono::milliseconds(200));
    auto r = client.chat(hello()).wait();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, OllamaError::Kind::Unreachable);
}

TEST(OllamaClientTest, ListModelsAsksShowForEachModelInTurn) {
    ts::HttpServer server;
    // Covers four listing shapes. The embedding model gets no follow-up request, while the others
    // do, including llava, whose listed capabilities lack vision. That makes one listing request
    // plus three for details.
    server.enqueue(ts::Response::json(200, R"({"models":[
        {"name":"llava:7b","details":{"parameter_size":"7.6B","format":"gguf"},"capabilities":["completion"]},
        {"name":"nomic","capabilities":["embedding"]},
        {"name":"broken:1b"},
        {"name":"gemma:270m","details":{"parameter_size":"270M"}}]})"));
    // These answers go to llava, broken and gemma in that order. The non-string 3 is dropped from
    // the capabilities.
    server.enqueue(ts::Response::json(200, R"({"capabilities":["completion","vision",3]})"));
    // A failed detail request does not fail the listing; broken:1b stays in the result with no
    // capabilities.
    server.enqueue(ts::Response::text(500, "no"));
    server.enqueue(ts::Response::json(200, R"({"capabilities":["vision"]})"));
    OllamaClient client(server.base_url());
    auto models = client.list_models().wait();
    ASSERT_TRUE(models.has_value()) << models.error().text();
    std::vector<LocalModel> expected = {
        {"llava:7b", "7.6B", "gguf", {"completion", "vision"}},
        {"nomic", "", "", {"embedding"}},
        {"broken:1b", "", "", {}},
        {"gemma:270m", "270M", "", {"vision"}},
    };
    EXPECT_EQ(*models, expected);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4U);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/tags");
    EXPECT_EQ(requests[1].target, "/api/show");
    EXPECT_EQ(requests[1].body, R"({"model":"llava:7b"})");
    EXPECT_EQ(requests[2].body, R"({"model":"broken:1b"})");
    EXPECT_EQ(requests[3].body, R"({"model":"gemma:270m"})");
}

TEST(OllamaClientTest, ListModelsAndVersionFailOnPagesThatAreNotJson) {
    ts::HttpServer server;
    // Queued twice because the listing and the version call each use up one response.
    server.enqueue(ts::Response::text(502, "<html>bad gateway</html>"));
    server.enqueue(ts::Response::text(502, "<html>bad gateway</html>"));
    OllamaClient client(server.base_url());
    auto models = client.list_models().wait();
    ASSERT_FALSE(models.has_value());
    EXPECT_EQ(models.error().kind, OllamaError::Kind::Http);
    auto version = client.version().wait();
    ASSERT_FALSE(version.has_value());
    EXPECT_EQ(version.error().kind, OllamaError::Kind::Http);
}

TEST(OllamaClientTest, Version) {
    struct Case {
        std::string body;
        std::string expected;
    };
    // Valid JSON without a string version gives "unknown" and not an error, whether the member has
    // the wrong type or the top level is an array.
    const Case cases[] = {
        {R"({"version":"0.12.3"})", "0.12.3"},
        {R"({"version":12})", "unknown"},
        {R"(["0.1"])", "unknown"},
    };
    for (const auto& c : cases) {
        ts::HttpServer server;
        server.enqueue(ts::Response::json(200, c.body));
        OllamaClient client(server.base_url());
        auto v = client.version().wait();
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(*v, c.expected);
        EXPECT_EQ(server.requests().at(0).target, "/api/version");
    }
}

TEST(ModelPickTest, FindLocalModel) {
    auto m = [](std::vector<std::string> names) {
        std::vector<LocalModel> out;
        for (auto& n : names) out.push_back({n, "", "", {}});
        return out;
    };
    // An exact name wins even when a tagged one is listed earlier. Without an exact match, the
    // first entry with that name before its colon is taken, so llava2:7b does not answer to
    // "llava".
    EXPECT_EQ(find_local_model(m({"llava:7b", "llava"}), "llava"), "llava");
    EXPECT_EQ(find_local_model(m({"llava:7b", "llava:13b"}), "llava"), "llava:7b");
    EXPECT_EQ(find_local_model(m({"llava2:7b"}), "llava"), std::nullopt);
    EXPECT_EQ(find_local_model(m({}), "llava"), std::nullopt);
}

TEST(ModelPickTest, PickVisionModel) {
    // With no name given, the smallest model with vision wins: 270M gives key 270 against 7600 for
    // 7.6B, and the unsized one ranks last. The two 270M entries tie, and the earlier one is
    // taken. The 1M model is smaller still but lacks vision.
    std::vector<LocalModel> models = {
        {"big", "7.6B", "", {"vision"}},
        {"text-only", "1M", "", {"completion"}},
        {"small:270m", "270M", "", {"vision"}},
        {"unsized", "", "", {"vision"}},
        {"small-twin", "270M", "", {"vision"}},
    };
    EXPECT_EQ(pick_vision_model(models, std::nullopt), "small:270m");
    EXPECT_EQ(pick_vision_model(models, std::string("small")), "small:270m");
    // A model asked for by name is returned even though it lacks vision; the capability filter
    // applies when the choice is left open.
    EXPECT_EQ(pick_vision_model(models, std::string("text-only")), "text-only");
    EXPECT_EQ(pick_vision_model(models, std::string("nothing")), std::nullopt);
    EXPECT_EQ(pick_vision_model({{"a", "1B", "", {"completion"}}}, std::nullopt), std::nullopt);

    std::vector<LocalModel> named = {{"llava-phi3:3b", "", "", {}}, {"llava:7b", "", "", {}}};
    // The name must match up to the colon, so llava-phi3:3b is passed over although it comes first
    // and begins with the same letters.
    EXPECT_EQ(pick_vision_model(named, std::string("llava")), "llava:7b");
}

TEST(ModelPickTest, SizeKeys) {
    // The largest key marks a size that cannot be read, which sorts such models behind those with
    // a known size.
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::string text;
        std::uint64_t key;
    };
    // Keys count millions of parameters: 7.6B is 7.6 times 1000, or 7600, and a bare 13 is taken
    // as billions. Surrounding blanks are ignored, but a lower-case b is not accepted. Negative
    // sizes clamp to 0, and 1e30B saturates at the maximum.
    const Case cases[] = {{"7.6B", 7600}, {"270M", 270}, {"13", 13000}, {"13b", kMax}, {"", kMax},
                          {" 2B ", 2000}, {"-3B", 0},    {"1e30B", kMax}, {"abc", kMax}};
    for (const auto& c : cases) EXPECT_EQ(size_key(c.text), c.key) << c.text;
}
