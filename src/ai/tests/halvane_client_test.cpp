/*
 * Checks the layer between the program's own LLM requests and the halvane library, from the
 * options built for each provider kind to replies, streams and errors on the way back. Option
 * tests compare the built request directly; chat and stream tests send it to a loopback HTTP
 * server that plays queued Ollama answers, and a scripted provider supplies event orders of the
 * test's choosing. The fixture clears the AI variables first, so the expected defaults do not
 * depend on the machine.
 */
#include "ai/halvane_client.hpp"

#include "ai/roles.hpp"
#include "base/log.hpp"
#include "ai/tests/ai_env.hpp"
#include "testing/http_server.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace tallowin::ai {
namespace {

using Adapter = testing::AiEnv;
using nlohmann::json;
namespace ts = testing_support;

// The system message carries the cache flag and the user message does not, which lets a test see
// that the mark stays with its message.
LlmRequest request_with(std::int32_t max_tokens, bool no_thinking = false, std::string model = "m") {
    LlmRequest r;
    r.model = std::move(model);
    r.max_tokens = max_tokens;
    r.no_thinking = no_thinking;
    r.messages = {{"be brief", true, LlmRequestMessage::Role::System}, {"hi", false, LlmRequestMessage::Role::User}};
    return r;
}

TEST_F(Adapter, AnthropicThinkingBudget) {
    struct Case {
        std::int32_t max_tokens;
        std::optional<std::uint32_t> budget;
        std::optional<std::uint32_t> want_max;
    };
    // The budgets fit half of max_tokens held between 1024 and 10000: 4096 gives 2048, 1500 gives
    // 750 and so 1024, 40000 gives 20000 and so 10000. A limit of 1000 lies below its budget of
    // 1024, so it is raised to 2048. Zero and negative limits mean no limit and get the largest
    // budget.
    for (const auto& c : {Case{4096, 2048, 4096}, Case{1500, 1024, 1500}, Case{1000, 1024, 2048},
                          Case{40000, 10000, 40000}, Case{0, 10000, std::nullopt}, Case{-5, 10000, std::nullopt}}) {
        SCOPED_TRACE(c.max_tokens);
        auto r = roles::request_options(ProviderKind::Anthropic, request_with(c.max_tokens));
        EXPECT_EQ(r.max_tokens, c.want_max);
        EXPECT_EQ(r.options.get(), (json{{"enableThinking", true}, {"thinkingBudgetTokens", *c.budget}}));
    }
    // Without thinking there is no budget to make room for, so the limit of 1000 stays as it is.
    auto plain = roles::request_options(ProviderKind::Anthropic, request_with(1000, true));
    EXPECT_TRUE(plain.options.is_null());
    EXPECT_EQ(plain.max_tokens, std::optional<std::uint32_t>(1000));
}

TEST_F(Adapter, OptionsByKindAndMessages) {
    EXPECT_EQ(roles::request_options(ProviderKind::Nexary, request_with(0, true)).options.get(), (json{{"think", false}}));
    EXPECT_EQ(roles::request_options(ProviderKind::OpenRouter, request_with(0)).options.get(),
              (json{{"promptCaching", true}}));
    // These kinds get no options of their own, not even an empty object.
    for (auto kind : {ProviderKind::OpenAi, ProviderKind::Bedrock, ProviderKind::Meridel})
        EXPECT_TRUE(roles::request_options(kind, request_with(0)).options.is_null());

    auto r = roles::request_options(ProviderKind::OpenAi, request_with(0, false, ""));
    EXPECT_EQ(r.model, std::optional<std::string>("")) << "an empty model is still given";
    ASSERT_EQ(r.messages.size(), 2u);
    EXPECT_EQ(r.messages[0].role, ::halvane::Role::System);
    // The mark comes from the message's flag in request_with, not from its role alone.
    EXPECT_EQ(r.messages[0].cache_mark(), ::halvane::CacheControl::Ephemeral);
    EXPECT_EQ(r.messages[1].cache_mark(), std::nullopt);
    EXPECT_EQ(r.messages[1].text(), "hi");
    EXPECT_TRUE(r.tools.empty());
    EXPECT_FALSE(r.top_p);
}

TEST_F(Adapter, OllamaContextSize) {
    EXPECT_EQ(roles::request_options(ProviderKind::Ollama, request_with(0)).options.get(),
              (json{{"think", true}, {"numCtx", 16384}}));
    struct Case {
        const char* value;
        std::uint32_t want;
    };
    // A leading plus is accepted. A negative number, a blank, an empty text, a trailing space and
    // a number above the 32-bit limit of 4294967295 each fall back to 16384; "12 " is not read as
    // 12.
    for (const auto& c : {Case{"8192", 8192}, Case{"+4096", 4096}, Case{"-1", 16384}, Case{" ", 16384},
                          Case{"", 16384}, Case{"99999999999", 16384}, Case{"12 ", 16384}}) {
        SCOPED_TRACE(c.value);
        set("TALLOWIN_OLLAMA_NUM_CTX", c.value);
        EXPECT_EQ(roles::ollama_context_size(), c.want);
    }
}

TEST_F(Adapter, NewestClaudeTakesNoTemperature) {
    // The model name is matched without regard to case and with a date after it.
    for (const char* model : {"claude-opus-4-6-20260101", "CLAUDE-OPUS-4-6-20260101"})
        EXPECT_FALSE(roles::request_options(ProviderKind::Anthropic, request_with(0, false, model)).temperature);
    // The setting is a float widened to double, about 0.69999999; comparing with the double 0.7
    // would fail.
    for (const char* model : {"claude-opus-4-5", "gpt-4o"})
        EXPECT_EQ(roles::request_options(ProviderKind::Anthropic, request_with(0, false, model)).temperature,
                  std::optional<double>(static_cast<double>(0.7f)));
}

TEST(AdapterErrors, LlmErrorFrom) {
    using ::halvane::AiError;
    // The prefix tells the kind of failure: a rejected key counts as a configuration error, while
    // a missing model is reported under "network". The provider's name is dropped from the HTTP
    // text.
    EXPECT_EQ(halvane::llm_error_from(AiError::authentication_failed("anthropic", "invalid key")).text(),
              "config: invalid key");
    EXPECT_EQ(halvane::llm_error_from(AiError::http("openai", 500, "boom")).text(), "HTTP 500: boom");
    EXPECT_EQ(halvane::llm_error_from(AiError::transport("reset")).text(), "network: reset");
    EXPECT_EQ(halvane::llm_error_from(AiError::model_not_found("nexary", "m")).text(),
              "network: model not found: m for provider nexary");
    EXPECT_EQ(LlmError::parse("bad").text(), "parse: bad");
}

// Goes through build_provider, so the tests use the same construction as the program. The client
// knows the server by its address alone, and the server must stay up during the calls.
std::shared_ptr<LlmClient> ollama_client(const ts::HttpServer& server) {
    ProviderSettings s;
    s.provider = "ollama";
    s.model = "tiny";
    s.ollama_endpoint = server.base_url();
    auto client = roles::build_provider(s);
    EXPECT_TRUE(client);
    return *client;
}

TEST_F(Adapter, ChatAgainstALoopbackOllama) {
    ts::HttpServer server;
    server.enqueue(ts::Response::json(
        200, R"({"model":"tiny","message":{"content":"Hello","thinking":"hm"},"done":true,"done_reason":"stop",)"
             R"("prompt_eval_count":7,"eval_count":2})"));
    auto reply = ollama_client(server)->chat(request_with(64, false, "tiny"));
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(reply->text, "Hello");
    EXPECT_EQ(reply->thinking, "hm");
    EXPECT_EQ(reply->finish_reason, "stop");
    EXPECT_EQ(reply->model, "tiny");
    // prompt_eval_count and eval_count become the first two counters; the answer has nothing for
    // the other two, which stay zero.
    EXPECT_EQ(reply->usage, (LlmUsage{7, 2, 0, 0}));
    // The count covers more than the five bytes of "Hello".
    EXPECT_GT(reply->reply_bytes, reply->text.size());

    // Looks at what went over the wire, to show that the options reach Ollama's own field names:
    // numCtx is sent as options.num_ctx.
    auto sent = json::parse(server.requests().at(0).body);
    EXPECT_EQ(sent["options"]["num_ctx"], 16384);
    EXPECT_EQ(sent["think"], true);
}

TEST_F(Adapter, StalledServerTimesOut) {
    ts::HttpServer server;
    ts::Response stalled = ts::Response::json(200, R"({"done":true})");
    // Much longer than the two-second limit of the request, so the timeout has to end the wait.
    stalled.head_delay = std::chrono::seconds(30);
    server.enqueue(stalled);
    LlmRequest r = request_with(0, false, "tiny");
    r.timeout = std::chrono::seconds(2);
    auto reply = ollama_client(server)->chat(r);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().text(), "network: request timed out after 2s");
}

TEST_F(Adapter, StreamHandsOutDeltasNotTheWholeReply) {
    ts::HttpServer server;
    // The empty piece in the middle must not reach the callback: three content lines, two calls.
    server.enqueue(ts::Response::ndjson({R"({"message":{"content":"Hel"}})", R"({"message":{"content":""}})",
                                         R"({"message":{"content":"lo"}})", R"({"done":true})"}));
    std::vector<std::string> got;
    auto done = ollama_client(server)->stream(request_with(0), [&](std::string_view t) {
        got.emplace_back(t);
        return true;
    });
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(got, (std::vector<std::string>{"Hel", "lo"}));
}

TEST_F(Adapter, StreamStopsWhenTheCallbackSaysSo) {
    ts::HttpServer server;
    server.enqueue(ts::Response::ndjson({R"({"message":{"content":"a"}})", R"({"message":{"content":"b"}})",
                                         R"({"done":true})"}));
    std::vector<std::string> got;
    // Returning false is a wish to stop, not a failure, so the stream still succeeds and "b" is
    // not handed out.
    EXPECT_TRUE(ollama_client(server)->stream(request_with(0), [&](std::string_view t) {
        got.emplace_back(t);
        return false;
    }));
    EXPECT_EQ(got, (std::vector<std::string>{"a"}));
}

// A provider whose stream plays given items: the far end of a stream without deltas.
class ScriptedProvider final : public ::halvane::ChatProvider {
public:
    explicit ScriptedProvider(std::vector<::halvane::StreamItem> items) : items_(std::move(items)) {}
    std::string_view name() const override { return "scripted"; }
    std::span<const std::uint8_t> capabilities() const override { return {}; }
    ::halvane::ChatCall chat(::halvane::ChatRequest) const override {
        // The tests on this provider use the stream alone; chat just has to exist for the
        // interface.
        return ::halvane::ChatCall::ready(std::unexpected(::halvane::AiError::internal("unused")));
    }
    ::halvane::EventStream chat_stream(::halvane::ChatRequest) const override {
        // The source gets its own copy of the items, so the stream does not depend on the
        // provider's life. Each poll answers at once, so the waker is not needed.
        struct Source final : ::halvane::EventStream::Source {
            std::vector<::halvane::StreamItem> items;
            std::size_t next = 0;
            ::halvane::EventStream::Poll poll_next(const ::halvane::Waker&) override {
                if (next == items.size()) return ::halvane::EventStream::Poll::end();
                return ::halvane::EventStream::Poll::ready(items[next++]);
            }
        };
        auto s = std::make_unique<Source>();
        s->items = items_;
        return ::halvane::EventStream(std::move(s));
    }

private:
    std::vector<::halvane::StreamItem> items_;
};

TEST(AdapterStream, DoneAloneHandsOverTheWholeTextOnce) {
    ::halvane::ChatReply reply;
    reply.content = {::halvane::ContentBlock::text("Hel"), ::halvane::ContentBlock::thinking("t"),
                     ::halvane::ContentBlock::text("lo")};
    using E = ::halvane::StreamEvent;
    // No text delta comes before Done, so the reply's text blocks are joined, "Hel" and "lo", and
    // handed over in one call. The thinking block is left out, and the delta after Done must not
    // show up.
    ScriptedProvider provider({E{E::Usage{}}, E{E::Done{reply}}, E{E::TextDelta{"late"}}});
    std::vector<std::string> got;
    ASSERT_TRUE(halvane::stream_text(provider, {}, [&](std::string_view t) {
        got.emplace_back(t);
        return false;
    }));
    EXPECT_EQ(got, (std::vector<std::string>{"Hello"}));

    // An error event after some text makes the whole stream fail; the message is kept and the code
    // "529" does not appear in it.
    ScriptedProvider failing({E{E::TextDelta{"a"}}, E{E::Error{"overloaded", "529"}}});
    auto r = halvane::stream_text(failing, {}, [](std::string_view) { return true; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "network: overloaded");
}

TEST_F(Adapter, BedrockFailureStaysForTheClientsLife) {
    // Credentials of the wrong kind make the Bedrock constructor fail on first use.
    HalvaneClient client("m", ::halvane::ProviderConfig("m", ::halvane::ProviderCredentials::api_key("k")));
    const std::string want = "config: invalid input: Bedrock provider requires ProviderCredentials::Aws";
    // The second round shows that the failed construction gives the same error again; ping and
    // stream must report it as well.
    for (int i = 0; i < 2; ++i) {
        auto r = client.chat(request_with(0));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), want);
    }
    EXPECT_EQ(client.ping().error().text(), want);
    EXPECT_EQ(client.stream(request_with(0), [](std::string_view) { return true; }).error().text(), want);
}

TEST_F(Adapter, KeysAreNotLogged) {
    struct Capture {
        std::mutex mu;
        std::string all;
    };
    // Shared with the listener, so the buffer lives as long as the callback does. The lock covers
    // log calls from other threads.
    auto capture = std::make_shared<Capture>();
    int id = base::log::add_listener([capture](base::log::Level, std::string_view target, std::string_view message) {
        std::lock_guard lock(capture->mu);
        capture->all += std::string(target) + " " + std::string(message) + "\n";
    });
    AiSettings s = AiSettings::from_text(R"([ai]
provider = "anthropic"
anthropic_api_key = "sk-secret-ant"
openrouter_api_key = "sk-secret-or"
[ai.roles.artist]
provider = "openrouter"
)");
    std::string shown = roles::summary(s);
    // Building a client for each role that is on runs the code that handles the keys, so a key put
    // into a label or a log line would be caught.
    for (AiRole role : kAllRoles)
        if (auto resolved = roles::resolve_model(s, role))
            if (auto client = roles::build_provider(*resolved)) shown += (*client)->label();
    // Removed before the buffer is read, so this test's listener does not stay behind for later
    // tests.
    base::log::remove_listener(id);
    std::lock_guard lock(capture->mu);
    for (const char* key : {"sk-secret-ant", "sk-secret-or"}) {
        EXPECT_EQ(shown.find(key), std::string::npos) << shown;
        EXPECT_EQ(capture->all.find(key), std::string::npos) << capture->all;
    }
}

} // namespace
} // namespace tallowin::ai
