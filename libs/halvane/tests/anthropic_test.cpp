#include "halvane/anthropic.hpp"

#include "provider_fixture.hpp"

using namespace halvane;
using namespace std::chrono_literals;
using halvane::test::drain;
using halvane::test::hello;
using nlohmann::json;
namespace ts = testing_support;

namespace {

std::shared_ptr<AnthropicProvider> anthropic_provider(const std::string& base,
                                            ProviderCredentials creds = ProviderCredentials::api_key("ak-1")) {
    ProviderConfig config("claude-test", std::move(creds));
    config.base_url = base;
    config.retry.max_retries = 0; // failed statuses are read at once here
    return *AnthropicProvider::create(std::move(config));
}

std::string beta(const ChatRequest& r) {
    std::string out;
    for (auto b : AnthropicProvider::beta_features(r)) out += (out.empty() ? "" : ",") + std::string(b);
    return out;
}

std::vector<std::string> map_events(const std::vector<std::pair<std::string, std::string>>& events) {
    anthropic::StreamMapper mapper;
    ItemQueue out;
    for (const auto& [name, data] : events) {
        SseEvent e;
        if (!name.empty()) e.event = name;
        e.data = data;
        mapper.on_event(e, out);
    }
    mapper.on_end(out);
    return halvane::test::describe_all(out);
}

const std::string kAnthropicCut = "error transport: sse read: the stream ended before the reply was complete";

} // namespace

TEST(AnthropicBody, DefaultsThinkingAndSampling) {
    auto p = anthropic_provider("http://x");
    ChatRequest r = hello();
    json body = p->build_body(r, false).get();
    EXPECT_EQ(body, json::parse(R"({"max_tokens":4096,"messages":[{"content":[{"text":"hello","type":"text"}],"role":"user"}],
                                   "model":"claude-test","temperature":0.7})"));
    EXPECT_EQ(beta(r), "");

    struct Case {
        const char* options;
        std::optional<std::int64_t> budget; // "thinking" present with this budget
        const char* beta;
    };
    const Case cases[] = {
        {R"({"enableThinking":true})", 10000, "interleaved-thinking-2025-05-14"},
        {R"({"enableThinking":true,"thinkingBudgetTokens":2048})", 2048, "interleaved-thinking-2025-05-14"},
        {R"({"enableThinking":true,"thinkingBudgetTokens":-5})", -5, "interleaved-thinking-2025-05-14"},
        {R"({"enableThinking":true,"thinkingBudgetTokens":2048.5})", 10000, "interleaved-thinking-2025-05-14"},
        {R"({"enableThinking":true,"thinkingBudgetTokens":"2048"})", 10000, "interleaved-thinking-2025-05-14"},
        {R"({"enableThinking":true,"thinkingBudgetTokens":18446744073709551615})", 10000, "interleaved-thinking-2025-05-14"},
        {R"({"enableThinking":"true","thinkingBudgetTokens":2048})", std::nullopt, ""},
        {R"({"thinkingBudgetTokens":2048})", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        r.options = json::parse(c.options);
        r.temperature = 0.2;
        body = p->build_body(r, true).get();
        EXPECT_EQ(body.contains("thinking"), c.budget.has_value()) << c.options;
        EXPECT_EQ(body.contains("temperature"), !c.budget.has_value()) << c.options;
        if (c.budget) {
            EXPECT_EQ(body["thinking"], (json{{"budget_tokens", *c.budget}, {"type", "enabled"}})) << c.options;
        }
        EXPECT_EQ(beta(r), c.beta) << c.options;
        EXPECT_EQ(body["stream"], true);
    }

    r.options = json::object();
    r.top_k = 40;
    r.stop = std::vector<std::string>{};
    r.temperature = std::numeric_limits<double>::infinity();
    body = p->build_body(r, false).get();
    EXPECT_EQ(body["top_k"], 40);
    EXPECT_FALSE(body.contains("top_p"));
    EXPECT_EQ(body["stop_sequences"], json::array());
    EXPECT_TRUE(body["temperature"].is_null());
    EXPECT_FALSE(body.contains("stream"));
}

TEST(AnthropicBody, SystemMessagesAndCacheMarks) {
    auto p = anthropic_provider("http://x");
    ChatRequest r;
    r.messages.push_back(RequestMessage::system("one"));
    r.messages.push_back(RequestMessage::system("two"));
    EXPECT_EQ(p->build_body(r, false).get()["system"], "one\ntwo");
    EXPECT_EQ(p->build_body(r, false).get()["messages"], json::array());

    r.messages[1] = std::move(r.messages[1]).with_cache_control(CacheControl::Ephemeral);
    EXPECT_EQ(p->build_body(r, false).get()["system"], json::parse(R"([{"text":"one","type":"text"},
        {"cache_control":{"type":"ephemeral"},"text":"two","type":"text"}])"));
    r.messages[1].options = json::parse(R"({"cacheControl":"ephemeral"})"); // still the list form, unmarked
    EXPECT_EQ(p->build_body(r, false).get()["system"][1], json::parse(R"({"text":"two","type":"text"})"));

    ChatRequest m;
    m.messages.push_back(RequestMessage::user({ContentBlock::text("look"), ContentBlock::image("a", "image/gif")})
                             .with_cache_control(CacheControl::OneHour));
    m.messages.push_back(RequestMessage::user(std::vector<ContentBlock>{}).with_cache_control(CacheControl::Ephemeral));
    m.messages.push_back(RequestMessage::tool("t1", "failed", true));
    m.messages.push_back(RequestMessage::assistant({ContentBlock::thinking("hmm"), ContentBlock::text("ok"),
                                                    ContentBlock::tool_use("u1", "f", "not json"),
                                                    ContentBlock::tool_use("u2", "g", R"( [1] )")}));
    ToolDefinition tool{.name = "f", .description = "d", .strict = true, .cache_control = CacheControl::Ephemeral};
    m.tools = {tool};
    json body = p->build_body(m, false).get();
    EXPECT_EQ(body["messages"], json::parse(R"([
        {"content":[{"text":"look","type":"text"},
                    {"cache_control":{"ttl":"1h","type":"ephemeral"},
                     "source":{"data":"YQ==","media_type":"image/gif","type":"base64"},"type":"image"}],"role":"user"},
        {"content":[],"role":"user"},
        {"content":[{"content":"failed","is_error":true,"tool_use_id":"t1","type":"tool_result"}],"role":"user"},
        {"content":[{"thinking":"hmm","type":"thinking"},{"text":"ok","type":"text"},
                    {"id":"u1","input":{},"name":"f","type":"tool_use"},
                    {"id":"u2","input":[1],"name":"g","type":"tool_use"}],"role":"assistant"}])"));
    EXPECT_EQ(body["tools"], json::parse(R"([{"cache_control":{"type":"ephemeral"},"description":"d",
        "input_schema":{"type":"object"},"name":"f"}])"));
    EXPECT_EQ(beta(m), "extended-cache-ttl-2025-04-11");

    ChatRequest both;
    both.options = json::parse(R"({"enableThinking":true})");
    tool.cache_control = CacheControl::OneHour;
    both.tools = {tool, tool};
    EXPECT_EQ(beta(both), "interleaved-thinking-2025-05-14,extended-cache-ttl-2025-04-11");
}

TEST(AnthropicReply, ParsedFromTheAnswer) {
    auto reply = anthropic::parse_reply(R"({"id":"msg","model":"c","stop_reason":"tool_use",
        "content":[{"type":"text","text":"Hi"},{"type":"tool_use","id":"t","name":"f","input":{"b":1,"a":2}},
                   {"type":"tool_use","id":"u","name":"g"},{"type":"thinking","thinking":"th"},
                   {"type":"image"},7],
        "usage":{"input_tokens":10,"output_tokens":5,"cache_read_input_tokens":7}})");
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->content.size(), 4u);
    EXPECT_EQ(reply->content[0].as<ContentBlock::Text>()->text, "Hi");
    EXPECT_EQ(reply->content[1].as<ToolUse>()->arguments, R"({"a":2,"b":1})");
    EXPECT_EQ(reply->content[2].as<ToolUse>()->arguments, "null");
    EXPECT_EQ(reply->content[3].as<ContentBlock::Thinking>()->text, "th");
    EXPECT_EQ(reply->finish_reason, FinishReason::ToolCalls);
    EXPECT_EQ(reply->usage, (ChatUsage{10, 5, 15, 7, 0}));

    struct Case {
        const char* answer;
        FinishReason finish;
        std::optional<ChatUsage> usage;
    };
    const Case cases[] = {
        {R"({"content":[]})", FinishReason::Other, std::nullopt},
        {R"({"content":[],"stop_reason":"stop_sequence","usage":{}})", FinishReason::Stop, ChatUsage{}},
        {R"({"content":[],"stop_reason":"end_turn"})", FinishReason::Stop, std::nullopt},
        {R"({"content":[],"stop_reason":"max_tokens"})", FinishReason::Length, std::nullopt},
        {R"({"content":[],"stop_reason":"refusal"})", FinishReason::Other, std::nullopt},
        {R"([1])", FinishReason::Other, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = anthropic::parse_reply(c.answer);
        ASSERT_TRUE(r) << c.answer;
        EXPECT_EQ(r->finish_reason, c.finish) << c.answer;
        EXPECT_EQ(r->usage, c.usage) << c.answer;
    }
    EXPECT_TRUE(anthropic::parse_reply("oops").error().text().starts_with("provider error: anthropic decode: "));
    auto err = anthropic::parse_reply(R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})");
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().text(), "provider error: anthropic: overloaded_error: Overloaded");
}

TEST(AnthropicStream, EventsToItems) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> events;
        std::vector<std::string> items;
    };
    const std::vector<Case> cases = {
        {"text, usage and done",
         {{"message_start", R"({"message":{"usage":{"input_tokens":12,"output_tokens":1,"cache_read_input_tokens":5,"cache_creation_input_tokens":3}}})"},
          {"content_block_start", R"({"index":0,"content_block":{"type":"text"}})"},
          {"content_block_delta", R"({"index":0,"delta":{"type":"text_delta","text":"Hel"}})"},
          {"content_block_delta", R"({"index":0,"delta":{"type":"text_delta","text":"lo"}})"},
          {"content_block_stop", R"({"index":0})"},
          {"message_delta", R"({"delta":{"stop_reason":"stop_sequence"},"usage":{"output_tokens":42}})"},
          {"message_stop", ""}},
         {"usage 12/1/13/5/3", "text Hel", "text lo", "done stop 0/42/0/0/0"}},
        {"tool and thinking blocks",
         {{"content_block_start", R"({"index":0,"content_block":{"type":"thinking"}})"},
          {"content_block_delta", R"({"index":0,"delta":{"type":"thinking_delta","thinking":"hm"}})"},
          {"content_block_delta", R"({"index":0,"delta":{"type":"signature_delta","signature":"s"}})"},
          {"content_block_stop", R"({"index":0})"},
          {"content_block_start", R"({"index":1,"content_block":{"type":"tool_use","id":"tu","name":"f"}})"},
          {"content_block_delta", R"({"index":1,"delta":{"type":"input_json_delta","partial_json":"{\"a\""}})"},
          {"content_block_delta", R"({"index":1,"delta":{"type":"input_json_delta","partial_json":":1}"}})"},
          {"content_block_delta", R"({"index":5,"delta":{"type":"input_json_delta","partial_json":"?"}})"},
          {"content_block_stop", R"({"index":1})"},
          {"content_block_start", R"({"index":2,"content_block":{"type":"server_tool_use"}})"},
          {"content_block_stop", R"({"index":2})"},
          {"message_delta", R"({"delta":{"stop_reason":"pause_turn"}})"},
          {"message_stop", ""}},
         {"thinking-start 0", "thinking hm", "thinking-end 0", "start tu f", "delta tu {\"a\"", "delta tu :1}", "delta  ?",
          "end tu", "done unknown"}},
        {"junk, unknown names and nameless events are skipped",
         {{"content_block_delta", "not json"}, {"ping", "{}"}, {"", R"({"type":"x"})"}, {"message_stop", "ignored"}},
         {"done stop"}},
        {"error events go on",
         {{"error", R"({"error":{"type":"overloaded_error","message":"Overloaded"}})"},
          {"error", R"({"error":"plain"})"},
          {"error", R"({"other":1})"}},
         {"event-error overloaded_error: Overloaded [overloaded_error]",
          "event-error unknown_error: Unknown error [unknown_error]"}},
        {"two messages, two clean dones",
         {{"message_delta", R"({"delta":{"stop_reason":"max_tokens"},"usage":{"output_tokens":3}})"}, {"message_stop", ""},
          {"message_start", R"({"message":{}})"}, {"message_stop", ""}},
         {"done length 0/3/0/0/0", "done stop"}},
        {"a body cut before message_stop is an error",
         {{"message_start", R"({"message":{"usage":{}}})"}, {"content_block_delta", R"({"index":0,"delta":{"type":"text_delta","text":"a"}})"}},
         {"usage 0/0/0/0/0", "text a", kAnthropicCut}},
        {"an empty body is an error", {}, {kAnthropicCut}},
    };
    for (const auto& c : cases) EXPECT_EQ(map_events(c.events), c.items) << c.name;
}

TEST(AnthropicCall, HeadersInOrder) {
    ts::HttpServer server;
    server.set_handler([](const ts::RecordedRequest&) {
        return ts::Response::json(200, R"({"content":[{"type":"text","text":"ok"}],"stop_reason":"end_turn"})");
    });
    auto p = anthropic_provider(server.base_url());
    auto reply = p->chat(hello()).wait();
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(reply->text(), "ok");

    ChatRequest r = hello();
    r.options = json::parse(R"({"anthropicVersion":"2024-01-01","enableThinking":true})");
    r.messages[0] = std::move(r.messages[0]).with_cache_control(CacheControl::OneHour);
    ASSERT_TRUE(p->chat(r).wait());
    r.options = json::parse(R"({"anthropicVersion":5})");
    ASSERT_TRUE(p->chat(r).wait());

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].target, "/v1/messages");
    auto names = [](const ts::RecordedRequest& q) {
        std::vector<std::string> out;
        for (const auto& [k, v] : q.headers)
            if (k == "x-api-key" || k.starts_with("anthropic-") || k == "content-type") out.push_back(k + "=" + v);
        return out;
    };
    EXPECT_EQ(names(reqs[0]),
              (std::vector<std::string>{"x-api-key=ak-1", "anthropic-version=2023-06-01", "content-type=application/json"}));
    EXPECT_EQ(names(reqs[1]),
              (std::vector<std::string>{"x-api-key=ak-1", "anthropic-version=2024-01-01", "content-type=application/json",
                                        "anthropic-beta=interleaved-thinking-2025-05-14,extended-cache-ttl-2025-04-11"}));
    EXPECT_EQ(names(reqs[2])[1], "anthropic-version=2023-06-01");
    EXPECT_FALSE(halvane::test::body_of(reqs[0]).contains("stream"));
}

TEST(AnthropicCall, WrongCredentialsSendNothing) {
    ts::HttpServer server;
    const std::string want = "authentication failed for provider anthropic: Anthropic provider requires an API key credential";
    for (auto creds : {ProviderCredentials::none(), ProviderCredentials{ProviderCredentials::Aws{}}}) {
        auto p = anthropic_provider(server.base_url(), creds);
        EXPECT_EQ(p->chat(hello()).wait().error().text(), want);
        auto s = p->chat_stream(hello());
        EXPECT_EQ(drain(s), std::vector<std::string>{"error " + want});
    }
    EXPECT_EQ(server.connections(), 0);
}

TEST(AnthropicCall, StatusErrors) {
    struct Case {
        int status;
        std::string body;
        std::string text;
    };
    const Case cases[] = {
        {403, "denied", "authentication failed for provider anthropic: auth failed (403): denied"},
        {429, "{}", "rate limited by provider anthropic (retry after: not known)"},
        {529, "busy", "provider anthropic returned 529: busy"},
        {500, "", "provider anthropic returned 500: "},
    };
    for (const auto& c : cases) {
        ts::HttpServer server;
        server.enqueue(ts::Response::text(c.status, c.body));
        server.enqueue(ts::Response::text(c.status, c.body));
        auto p = anthropic_provider(server.base_url());
        EXPECT_EQ(p->chat(hello()).wait().error().text(), c.text);
        auto s = p->chat_stream(hello());
        EXPECT_EQ(drain(s), std::vector<std::string>{"error " + c.text});
    }
}

TEST(AnthropicStreamCall, StreamsOverTheWire) {
    ts::HttpServer server;
    server.enqueue(ts::Response::sse({
        "event: message_start\r\ndata: {\"message\":{\"usage\":{\"input_tokens\":3}}}\r\n\r\n",
        ts::sse_event(R"({"index":0,"delta":{"type":"text_delta","text":"h\u00e9"}})", "content_block_delta"),
        ts::sse_event(R"({"error":{"type":"overloaded_error","message":"busy"}})", "error"),
        ts::sse_event("{}", "message_stop"),
    }));
    auto p = anthropic_provider(server.base_url());
    auto stream = p->chat_stream(hello());
    EXPECT_EQ(server.connections(), 0);
    EXPECT_EQ(drain(stream), (std::vector<std::string>{"usage 3/0/3/0/0", "text h\xC3\xA9",
                                                       "event-error overloaded_error: busy [overloaded_error]",
                                                       "done stop"}));
    auto req = server.requests().at(0);
    EXPECT_EQ(halvane::test::body_of(req)["stream"], true);
}
