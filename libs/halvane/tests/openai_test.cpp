/*
 * Checks the OpenAI back end in layers: building the request body, parsing a one-shot reply and
 * its usage, mapping stream events to items, and then calls against a local server. The mapper
 * tests feed event data by hand, while the call tests send the same kind of events over HTTP,
 * where splitting, cutting and closing of the connection come into play. Results of a stream are
 * compared as lists of short texts made by the fixture, so order counts. Each test builds its own
 * provider or mapper, so no state passes from one to the next.
 */
#include "halvane/openai.hpp"

#include "provider_fixture.hpp"

using namespace halvane;
using namespace std::chrono_literals;
using halvane::test::drain;
using halvane::test::hello;
using nlohmann::json;
namespace ts = testing_support;

namespace {

std::shared_ptr<OpenAiProvider> provider(const std::string& base, ProviderCredentials creds = ProviderCredentials::api_key("sk-1")) {
    ProviderConfig config("gpt-test", std::move(creds));
    config.base_url = base;
    config.retry.max_retries = 0; // failed statuses are read at once here
    return *OpenAiProvider::create(std::move(config));
}

// Credentials of a kind this back end does not accept, for the test of the refusal.
ProviderCredentials aws() {
    ProviderCredentials c;
    c.value = ProviderCredentials::Aws{.region = "us-east-1"};
    return c;
}

// Signals the end of the body after the last event, as a closed connection would. A list that does
// not finish its reply therefore ends in the error for a cut stream.
std::vector<std::string> map_events(const std::vector<std::string>& datas) {
    openai::StreamMapper mapper;
    ItemQueue out;
    for (const auto& d : datas) mapper.on_event(SseEvent{.data = d}, out);
    mapper.on_end(out);
    return halvane::test::describe_all(out);
}

} // namespace

TEST(OpenAiBody, TopLevelKeys) {
    auto p = provider("http://x");
    ChatRequest r = hello();
    json body = p->build_body(r, false).get();
    // A plain request still sends a max_tokens of 4096, and leaves out the stream key instead of
    // sending false.
    EXPECT_EQ(body, json::parse(R"({"max_tokens":4096,"messages":[{"content":"hello","role":"user"}],"model":"gpt-test"})"));

    r.model = "other";
    r.max_tokens = 10;
    r.temperature = std::nan("");
    r.top_p = 0.5;
    // A list that is set but empty is sent as [], which differs from a list that was not set.
    r.stop = std::vector<std::string>{};
    // Where both spellings of a key are given, the camel-case one wins, so 0.5 is sent and not 1.
    // A null value still produces its key, a seed given as text stays text, and a response format
    // given as a string is wrapped into an object with a type.
    r.options = json::parse(R"({"frequencyPenalty":0.5,"frequency_penalty":1,"seed":"7","responseFormat":"json_object","presencePenalty":null})");
    body = p->build_body(r, true).get();
    EXPECT_EQ(body["model"], "other");
    EXPECT_EQ(body["max_tokens"], 10);
    EXPECT_TRUE(body["temperature"].is_null());
    EXPECT_EQ(body["top_p"], 0.5);
    EXPECT_EQ(body["stop"], json::array());
    EXPECT_EQ(body["frequency_penalty"], 0.5);
    EXPECT_TRUE(body.contains("presence_penalty"));
    EXPECT_EQ(body["seed"], "7");
    EXPECT_EQ(body["response_format"], json::parse(R"({"type":"json_object"})"));
    EXPECT_EQ(body["stream"], true);
    // Asks the server to report usage within the stream; without it the stream may end with no
    // counts.
    EXPECT_EQ(body["stream_options"], json::parse(R"({"include_usage":true})"));

    // The response format is taken as a string alone; given as an object it is not sent.
    r.options = json::parse(R"({"responseFormat":{"type":"x"}})");
    EXPECT_FALSE(p->build_body(r, false).get().contains("response_format"));
    // Options that are a bare string instead of an object are ignored without an error.
    r.options = json("promptCaching");
    EXPECT_FALSE(p->build_body(r, false).get().contains("seed"));
}

TEST(OpenAiBody, MessagesAndTools) {
    auto p = provider("http://x");
    ChatRequest r;
    r.messages.push_back(RequestMessage::system("be brief"));
    // A message with several blocks becomes a list of parts. The image bytes are put into a data
    // URL, "abc" as YWJj, while an image given by address is passed through. The thinking block is
    // dropped.
    r.messages.push_back(RequestMessage::user({ContentBlock::text("see"), ContentBlock::image("abc", "image/png"),
                                               ContentBlock{ContentBlock::ImageUrl{"https://i/x.png"}},
                                               ContentBlock::thinking("dropped")}));
    // With tool calls and no text the content key is left out. The arguments stay a JSON text
    // inside a string here, so they are not parsed or reordered.
    r.messages.push_back(RequestMessage::assistant(
        {ContentBlock::tool_use("c1", "f", R"({"a":1})"), ContentBlock::tool_use("c2", "g", "{}")}));
    r.messages.push_back(RequestMessage::tool("c1", "42"));
    // An assistant message with no blocks at all still gets an empty content, unlike the one
    // above, which has tool calls to carry.
    r.messages.push_back(RequestMessage::assistant(std::vector<ContentBlock>{}));
    // The strict key is written for the tool that sets it and left out for the other. Both lack a
    // schema and get the plain object schema.
    ToolDefinition strict{.name = "f", .description = "does f", .strict = true};
    ToolDefinition loose{.name = "g", .description = ""};
    r.tools = {strict, loose};
    json body = p->build_body(r, false).get();
    EXPECT_EQ(body["messages"], json::parse(R"([
        {"content":"be brief","role":"system"},
        {"content":[{"text":"see","type":"text"},
                    {"image_url":{"url":"data:image/png;base64,YWJj"},"type":"image_url"},
                    {"image_url":{"url":"https://i/x.png"},"type":"image_url"}],"role":"user"},
        {"role":"assistant","tool_calls":[
            {"function":{"arguments":"{\"a\":1}","name":"f"},"id":"c1","type":"function"},
            {"function":{"arguments":"{}","name":"g"},"id":"c2","type":"function"}]},
        {"content":"42","role":"tool","tool_call_id":"c1"},
        {"content":"","role":"assistant"}])"));
    EXPECT_EQ(body["tools"], json::parse(R"([
        {"function":{"description":"does f","name":"f","parameters":{"type":"object"},"strict":true},"type":"function"},
        {"function":{"description":"","name":"g","parameters":{"type":"object"}},"type":"function"}])"));
}

TEST(OpenAiBody, PromptCachingMarksTheLastFourCandidates) {
    auto p = provider("http://x");
    ChatRequest r;
    // Messages m0 to m5 ask for a cache mark, two more than are granted. Counted from the end, m5,
    // m4, m3 and m2 get one, so m0 and m1 stay plain strings.
    for (int i = 0; i < 6; ++i) r.messages.push_back(RequestMessage::user("m" + std::to_string(i)).with_cache_control(CacheControl::Ephemeral));
    r.messages.push_back(RequestMessage::user("unmarked"));
    // The longer lifetime replaces the mark set in the loop and appears as a ttl of 1h.
    r.messages[5] = std::move(r.messages[5]).with_cache_control(CacheControl::OneHour);
    r.options = json::parse(R"({"promptCaching":true})");
    json msgs = p->build_body(r, false).get()["messages"];
    EXPECT_EQ(msgs[0]["content"], "m0");
    EXPECT_EQ(msgs[1]["content"], "m1");
    // The mark sits on a content part, so a marked message has its string turned into a list with
    // one part.
    EXPECT_EQ(msgs[2]["content"], json::parse(R"([{"cache_control":{"type":"ephemeral"},"text":"m2","type":"text"}])"));
    EXPECT_EQ(msgs[5]["content"][0]["cache_control"], json::parse(R"({"ttl":"1h","type":"ephemeral"})"));
    // The last message did not ask for a mark: it gets none and does not use up one of the four.
    EXPECT_EQ(msgs[6]["content"], "unmarked");

    // The switch has to be the boolean true. The text "true" leaves caching off, and m5 is a plain
    // string again.
    r.options = json::parse(R"({"promptCaching":"true"})");
    EXPECT_EQ(p->build_body(r, false).get()["messages"][5]["content"], "m5");
}

TEST(OpenAiReply, ParsedFromTheAnswer) {
    // The first choice alone is read. Its empty content makes no text block, so the two tool calls
    // are the whole content; the second lacks an id and arguments and gets "" and {}. Cached
    // tokens are taken out of the input count: 100 - 30 = 70.
    auto reply = openai::parse_reply(R"({"id":"r1","model":"m","choices":[
        {"message":{"content":"","tool_calls":[{"id":"a","function":{"name":"f","arguments":"{\"x\":1}"}},
                                               {"function":{"name":"g"}}]},"finish_reason":"tool_calls"},
        {"message":{"content":"ignored"}}],
        "usage":{"prompt_tokens":100,"completion_tokens":20,"total_tokens":120,"prompt_tokens_details":{"cached_tokens":30}}})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id, "r1");
    ASSERT_EQ(reply->content.size(), 2u);
    EXPECT_EQ(*reply->content[0].as<ToolUse>(), (ToolUse{"a", "f", R"({"x":1})"}));
    EXPECT_EQ(*reply->content[1].as<ToolUse>(), (ToolUse{"", "g", "{}"}));
    EXPECT_EQ(reply->finish_reason, FinishReason::ToolCalls);
    EXPECT_EQ(reply->usage, (ChatUsage{70, 20, 120, 30, 0}));

    struct Case {
        const char* answer;
        FinishReason finish;
        // Tells an answer without usage, which gives no value, from one whose usage is null, which
        // gives zeros.
        std::optional<ChatUsage> usage;
        std::size_t blocks;
    };
    // A reason that is unknown or missing becomes Other, and so does an answer with no choices or
    // of the wrong shape; none of these is an error. In the last case 30 cached tokens exceed the
    // 10 of the prompt, so the input count stops at 0 instead of going negative.
    const Case cases[] = {
        {R"({"choices":[{"message":{"content":null},"finish_reason":"stop"}]})", FinishReason::Stop, std::nullopt, 0},
        {R"({"choices":[{"finish_reason":"length"}],"usage":null})", FinishReason::Length, ChatUsage{}, 0},
        {R"({"choices":[{"message":{"content":"hi"},"finish_reason":"function_call"}]})", FinishReason::Other, std::nullopt, 1},
        {R"({"choices":[]})", FinishReason::Other, std::nullopt, 0},
        {R"([1,2])", FinishReason::Other, std::nullopt, 0},
        {R"({"choices":[{"finish_reason":"content_filter"}],"usage":{"prompt_tokens":10,"prompt_tokens_details":{"cached_tokens":30,"cache_write_tokens":2}}})",
         FinishReason::ContentFilter, ChatUsage{0, 0, 0, 30, 2}, 0},
    };
    for (const auto& c : cases) {
        auto r = openai::parse_reply(c.answer);
        ASSERT_TRUE(r) << c.answer;
        EXPECT_EQ(r->finish_reason, c.finish) << c.answer;
        EXPECT_EQ(r->usage, c.usage) << c.answer;
        EXPECT_EQ(r->content.size(), c.blocks) << c.answer;
    }

    auto bad = openai::parse_reply("<html>");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().text().starts_with("provider error: openai decode: ")) << bad.error().text();

    // A success status that carries an error object is a failure, not an empty answer.
    auto err = openai::parse_reply(R"({"error":{"message":"upstream down","type":"server_error"}})");
    ASSERT_FALSE(err);
    // The type of the error comes first and its message after it.
    EXPECT_EQ(err.error().text(), "provider error: openai: server_error: upstream down");
}

TEST(OpenAiReply, UsageCounts) {
    struct Case {
        const char* usage;
        ChatUsage want;
    };
    // Input is the prompt less its cached part, 100 - 80 = 20, and never below 0, as with 150
    // cached out of 100. The total is copied from total_tokens and not added up, so it is 0 where
    // that key is missing. A count written as 10.0 or below zero is read as 0, and 4294967301,
    // which is 2^32 + 5, as 5.
    const Case cases[] = {
        {R"({"prompt_tokens":100,"completion_tokens":20,"total_tokens":120,"prompt_tokens_details":{"cached_tokens":80}})", {20, 20, 120, 80, 0}},
        {R"({"prompt_tokens":100,"prompt_tokens_details":{"cached_tokens":150}})", {0, 0, 0, 150, 0}},
        {R"({"prompt_tokens":10.0,"completion_tokens":-5})", {}},
        {R"({"prompt_tokens":4294967301})", {5, 0, 0, 0, 0}},
        {R"(null)", {}},
        {R"({})", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(openai::usage_from_json(json::parse(c.usage)), c.want) << c.usage;
}

TEST(OpenAiStream, EventsToItems) {
    struct Case {
        const char* name;
        std::vector<std::string> datas;
        // One text per item. A usage is written as input, output, total, cache read and cache
        // write; "done" carries it when the stream reported one.
        std::vector<std::string> items;
    };
    // The error that on_end adds when events are still waiting for their [DONE]. It does not
    // follow an error event, since that has ended the stream already.
    const std::string cut = "error transport: sse read: the stream ended before the reply was complete";
    // Tool-call fragments are matched by index: the first one brings the id and the name, later
    // ones reuse them. An index that was never opened gives a delta with an empty id and no start.
    // The finish reason is kept from its chunk until [DONE], with stop as the default, and is
    // cleared afterwards, so a second [DONE] reports stop again. Event data that is no valid JSON
    // is skipped: half of a surrogate pair, a raw tab inside a string, or text after the document.
    // Of a repeated key the last value counts, so the first "old" is never seen.
    const std::vector<Case> cases = {
        {"an error inside the stream is the end, whatever follows it",
         {R"({"choices":[{"delta":{"content":"Hel"}}]})",
          R"({"error":{"message":"The server had an error","type":"server_error","code":"overloaded"}})",
          R"({"choices":[{"delta":{"content":"lo"}}]})", "[DONE]"},
         {"text Hel", "event-error The server had an error [overloaded]"}},
        {"an error given as a bare text",
         {R"({"error":"upstream went away"})", "[DONE]"},
         {"event-error upstream went away []"}},
        {"text then done without finish reason",
         {R"({"choices":[{"delta":{"content":"Hel"}}]})", R"({"choices":[{"delta":{"content":""}}]})", "[DONE]  \r"},
         {"text Hel", "text ", "done stop"}},
        {"first fragment keeps its arguments; later fragments follow the index",
         {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_1","function":{"name":"lookup","arguments":"{"}}]}}]})",
          R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"}"}}]}}]})",
          R"({"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"arguments":"x"}}]}}]})", "[DONE]"},
         {"start call_1 lookup", "delta call_1 {", "delta call_1 }", "delta  x", "done stop"}},
        {"parallel tool calls in one delta",
         {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"a","function":{"name":"f","arguments":""}},{"index":1,"id":"b","function":{"name":"g","arguments":"{}"}}]}}]})",
          R"({"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"arguments":" "}},{"index":0,"function":{"arguments":"1"}}]},"finish_reason":"tool_calls"}]})",
          "[DONE]"},
         {"start a f", "start b g", "delta b {}", "delta b  ", "delta a 1", "done tool_call"}},
        {"usage chunk and done carry the same counts",
         {R"({"choices":[{"delta":{"content":"x"},"finish_reason":"length"}]})",
          R"({"choices":[],"usage":{"prompt_tokens":5,"completion_tokens":2,"total_tokens":7}})", "[DONE]"},
         {"text x", "usage 5/2/7/0/0", "done length 5/2/7/0/0"}},
        {"usage that comes with the last choice is read too",
         {R"({"choices":[{"delta":{"content":"x"},"finish_reason":"stop"}],"usage":{"prompt_tokens":5,"completion_tokens":2,"total_tokens":7}})",
          "[DONE]"},
         {"text x", "usage 5/2/7/0/0", "done stop 5/2/7/0/0"}},
        {"no usage, or a null one on every chunk, books none",
         {R"({"choices":[{"delta":{"content":"x"}}],"usage":null})", R"({"choices":[],"usage":null})", "[DONE]"},
         {"text x", "done stop"}},
        {"junk is skipped", {"hello", R"({"choices":[{"delta":5}]})", R"({"choices":[{}]})", "[DONE]"}, {"done stop"}},
        {"a body without [DONE] is cut short", {R"({"choices":[{"delta":{"content":"x"}}]})"}, {"text x", cut}},
        {"events after [DONE] are read, and need their own end",
         {"[DONE]", R"({"choices":[{"delta":{"content":"y"}}]})"}, {"done stop", "text y", cut}},
        {"escapes in text, and a text piece with a finish reason",
         {R"({"choices":[{"delta":{"content":"a\"b\\ \u00e9\ud83d\ude00\n"},"finish_reason":"stop"}]})", "[DONE]"},
         {"text a\"b\\ \xC3\xA9\xF0\x9F\x98\x80\n", "done stop"}},
        {"documents JSON refuses are skipped",
         {R"({"choices":[{"delta":{"content":"\ud800"}}]})", "{\"choices\":[{\"delta\":{\"content\":\"a\tb\"}}]}",
          R"({"choices":[{"delta":{"content":"x"}}]} trailing)", "[DONE]"},
         {"done stop"}},
        {"a repeated key counts once, the last one",
         {R"({"choices":[{"delta":{"content":"old"},"delta":{"role":"assistant"}}]})",
          R"({"choices":[{"delta":{"content":"a","content":"b"}}]})", "[DONE]"},
         {"text b", "done stop"}},
        {"escaped member names take the general path",
         {R"({"choices":[{"delta":{"\u0063ontent":"c"}}]})", "[DONE]"}, {"text c", "done stop"}},
        {"each [DONE] starts afresh",
         {R"({"choices":[{"delta":{}, "finish_reason":"length"}]})", "[DONE]", "[DONE]"}, {"done length", "done stop"}},
    };
    for (const auto& c : cases) EXPECT_EQ(map_events(c.datas), c.items) << c.name;
}

TEST(OpenAiCall, OneShotAgainstTheServer) {
    ts::HttpServer server;
    server.enqueue(ts::Response::json(200, R"({"id":"x","choices":[{"message":{"content":"hi"},"finish_reason":"stop"}]})"));
    // Creating the call does no work yet. The pause gives a request sent too early time to show up
    // as a connection; wait() is what drives the exchange.
    auto call = provider(server.base_url())->chat(hello());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server.connections(), 0); // nothing sent before the call is driven
    auto reply = call.wait();
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(reply->text(), "hi");
    // The answer had no usage, so the reply has none either, not a set of zeros.
    EXPECT_FALSE(reply->usage);
    auto req = server.requests().at(0);
    EXPECT_EQ(req.method, "POST");
    // The base address has no path, so the provider adds the whole of it.
    EXPECT_EQ(req.target, "/v1/chat/completions");
    EXPECT_EQ(req.header("authorization"), "Bearer sk-1");
    EXPECT_EQ(req.header("content-type"), "application/json");
    EXPECT_EQ(halvane::test::body_of(req)["messages"][0]["content"], "hello");
}

TEST(OpenAiCall, FailuresBecomeErrors) {
    struct Case {
        ts::Response response;
        std::string text;
    };
    // The texts are compared as beginnings, because decoding and transport errors go on with
    // details from the layers below. For a failed status the body is repeated as it came, as in
    // the 403 case.
    std::vector<Case> cases;
    cases.push_back({ts::Response::json(403, R"({"error":"no"})"),
                     R"(authentication failed for provider openai: auth failed (403): {"error":"no"})"});
    cases.push_back({ts::Response::text(500, ""), "provider openai returned 500: "});
    cases.push_back({ts::Response::json(429, "{}"), "rate limited by provider openai (retry after: not known)"});
    cases.push_back({ts::Response::text(200, "not json"), "provider error: openai decode: "});
    // The connection ends in the middle of the body. This has to be reported as a failed read, not
    // as JSON that cannot be parsed.
    cases.push_back({ts::Response::json(200, R"({"choices":[)").cut_short(), "transport: openai body: "});
    for (auto& c : cases) {
        ts::HttpServer server;
        server.enqueue(std::move(c.response));
        auto r = provider(server.base_url())->chat(hello()).wait();
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().text().starts_with(c.text)) << r.error().text();
    }
}

TEST(OpenAiCall, CredentialsDecideTheHeader) {
    ts::HttpServer server;
    // A handler answers any number of requests, and {} is enough for a successful, empty reply.
    server.set_handler([](const ts::RecordedRequest&) { return ts::Response::json(200, "{}"); });
    ASSERT_TRUE(provider(server.base_url(), ProviderCredentials::none())->chat(hello()).wait());
    ASSERT_TRUE(provider(server.base_url(), ProviderCredentials::api_key(""))->chat(hello()).wait());
    auto reqs = server.requests();
    // No credentials means no header at all, while an empty key still sends one.
    EXPECT_FALSE(reqs[0].header("authorization"));
    EXPECT_EQ(reqs[1].header("authorization"), "Bearer"); // the server trims the blank, as HTTP does

    // Creating the provider succeeds with these credentials; the refusal comes with the call.
    auto p = provider(server.base_url(), aws());
    const std::string want =
        "authentication failed for provider openai: OpenAI provider requires ApiKey or None credentials";
    EXPECT_EQ(p->chat(hello()).wait().error().text(), want);
    // The stream reports the same error as chat does, as its one and only item.
    auto stream = p->chat_stream(hello());
    EXPECT_EQ(drain(stream), std::vector<std::string>{"error " + want});
    EXPECT_EQ(server.connections(), 2); // one per good provider; the refused one sent nothing
}

TEST(OpenAiCall, TransportFailureNamesTheProvider) {
    // Port 1 of the local machine is expected to have no listener, so the connection itself fails
    // and no HTTP status is involved.
    auto r = provider("http://127.0.0.1:1")->chat(hello()).wait();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("transport: openai: ")) << r.error().text();
}

TEST(OpenAiStreamCall, LazyStreamedAndClosedWhenDropped) {
    ts::HttpServer server;
    // The line that starts with a colon is a comment in the event-stream format and must not
    // produce an item.
    server.enqueue(ts::Response::sse({ts::sse_event(R"({"choices":[{"delta":{"content":"Hi"}}]})"),
                                      ": keep-alive\n\n", ts::sse_event("[DONE]")},
                                     5ms));
    auto p = provider(server.base_url());
    auto stream = p->chat_stream(hello());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server.connections(), 0); // nothing sent before the first poll
    EXPECT_EQ(drain(stream), (std::vector<std::string>{"text Hi", "done stop"}));
    auto body = halvane::test::body_of(server.requests().at(0));
    EXPECT_EQ(body["stream"], true);

    // A slow body dropped after its first event closes the connection at once.
    server.enqueue(ts::Response::sse({ts::sse_event(R"({"choices":[{"delta":{"content":"a"}}]})")})
                       .with_chunk(ts::sse_event("[DONE]"), 10s));
    {
        // The stream is destroyed at the end of this block with [DONE] still 10 s away. The wait
        // below allows 3 s, so it passes only if the client closes the connection without waiting
        // for the rest.
        auto slow = p->chat_stream(hello());
        auto first = slow.next();
        // Checks both that an item came and that it is an event, not an error.
        ASSERT_TRUE(first && *first);
    }
    EXPECT_TRUE(server.wait_for_closed(1, 3s));
}

TEST(OpenAiStreamCall, ErrorsEndTheStream) {
    ts::HttpServer server;
    auto p = provider(server.base_url());
    // A failed status is answered before any event is read, so the error is the only item of the
    // stream.
    server.enqueue(ts::Response::json(401, "bad key"));
    auto s1 = p->chat_stream(hello());
    EXPECT_EQ(drain(s1), std::vector<std::string>{"error authentication failed for provider openai: auth failed (401): bad key"});

    // Events that arrived whole before the cut are still handed out, and the error comes after
    // them.
    server.enqueue(ts::Response::sse({ts::sse_event(R"({"choices":[{"delta":{"content":"a"}}]})")}).cut_short());
    auto s2 = p->chat_stream(hello());
    auto items = drain(s2);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], "text a");
    EXPECT_TRUE(items[1].starts_with("error transport: sse read: ")) << items[1];

    // The two bytes of one character, C3 and A9, arrive in separate pieces. The check for UTF-8
    // must wait until they are joined, or this valid text would be refused. The byte FF can never
    // occur in UTF-8, so the second event ends the stream, after the first was delivered.
    server.enqueue(ts::Response::sse({"data: {\"choices\":[{\"delta\":{\"content\":\"\xC3", "\xA9\"}}]}\r\n\r\n",
                                      "data: \xFF\n\n"}));
    auto s3 = p->chat_stream(hello());
    EXPECT_EQ(drain(s3), (std::vector<std::string>{"text \xC3\xA9",
                                                   "error transport: sse read: stream did not contain valid UTF-8"}));
}
