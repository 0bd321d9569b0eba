/*
 * Tests the Bedrock provider from construction to signed requests, against HTTP servers on
 * loopback that stand in for the model service, STS and the sign-on portal. Helpers build
 * credentials, a provider aimed at a given endpoint, and event-stream frames; the tests queue
 * replies or install handlers, run a call, then compare both the result and the recorded requests.
 * Configuration passes through process environment variables held by an Env, so a test sets or
 * clears them before the step that reads them. Credential tests also point HOME at a temporary
 * directory, so that profile and cache files come from the test itself.
 */
#include "halvane/aws_config.hpp"
#include "halvane/bedrock.hpp"

#include "base/log.hpp"
#include "provider_fixture.hpp"
#include "testing/temp_dir.hpp"

#include <cstdlib>
#include <functional>

using namespace halvane;
using namespace std::chrono_literals;
using halvane::test::drain;
using halvane::test::Env;
using halvane::test::hello;
using nlohmann::json;
namespace ts = testing_support;

namespace {

// A recognisable value, so that an error text can be searched for it to show that the secret key
// did not leak into a message.
constexpr const char* kSecret = "wJmozWYclXBSV/O5GRELB/pBpVylEUGMCZJQ";

// With no arguments this gives a complete static key pair. Passing nullopt for one half or for
// both, with or without use_default, produces the incomplete forms that the construction and
// credential-chain tests need. The region is fixed at us-east-1, which the signing-scope check
// relies on, and the session token is left unset.
ProviderCredentials aws_keys(std::optional<std::string> key = "AKIDTEST", std::optional<std::string> secret = kSecret,
                             bool use_default = false) {
    ProviderCredentials c;
    c.value = ProviderCredentials::Aws{"us-east-1", std::move(key), std::move(secret), std::nullopt, use_default};
    return c;
}

// Sets the endpoint override on the caller's Env before creating the provider. The result of
// create is dereferenced without a check, so callers must pass credentials that create accepts.
// The model id contains a colon on purpose: it must appear as m%3A1 in request paths but as m:1 in
// replies.
std::shared_ptr<BedrockProvider> provider(Env& env, const std::string& endpoint,
                                          ProviderCredentials creds = aws_keys()) {
    env.set("AWS_ENDPOINT_URL_BEDROCK_RUNTIME", endpoint);
    ProviderConfig config("m:1", std::move(creds));
    // With retries on, a failed call could consume the queued response meant for the next call,
    // and the tests that expect one portal request per failure would depend on the retry policy.
    config.retry.max_retries = 0; // failed statuses are read at once here
    return *BedrockProvider::create(std::move(config));
}

// Encodes one ordinary service event as a binary frame. Exceptions need a different message type
// and header, so the failure test calls the encoder directly for those.
std::string event(const std::string& type, const std::string& payload) {
    return aws::encode_event({{":message-type", "event"}, {":event-type", type}, {":content-type", "application/json"}},
                             payload);
}

// Sends each frame as its own HTTP chunk. A frame cut short can therefore be followed by a proper
// end of the body, which separates a broken event stream from a broken connection.
ts::Response event_stream(std::vector<std::string> frames) {
    ts::Response r;
    r.headers.emplace_back("content-type", "application/vnd.amazon.eventstream");
    r.framing = ts::Response::Framing::Chunked;
    for (auto& f : frames) r.chunks.push_back({std::move(f), {}});
    return r;
}

} // namespace

// Checks which credentials are accepted before anything is sent. An API key is the wrong kind, and
// an access key without its secret is refused unless the default chain is enabled.
TEST(BedrockProvider, Construction) {
    auto key = BedrockProvider::create(ProviderConfig("m", ProviderCredentials::api_key("k")));
    EXPECT_EQ(key.error().text(), "invalid input: Bedrock provider requires ProviderCredentials::Aws");
    auto half = BedrockProvider::create(ProviderConfig("m", aws_keys("AK", std::nullopt)));
    EXPECT_EQ(half.error().text(), "invalid input: Bedrock static credentials need both access_key and secret_key "
                                   "(or set use_default_provider: true)");
    // The same half pair that was just refused is accepted here, because the third argument turns
    // the default provider on.
    auto chain = BedrockProvider::create(ProviderConfig("m", aws_keys("AK", std::nullopt, true)));
    ASSERT_TRUE(chain);
    EXPECT_EQ((*chain)->name(), "bedrock");
    // The capabilities are compared as numbers and in order, so renumbering the enumerators or
    // reordering the list fails this check.
    EXPECT_EQ(std::vector<std::uint8_t>((*chain)->capabilities().begin(), (*chain)->capabilities().end()),
              (std::vector<std::uint8_t>{0, 1, 2, 5}));
    // Both override variables must be absent, or a value from the surrounding environment could
    // replace the regional address that is built from eu-west-3.
    Env env;
    env.unset("AWS_ENDPOINT_URL_BEDROCK_RUNTIME");
    env.unset("AWS_ENDPOINT_URL");
    EXPECT_EQ(aws::bedrock_runtime_endpoint("eu-west-3"), "https://bedrock-runtime.eu-west-3.amazonaws.com");
}

// Builds the request body without a server and compares it as JSON. The conversation is arranged
// so that dropping blocks, merging neighbouring roles and wrapping odd tool arguments all show up
// in one expected value.
TEST(BedrockRequest, MessagesMergeAndBlocks) {
    int warnings = 0;
    // Counts only warnings with this exact target and text, so unrelated log lines cannot disturb
    // the total.
    int listener = base::log::add_listener([&](base::log::Level level, std::string_view target, std::string_view msg) {
        if (level == base::log::Level::Warn && target == "halvane_providers::bedrock" &&
            msg == "tool-call arguments are not a JSON object; wrapping for Bedrock")
            ++warnings;
    });
    ChatRequest r;
    // The cache control does not become a field of the text block; it becomes a separate
    // cachePoint entry after it. The one-hour setting still yields the type default.
    r.messages.push_back(RequestMessage::system("sys").with_cache_control(CacheControl::OneHour));
    // The image data is base64-encoded on the way out, so abc becomes YWJj. The type image/jpg
    // maps to jpeg and image/webp to webp, while the upper-case IMAGE/JPEG is not matched and
    // falls back to png. The thinking block in a user message is left out.
    r.messages.push_back(RequestMessage::user({ContentBlock::text("look"), ContentBlock::image("abc", "image/jpg"),
                                               ContentBlock::image("x", "image/webp"), ContentBlock::image("y", "IMAGE/JPEG"),
                                               ContentBlock::thinking("dropped")}));
    // Once its thinking is dropped this message has no content, so it disappears altogether. The
    // user messages on either side then become neighbours and merge, which is why the text again
    // ends up in the first user entry.
    r.messages.push_back(RequestMessage::assistant({ContentBlock::thinking("only thinking")}));
    r.messages.push_back(RequestMessage::user("again"));
    // Four argument forms: blank text becomes an empty object, valid JSON that is not an object
    // and text that is not JSON are both wrapped under _raw_arguments, and a real object passes
    // through. Only the two wrapped ones warn, hence the expected count of 2.
    r.messages.push_back(RequestMessage::assistant({ContentBlock::tool_use("t1", "f", "  "), ContentBlock::tool_use("t2", "g", "[1]"),
                                                    ContentBlock::tool_use("t3", "h", "not json"),
                                                    ContentBlock::tool_use("t4", "i", R"({"a":1})")}));
    // Tool results travel in the user role, so these two and the following user text collapse into
    // a single entry. The true flag on the second one turns its status into error, and its empty
    // text is still sent.
    r.messages.push_back(RequestMessage::tool("t1", "one"));
    r.messages.push_back(RequestMessage::tool("t2", "", true));
    r.messages.push_back(RequestMessage::user("after"));
    // An empty stop list must be omitted from the body rather than sent as an empty array.
    r.stop = std::vector<std::string>{};
    r.temperature = 0.7;
    r.options = json::parse(R"({"additionalModelRequestFields":{"top_k":5}})");
    // The request sets no token limit of its own, so the 4096 passed here is what appears as
    // maxTokens.
    auto input = bedrock::build_input(4096, r);
    // The listener refers to a local counter, so it is removed before the first ASSERT, which
    // could return early and leave it registered with a dangling reference.
    base::log::remove_listener(listener);
    ASSERT_TRUE(input);
    json body = input->get();
    EXPECT_EQ(body["system"], json::parse(R"([{"text":"sys"},{"cachePoint":{"type":"default"}}])"));
    EXPECT_EQ(body["messages"], json::parse(R"([
        {"role":"user","content":[{"text":"look"},
            {"image":{"format":"jpeg","source":{"bytes":"YWJj"}}},
            {"image":{"format":"webp","source":{"bytes":"eA=="}}},
            {"image":{"format":"png","source":{"bytes":"eQ=="}}},
            {"text":"again"}]},
        {"role":"assistant","content":[
            {"toolUse":{"input":{},"name":"f","toolUseId":"t1"}},
            {"toolUse":{"input":{"_raw_arguments":"[1]"},"name":"g","toolUseId":"t2"}},
            {"toolUse":{"input":{"_raw_arguments":"not json"},"name":"h","toolUseId":"t3"}},
            {"toolUse":{"input":{"a":1},"name":"i","toolUseId":"t4"}}]},
        {"role":"user","content":[
            {"toolResult":{"content":[{"text":"one"}],"status":"success","toolUseId":"t1"}},
            {"toolResult":{"content":[{"text":""}],"status":"error","toolUseId":"t2"}},
            {"text":"after"}]}])"));
    EXPECT_EQ(warnings, 2);
    EXPECT_EQ(body["inferenceConfig"]["maxTokens"], 4096);
    EXPECT_FALSE(body["inferenceConfig"].contains("stopSequences"));
    // The temperature passes through a float, so the JSON holds 0.7f widened to double, which is
    // not equal to the double 0.7. Comparing with 0.7 directly would fail.
    EXPECT_EQ(body["inferenceConfig"]["temperature"].get<double>(), static_cast<double>(0.7f));
    EXPECT_EQ(body["additionalModelRequestFields"], json::parse(R"({"top_k":5})"));
    EXPECT_FALSE(body.contains("toolConfig"));

    ChatRequest plain = hello();
    // A tool without a schema gets the minimal object schema, an empty description is still sent,
    // and the strict flag has no counterpart in the output.
    plain.tools = {ToolDefinition{.name = "f", .description = "", .strict = true}};
    // The extra fields are copied only when they form an object; the number 5 is dropped without
    // failing the build.
    plain.options = json::parse(R"({"additionalModelRequestFields":5})");
    body = bedrock::build_input(10, plain)->get();
    EXPECT_FALSE(body.contains("system"));
    EXPECT_FALSE(body.contains("additionalModelRequestFields"));
    EXPECT_EQ(body["toolConfig"], json::parse(R"({"tools":[{"toolSpec":{"description":"","inputSchema":{"json":{"type":"object"}},"name":"f"}}]})"));
}

// Runs one call over HTTP and checks both directions: how the reply is decoded, and how the
// request was addressed and signed.
TEST(BedrockConverse, ReplyOverTheWire) {
    ts::HttpServer server;
    // Of the five content blocks three survive: the readable reasoning, the text and the tool use.
    // Redacted reasoning and the image block are skipped without failing the reply.
    server.enqueue(ts::Response::json(200, R"({"output":{"message":{"role":"assistant","content":[
        {"reasoningContent":{"reasoningText":{"text":"hmm","signature":"s"}}},
        {"reasoningContent":{"redactedContent":"eA=="}},
        {"text":"Hi"},{"toolUse":{"toolUseId":"t1","name":"f","input":{"b":1,"a":2}}},{"image":{}}]}},
        "stopReason":"tool_use","usage":{"inputTokens":-3,"outputTokens":5,"totalTokens":9}})"));
    Env env;
    auto p = provider(env, server.base_url());
    auto call = p->chat(hello());
    auto reply = call.wait();
    ASSERT_TRUE(reply) << reply.error().text();
    ASSERT_EQ(reply->content.size(), 3u);
    EXPECT_EQ(reply->content[0].as<ContentBlock::Thinking>()->text, "hmm");
    EXPECT_EQ(reply->content[1].as<ContentBlock::Text>()->text, "Hi");
    // The tool input arrives as an object and is turned back into text with its keys sorted, so b
    // before a on the wire becomes a before b here.
    EXPECT_EQ(*reply->content[2].as<ToolUse>(), (ToolUse{"t1", "f", R"({"a":2,"b":1})"}));
    EXPECT_EQ(reply->finish_reason, FinishReason::ToolCalls);
    // The negative input count is clamped to 0, while the total of 9 is kept as reported and not
    // recomputed from 0 and 5.
    EXPECT_EQ(reply->usage, (ChatUsage{0, 5, 9, 0, 0}));
    // The response body names no model and carries no id, so the reply takes the configured model
    // name and an id of 36 characters, the length of a UUID in text form.
    EXPECT_EQ(reply->model, "m:1");
    EXPECT_EQ(reply->id.size(), 36u);

    auto req = server.requests().at(0);
    EXPECT_EQ(req.target, "/model/m%3A1/converse");
    auto auth = req.header("authorization").value_or("");
    EXPECT_TRUE(auth.starts_with("AWS4-HMAC-SHA256 Credential=AKIDTEST/")) << auth;
    // The region comes from the credentials and the service part of the scope is bedrock. A
    // signature for another scope would be rejected by the real service.
    EXPECT_NE(auth.find("/us-east-1/bedrock/aws4_request"), std::string::npos);
    EXPECT_TRUE(req.header("x-amz-date"));
    EXPECT_EQ(halvane::test::body_of(req)["messages"][0]["content"][0]["text"], "hello");
}

TEST(BedrockConverse, StopReasons) {
    struct Case {
        const char* reason;
        FinishReason want;
    };
    // The last entry is a reason the mapping has never heard of: it must give Other instead of an
    // error, so that a new value from the service does not break a finished reply.
    const Case cases[] = {{"end_turn", FinishReason::Stop},         {"stop_sequence", FinishReason::Stop},
                          {"max_tokens", FinishReason::Length},     {"tool_use", FinishReason::ToolCalls},
                          {"content_filtered", FinishReason::ContentFilter},
                          {"guardrail_intervened", FinishReason::ContentFilter},
                          {"malformed_tool_use", FinishReason::Other},
                          {"model_context_window_exceeded", FinishReason::Other}, {"brand_new", FinishReason::Other}};
    for (const auto& c : cases) EXPECT_EQ(bedrock::finish_from(c.reason), c.want) << c.reason;
}

// Sends each service error through the one-shot and the streaming path. The two texts are listed
// separately because the paths classify some errors differently.
TEST(BedrockConverse, ServiceErrors) {
    struct Case {
        int status;
        const char* type;
        const char* body;
        std::string one_shot;
        std::string streamed;
    };
    // The error type comes from the header, cut at the colon in the 403 case, or from __type in
    // the body, cut after the hash in the 500 case. Messages are read under either message or
    // Message. The one-shot path turns the 404 into model not found and reports the 424 as a 503,
    // while the streaming path gives the plain provider error for both.
    const std::vector<Case> cases = {
        {403, "AccessDeniedException:http://internal", R"({"message":"no"})",
         "authentication failed for provider bedrock: access denied: no",
         "authentication failed for provider bedrock: access denied: no"},
        {429, "ThrottlingException", R"({"message":"slow"})", "rate limited by provider bedrock (retry after: not known)",
         "rate limited by provider bedrock (retry after: not known)"},
        {400, "ValidationException", R"({"message":"bad field"})", "provider bedrock returned 400: validation: bad field",
         "provider bedrock returned 400: validation: bad field"},
        {404, "ResourceNotFoundException", "{}", "model not found: unknown model for provider bedrock",
         "provider error: bedrock: ResourceNotFoundException"},
        {424, "ModelNotReadyException", R"({"Message":"warming"})", "provider bedrock returned 503: model not ready: warming",
         "provider error: bedrock: ModelNotReadyException: warming"},
        {500, "", R"({"__type":"com.amazon#InternalServerException","message":"oops"})",
         "provider error: bedrock: InternalServerException: oops", "provider error: bedrock: InternalServerException: oops"},
        {418, "TeapotException", "{}", "provider error: bedrock: unhandled error (TeapotException)",
         "provider error: bedrock: unhandled error (TeapotException)"},
    };
    Env env;
    for (const auto& c : cases) {
        ts::HttpServer server;
        // Two identical responses are queued because the case makes two calls, first chat and then
        // chat_stream, and each uses up one.
        for (int i = 0; i < 2; ++i) {
            auto r = ts::Response::json(c.status, c.body);
            // An empty type means that no header is sent at all, which forces the type to be read
            // from the body.
            if (*c.type != '\0') r.with_header("x-amzn-ErrorType", c.type);
            server.enqueue(std::move(r));
        }
        auto p = provider(env, server.base_url());
        auto one = p->chat(hello()).wait();
        ASSERT_FALSE(one);
        EXPECT_EQ(one.error().text(), c.one_shot);
        auto s = p->chat_stream(hello());
        EXPECT_EQ(drain(s), std::vector<std::string>{"error " + c.streamed});
        EXPECT_EQ(one.error().text().find(kSecret), std::string::npos);
    }

    // Nothing is expected to listen on port 1, so the connection is refused and the error must be
    // a transport error and not one attributed to the service.
    auto closed = provider(env, "http://127.0.0.1:1");
    EXPECT_EQ(closed->chat(hello()).wait().error().text(), "transport: bedrock: dispatch failure");
    auto s = closed->chat_stream(hello());
    EXPECT_EQ(drain(s), std::vector<std::string>{"error transport: bedrock: dispatch failure"});
}

// Follows a full event stream to the items a caller sees, and to the complete reply carried by the
// final Done event.
TEST(BedrockConverseStream, EventsToItems) {
    ts::HttpServer server;
    // Some events must yield no item: the message start, the reasoning delta in block 0, and the
    // stray tool input in block 3, which was never opened as a tool. Block 1 gets its arguments in
    // two pieces, and block 2 gets none.
    server.enqueue(event_stream({
        event("messageStart", R"({"role":"assistant"})"),
        event("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":"Hel"}})"),
        event("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"reasoningContent":{"text":"x"}}})"),
        event("contentBlockStart", R"({"contentBlockIndex":1,"start":{"toolUse":{"toolUseId":"t1","name":"read_file"}}})"),
        event("contentBlockDelta", R"({"contentBlockIndex":1,"delta":{"toolUse":{"input":"{\"path\":"}}})"),
        event("contentBlockDelta", R"({"contentBlockIndex":1,"delta":{"toolUse":{"input":"\"a\"}"}}})"),
        event("contentBlockStop", R"({"contentBlockIndex":1})"),
        event("contentBlockStart", R"({"contentBlockIndex":2,"start":{"toolUse":{"toolUseId":"t2","name":"ls"}}})"),
        event("contentBlockStop", R"({"contentBlockIndex":2})"),
        event("contentBlockDelta", R"({"contentBlockIndex":3,"delta":{"text":"lo"}})"),
        event("contentBlockDelta", R"({"contentBlockIndex":3,"delta":{"toolUse":{"input":"stray"}}})"),
        event("messageStop", R"({"stopReason":"tool_use"})"),
        event("metadata", R"({"usage":{"inputTokens":12,"outputTokens":5,"totalTokens":17},"metrics":{"latencyMs":3}})"),
    }));
    Env env;
    auto p = provider(env, server.base_url());
    auto stream = p->chat_stream(hello());
    // Creating the stream must not send anything; the request goes out when the stream is first
    // read. The pause gives an eager implementation time to connect, so that the zero below means
    // something.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(server.connections(), 0);
    std::optional<ChatReply> done;
    std::vector<std::string> items;
    // The outer optional ends the loop when the stream is finished. The inner value may hold an
    // error, so it is tested before the event inside is looked at.
    while (auto item = stream.next()) {
        items.push_back(halvane::test::describe(*item));
        if (*item) {
            if (auto* d = (*item)->as<StreamEvent::Done>()) done = d->reply;
        }
    }
    // The stop event arrives before the metadata, yet usage is listed before done: the end is held
    // back until the token counts are in.
    EXPECT_EQ(items, (std::vector<std::string>{"text Hel", "start t1 read_file", "delta t1 {\"path\":", "delta t1 \"a\"}",
                                               "end t1", "start t2 ls", "end t2", "text lo", "usage 12/5/17/0/0",
                                               "done tool_call 12/5/17/0/0"}));
    ASSERT_TRUE(done);
    // Text from blocks 0 and 3 is joined into a single Hello placed first, although two tool
    // blocks lay between the pieces. The tools follow in the order they were opened.
    ASSERT_EQ(done->content.size(), 3u);
    EXPECT_EQ(done->content[0].as<ContentBlock::Text>()->text, "Hello");
    EXPECT_EQ(*done->content[1].as<ToolUse>(), (ToolUse{"t1", "read_file", R"({"path":"a"})"}));
    // A tool that received no input gets an empty object, so its arguments are still valid JSON.
    EXPECT_EQ(*done->content[2].as<ToolUse>(), (ToolUse{"t2", "ls", "{}"}));
    EXPECT_EQ(done->model, "m:1");
    auto req = server.requests().at(0);
    EXPECT_EQ(req.target, "/model/m%3A1/converse-stream");
    EXPECT_EQ(req.header("accept"), "application/vnd.amazon.eventstream");
}

// Each case delivers one good text delta first, then ends in a different way. The text must still
// reach the caller before the failure or the end is reported.
TEST(BedrockConverseStream, FailuresWhileReceiving) {
    std::string text = event("contentBlockDelta", R"({"delta":{"text":"a"}})");
    // An exception is marked by its message type inside a stream whose HTTP status was already a
    // success, so the status cannot reveal it.
    std::string throttled = aws::encode_event(
        {{":message-type", "exception"}, {":exception-type", "throttlingException"}}, R"({"message":"slow"})");
    std::string corrupt = event("contentBlockDelta", R"({"delta":{"text":"b"}})");
    // A frame ends with its checksum, so changing the last byte leaves the lengths and payload
    // intact and only the check fails. XOR with a nonzero value guarantees that the byte differs.
    corrupt[corrupt.size() - 1] ^= 0x5a;
    struct Case {
        const char* name;
        ts::Response response;
        std::vector<std::string> items;
    };
    std::vector<Case> cases;
    // The text frame after the exception must not show up: the stream ends at the error.
    cases.push_back({"exception event", event_stream({text, throttled, text}), {"text a", "event-error service error []"}});
    cases.push_back({"bad checksum", event_stream({text, corrupt}), {"text a", "event-error response error []"}});
    // Nine bytes are fewer than the 12-byte prelude that opens a frame, so not even the header can
    // be decoded when the body ends.
    cases.push_back({"cut inside a frame", event_stream({text, text.substr(0, 9)}), {"text a", "event-error response error []"}});
    // Closed cleanly between frames, but the answer never said it was whole.
    cases.push_back({"no stop, no metadata", event_stream({text}), {"text a", "event-error the answer ended early []"}});
    // A stop event is enough to call the answer complete. Without a reason it counts as stop, and
    // without metadata there is no usage item.
    cases.push_back({"stop without metadata", event_stream({text, event("messageStop", "{}")}), {"text a", "done stop"}});
    Env env;
    for (auto& c : cases) {
        ts::HttpServer server;
        server.enqueue(std::move(c.response));
        auto p = provider(env, server.base_url());
        auto s = p->chat_stream(hello());
        EXPECT_EQ(drain(s), c.items) << c.name;
    }
}

// Walks the lookup order step by step, each step adding a source that must win over the previous
// one: no source, the credentials file, the config file for a named profile, then the environment.
TEST(BedrockCredentials, ChainFromEnvironmentAndProfiles) {
    Env env;
    for (const char* v : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE",
                          "AWS_SHARED_CREDENTIALS_FILE", "AWS_CONFIG_FILE"})
        env.unset(v);
    ts::TempDir home("aws-home");
    env.set("HOME", home.path().string());

    // The home directory is still empty here, so the lookup fails, and the error names the profile
    // it tried when AWS_PROFILE is unset.
    auto none = aws::default_credentials();
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().find("profile `default`"), std::string::npos) << none.error();

    // The work section holds an access key without a secret. It must be passed over as a whole and
    // not combined with the secret from the config file, which is why the config uses a different
    // key id.
    home.write(".aws/credentials", "[default]\naws_access_key_id = AKIDFILE\naws_secret_access_key = " +
                                       std::string(kSecret) + "\n\n[work]\naws_access_key_id=AKIDWORK\n");
    home.write(".aws/config", "[profile work]\naws_access_key_id = AKIDCONF\naws_secret_access_key = s2\n"
                              "aws_session_token = tok\n");
    EXPECT_EQ(aws::default_credentials()->access_key_id, "AKIDFILE");
    env.set("AWS_PROFILE", "work"); // incomplete in credentials, complete in config
    auto work = aws::default_credentials();
    ASSERT_TRUE(work);
    EXPECT_EQ(work->access_key_id, "AKIDCONF");
    EXPECT_EQ(work->session_token, "tok");
    // AWS_PROFILE still names work at this point, so finding AKIDENV shows that keys in the
    // environment come before the profile files.
    env.set("AWS_ACCESS_KEY_ID", "AKIDENV");
    env.set("AWS_SECRET_ACCESS_KEY", "s3");
    EXPECT_EQ(aws::default_credentials()->access_key_id, "AKIDENV");

    // The chain signs real calls; without any credentials the call says why.
    env.unset("AWS_ACCESS_KEY_ID");
    // The secret key variable is still set, but without the access key it does not count. The
    // lookup moves on to a profile that neither file defines, and so it ends with no credentials.
    env.set("AWS_PROFILE", "missing");
    ts::HttpServer server;
    auto p = provider(env, server.base_url(), aws_keys(std::nullopt, std::nullopt, true));
    auto r = p->chat(hello()).wait();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("transport: bedrock: failed to construct request: no AWS credentials"))
        << r.error().text();
    // The failure comes while the request is being built, before any connection to the service is
    // opened.
    EXPECT_EQ(server.connections(), 0);
}

// Exchanges a token file for role credentials at a local STS, signs two calls with the result,
// then checks the message when STS refuses.
TEST(BedrockCredentials, WebIdentityThroughStsOnLoopback) {
    Env env;
    for (const char* v : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE",
                          "AWS_SHARED_CREDENTIALS_FILE", "AWS_CONFIG_FILE", "AWS_ROLE_SESSION_NAME"})
        env.unset(v);
    ts::TempDir home("aws-home");
    env.set("HOME", home.path().string());
    // The token ends in a newline and contains a plus sign. The expected form body shows the
    // newline trimmed and the plus sent as %2B; a bare plus would be decoded as a space.
    env.set("AWS_WEB_IDENTITY_TOKEN_FILE", home.write("token", "eyJ.web+token\n").string());
    env.set("AWS_ROLE_ARN", "arn:aws:iam::123456789012:role/bedrock");

    ts::HttpServer sts;
    sts.set_handler([](const ts::RecordedRequest&) {
        return ts::Response::text(200, R"(<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult><Credentials>
            <AccessKeyId>ASIASTS</AccessKeyId><SecretAccessKey>stssecret</SecretAccessKey>
            <SessionToken>ststoken</SessionToken><Expiration>2030-01-01T00:00:00Z</Expiration>
            </Credentials></AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>)",
                                  "text/xml");
    });
    env.set("AWS_ENDPOINT_URL_STS", sts.base_url());
    ts::HttpServer bedrock;
    bedrock.set_handler([](const ts::RecordedRequest&) {
        return ts::Response::json(200, R"({"output":{"message":{"content":[{"text":"ok"}]}},"stopReason":"end_turn"})");
    });
    auto p = provider(env, bedrock.base_url(), aws_keys(std::nullopt, std::nullopt, true));
    ASSERT_TRUE(p->chat(hello()).wait());
    ASSERT_TRUE(p->chat(hello()).wait());

    auto sts_requests = sts.requests();
    ASSERT_EQ(sts_requests.size(), 1u); // the assumed role is kept for later calls
    // The body is compared in full, including parameter order. The session name is the built-in
    // default, which applies because AWS_ROLE_SESSION_NAME was cleared above.
    EXPECT_EQ(sts_requests[0].body, "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleArn=arn%3Aaws%3Aiam%3A%3A"
                                    "123456789012%3Arole%2Fbedrock&RoleSessionName=tallowin-bedrock&WebIdentityToken="
                                    "eyJ.web%2Btoken");
    // The second request is inspected because it was signed with the kept credentials. The session
    // token has to accompany it, since temporary keys are not accepted without one.
    auto req = bedrock.requests().at(1);
    EXPECT_TRUE(req.header("authorization").value_or("").starts_with("AWS4-HMAC-SHA256 Credential=ASIASTS/"));
    EXPECT_EQ(req.header("x-amz-security-token"), "ststoken");

    // STS refusing the token is said plainly, without any secret.
    ts::HttpServer refusing;
    refusing.set_handler([](const ts::RecordedRequest&) {
        return ts::Response::text(403, "<ErrorResponse><Error><Message>Token expired</Message></Error></ErrorResponse>");
    });
    env.set("AWS_ENDPOINT_URL_STS", refusing.base_url());
    // A new provider is needed: the first one already holds role credentials and would have no
    // reason to ask STS again.
    auto fresh = provider(env, bedrock.base_url(), aws_keys(std::nullopt, std::nullopt, true));
    auto r = fresh->chat(hello()).wait();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "transport: bedrock: failed to construct request: STS gave no credentials for the web "
                                "identity: Token expired (status 403)");
}

// Covers details of the profile file syntax. Each case writes both files, one of them empty, and
// states the access key and session token that should be found.
TEST(BedrockCredentials, FilesReadAsTheSdksReadThem) {
    Env env;
    for (const char* v : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE",
                          "AWS_SHARED_CREDENTIALS_FILE", "AWS_CONFIG_FILE"})
        env.unset(v);
    struct Case {
        const char* name;
        std::string credentials, config;
        std::optional<std::string> key, token; // nullopt: no credentials found
    };
    // Key names ignore case, and the config file accepts the default section with or without the
    // profile prefix. The indented aws_session_token belongs to s3, so no token may be reported.
    // An empty secret makes the pair incomplete, whereas an empty token merely leaves the token
    // unset.
    const std::vector<Case> cases = {
        {"upper-case key names", "[default]\nAWS_ACCESS_KEY_ID = AKIDUP\nAws_Secret_Access_Key = s\n", "", "AKIDUP",
         std::nullopt},
        {"[profile default] in the config file", "", "[profile default]\naws_access_key_id = AKIDPD\n"
                                                      "aws_secret_access_key = s\n", "AKIDPD", std::nullopt},
        {"an indented line belongs to the key above it", "",
         "[default]\naws_access_key_id = AKIDIND\naws_secret_access_key = s\ns3 =\n  aws_session_token = nested\n",
         "AKIDIND", std::nullopt},
        {"an empty value is no value", "[default]\naws_access_key_id = AKIDE\naws_secret_access_key =\n", "",
         std::nullopt, std::nullopt},
        {"an empty token is no token", "[default]\naws_access_key_id = AKIDT\naws_secret_access_key = s\n"
                                       "aws_session_token =\n", "", "AKIDT", std::nullopt},
    };
    for (const auto& c : cases) {
        // A fresh directory per case keeps the files of one case from being found by the next.
        ts::TempDir home("aws-files");
        env.set("HOME", home.path().string());
        home.write(".aws/credentials", c.credentials);
        home.write(".aws/config", c.config);
        auto found = aws::default_credentials();
        if (!c.key) {
            EXPECT_FALSE(found) << c.name;
            continue;
        }
        ASSERT_TRUE(found) << c.name << ": " << found.error();
        EXPECT_EQ(found->access_key_id, *c.key) << c.name;
        // Both sides are optional, so this also proves that a token is absent where the case
        // expects none, which an empty string would not satisfy.
        EXPECT_EQ(found->session_token, c.token) << c.name;
    }
}

// Shows that the credential exchange runs inside the call: polling starts it without blocking, and
// dropping the call closes its connection.
TEST(BedrockCredentials, FetchingThemIsPartOfTheCallAndEndsWithIt) {
    Env env;
    for (const char* v : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE",
                          "AWS_SHARED_CREDENTIALS_FILE", "AWS_CONFIG_FILE", "AWS_ENDPOINT_URL"})
        env.unset(v);
    ts::TempDir home("aws-slow-sts");
    env.set("HOME", home.path().string());
    env.set("AWS_WEB_IDENTITY_TOKEN_FILE", home.write("token", "eyJ.token").string());
    env.set("AWS_ROLE_ARN", "arn:aws:iam::123456789012:role/bedrock");
    // An STS that takes the request and never answers.
    ts::HttpServer sts;
    sts.set_handler([](const ts::RecordedRequest&) {
        ts::Response r = ts::Response::text(200, "<never/>");
        // The delay is far longer than the 30-second waits below, so a connection that closes
        // within them was closed by the client and not by a finished reply.
        r.head_delay = std::chrono::minutes(10);
        return r;
    });
    env.set("AWS_ENDPOINT_URL_STS", sts.base_url());
    ts::HttpServer bedrock;
    auto p = provider(env, bedrock.base_url(), aws_keys(std::nullopt, std::nullopt, true));

    // The wake callbacks may run on another thread, hence the atomic. It is declared before the
    // call and the stream so that it outlives both.
    std::atomic<int> wakes{0};
    auto call = p->chat(hello());
    EXPECT_FALSE(call.poll([&] { ++wakes; })); // does not wait for STS on the caller's thread
    // The first poll alone must get the request to STS; nothing polls the call again while this
    // waits.
    ASSERT_TRUE(sts.wait_for_requests(1, 30s));
    auto stream = p->chat_stream(hello());
    EXPECT_EQ(stream.poll_next([&] { ++wakes; }).state, EventStream::Poll::State::Pending);
    // The count reaches two because the stream starts an exchange of its own while the first is
    // still unanswered, so there are two connections to close later.
    ASSERT_TRUE(sts.wait_for_requests(2, 30s));

    // Letting the call go (its deadline passed) abandons the credential exchange.
    { auto dropped = std::move(call); }
    { auto dropped = std::move(stream); }
    // Waits for both connections to close, since closing happens some time after the objects are
    // destroyed. Without cancellation they would stay open for the ten-minute delay and this would
    // time out.
    EXPECT_TRUE(sts.wait_for_closed(2, 30s));
    EXPECT_TRUE(bedrock.requests().empty());
}

namespace {

// A temporary HOME with an AWS config, and the variables that would steer
// the chain elsewhere cleared.
struct SsoHome {
    Env env;
    ts::TempDir home{"aws-sso"};
    SsoHome() {
        // The web identity variables are cleared as well as the key variables, because otherwise
        // the chain could settle on STS or static keys and never reach the sign-on profile.
        for (const char* v : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE",
                              "AWS_SHARED_CREDENTIALS_FILE", "AWS_CONFIG_FILE", "AWS_WEB_IDENTITY_TOKEN_FILE",
                              "AWS_ROLE_ARN", "AWS_ENDPOINT_URL", "AWS_ENDPOINT_URL_SSO"})
            env.unset(v);
        env.set("HOME", home.path().string());
        // Two ways to configure sign-on: legacy keeps the start URL and region in the profile
        // itself, while modern names a session whose own section holds them. The space in the
        // first role name is there to test escaping in the portal request.
        home.write(".aws/config", "[profile legacy]\nsso_start_url = https://corp.awsapps.com/start\n"
                                  "sso_region = eu-west-1\nsso_account_id = 111122223333\nsso_role_name = Bedrock User\n"
                                  "\n[profile modern]\nsso_session = corp\nsso_account_id = 444455556666\n"
                                  "sso_role_name = BedrockUser\n\n[sso-session corp]\n"
                                  "sso_start_url = https://corp.awsapps.com/start\nsso_region = eu-west-1\n"
                                  "sso_registration_scopes = sso:account:access\n");
    }
    // The CLI's cache file: SHA-1 of the start URL (older form) or of the session name.
    static constexpr const char* kLegacyCache = ".aws/sso/cache/a51746d4aa793ae07b25e90c3a5db96fc7832bd7.json";
    static constexpr const char* kSessionCache = ".aws/sso/cache/ee0bfd2552fbd840c02cc48b6e823320543c450f.json";
    // Writes a cached login with the given expiry text unchanged, so a test can try different time
    // formats. The values are pasted into the JSON without escaping and must not contain quotes or
    // backslashes.
    void login(const char* cache, const std::string& token, const std::string& expires) {
        home.write(cache, R"({"startUrl":"https://corp.awsapps.com/start","region":"eu-west-1","accessToken":")" +
                              token + R"(","expiresAt":")" + expires + R"("})");
    }
};

constexpr const char* kSsoToken = "aoaAAAAAGSsoBearerSECRETtoken";

// The expiration is in milliseconds since 1970 and falls at the start of 2100, so the keys stay
// valid for the whole test. Read as seconds it would be a date many thousands of years away.
ts::Response role_credentials() {
    return ts::Response::json(200, R"({"roleCredentials":{"accessKeyId":"ASIASSO","secretAccessKey":"ssosecret",
        "sessionToken":"ssosession","expiration":4102444800000}})");
}

} // namespace

// Runs the same two calls for both profile styles. Each has its own cache file name, account and
// role, so mixing up the styles would fail the lookup or the target check.
TEST(BedrockCredentials, SingleSignOnThroughThePortalOnLoopback) {
    struct Case {
        const char* profile;
        const char* cache;
        const char* target;
    };
    // The targets show how the query is escaped: the space in Bedrock User becomes %20, not a plus
    // sign.
    for (const Case& c : {Case{"legacy", SsoHome::kLegacyCache,
                               "/federation/credentials?account_id=111122223333&role_name=Bedrock%20User"},
                          Case{"modern", SsoHome::kSessionCache,
                               "/federation/credentials?account_id=444455556666&role_name=BedrockUser"}}) {
        SsoHome h;
        h.env.set("AWS_PROFILE", c.profile);
        h.login(c.cache, kSsoToken, "2099-01-01T00:00:00Z");
        ts::HttpServer portal;
        portal.set_handler([](const ts::RecordedRequest&) { return role_credentials(); });
        h.env.set("AWS_ENDPOINT_URL_SSO", portal.base_url());
        ts::HttpServer bedrock;
        bedrock.set_handler([](const ts::RecordedRequest&) {
            return ts::Response::json(200, R"({"output":{"message":{"content":[{"text":"ok"}]}},"stopReason":"end_turn"})");
        });
        auto p = provider(h.env, bedrock.base_url(), aws_keys(std::nullopt, std::nullopt, true));
        ASSERT_TRUE(p->chat(hello()).wait()) << c.profile;
        ASSERT_TRUE(p->chat(hello()).wait()) << c.profile;

        auto asked = portal.requests();
        ASSERT_EQ(asked.size(), 1u) << c.profile; // the role's keys are kept until shortly before they expire
        EXPECT_EQ(asked[0].method, "GET");
        EXPECT_EQ(asked[0].target, c.target);
        // The cached login token goes to the portal in its own header. The service never receives
        // it; its requests are signed with the role keys that the portal returned.
        EXPECT_EQ(asked[0].header("x-amz-sso_bearer_token"), kSsoToken);
        auto req = bedrock.requests().at(1);
        EXPECT_TRUE(req.header("authorization").value_or("").starts_with("AWS4-HMAC-SHA256 Credential=ASIASSO/"));
        EXPECT_EQ(req.header("x-amz-security-token"), "ssosession");
    }
}

// Each failure must name the profile and say what to do: log in again, or complete the
// configuration. The token must appear neither in the error nor in the log.
TEST(BedrockCredentials, SingleSignOnFailuresAskForTheRightThing) {
    struct Case {
        const char* name;
        const char* profile;
        // Runs after the SsoHome is built, so it can add a cached login or replace the default
        // config file.
        std::function<void(SsoHome&)> arrange;
        int portal_status; // 0: the portal is never asked
        std::string error;
    };
    const std::string prefix = "transport: bedrock: failed to construct request: ";
    // Expiry times are written with Z, UTC, a fraction of a second and a numeric offset. The 2020
    // dates must be recognised as past, stopping before the portal is asked, and the 2099 dates as
    // future, so that the portal's own 401 or 403 decides the message.
    const std::vector<Case> cases = {
        {"expired login", "legacy", [](SsoHome& h) { h.login(SsoHome::kLegacyCache, kSsoToken, "2020-05-01T10:00:00Z"); },
         0,
         "the single sign-on login of profile `legacy` expired at 2020-05-01T10:00:00Z: run `aws sso login --profile "
         "legacy` and try again"},
        {"expired login, older time form", "modern",
         [](SsoHome& h) { h.login(SsoHome::kSessionCache, kSsoToken, "2020-05-01T10:00:00UTC"); }, 0,
         "the single sign-on login of profile `modern` expired at 2020-05-01T10:00:00UTC: run `aws sso login "
         "--profile modern` and try again"},
        {"never logged in", "modern", [](SsoHome&) {}, 0,
         "no single sign-on login is cached for profile `modern` (`{home}/" + std::string(SsoHome::kSessionCache) +
             "` does not exist): run `aws sso login --profile modern` and try again"},
        {"damaged cache", "legacy", [](SsoHome& h) { h.home.write(SsoHome::kLegacyCache, "{\"accessToken\":"); }, 0,
         "the single sign-on login cached in `{home}/" + std::string(SsoHome::kLegacyCache) +
             "` for profile `legacy` is damaged (no access token or expiry time): run `aws sso login --profile "
             "legacy` and try again"},
        {"signed out at the portal", "legacy",
         [](SsoHome& h) { h.login(SsoHome::kLegacyCache, kSsoToken, "2099-01-01T00:00:00.000Z"); }, 401,
         "the single sign-on portal did not accept the cached login of profile `legacy` (it has expired or was "
         "signed out): run `aws sso login --profile legacy` and try again"},
        {"role refused", "legacy",
         [](SsoHome& h) { h.login(SsoHome::kLegacyCache, kSsoToken, "2099-01-01T00:00:00+02:00"); }, 403,
         "the single sign-on portal gave no credentials for role `Bedrock User` in account 111122223333 (profile "
         "`legacy`): No access (status 403)"},
        {"profile lacks the role", "half",
         [](SsoHome& h) {
             // Replaces the whole config, so the profile has a start URL and region but no account
             // or role. The error must list both missing settings at once.
             h.home.write(".aws/config", "[profile half]\nsso_start_url = https://corp.awsapps.com/start\n"
                                         "sso_region = eu-west-1\n");
         },
         0, "profile `half` in `{home}/.aws/config` is set up for single sign-on but lacks sso_account_id, sso_role_name"},
        {"session section missing", "lost",
         [](SsoHome& h) {
             h.home.write(".aws/config", "[profile lost]\nsso_session = gone\nsso_account_id = 1\nsso_role_name = r\n");
         },
         0, "profile `lost` uses sso_session `gone`, but `{home}/.aws/config` has no [sso-session gone] section"},
    };
    std::vector<std::string> logged;
    // Collects messages of every level and target, because a token in a debug line would matter as
    // much as one in a warning.
    int listener = base::log::add_listener(
        [&](base::log::Level, std::string_view, std::string_view msg) { logged.emplace_back(msg); });
    for (const Case& c : cases) {
        SsoHome h;
        h.env.set("AWS_PROFILE", c.profile);
        c.arrange(h);
        ts::HttpServer portal;
        // The 401 text from the portal is replaced by advice to log in again, while the 403 text
        // No access is passed on in the error. When the status is 0 this handler must never run,
        // which the request count confirms.
        portal.set_handler([&](const ts::RecordedRequest&) {
            return ts::Response::json(c.portal_status, c.portal_status == 401
                                                           ? R"({"message":"Session token not found or invalid"})"
                                                           : R"({"message":"No access"})");
        });
        h.env.set("AWS_ENDPOINT_URL_SSO", portal.base_url());
        ts::HttpServer bedrock;
        auto p = provider(h.env, bedrock.base_url(), aws_keys(std::nullopt, std::nullopt, true));
        auto r = p->chat(hello()).wait();
        ASSERT_FALSE(r) << c.name;
        std::string want = prefix + c.error;
        // The temporary path is known only at run time, so the expected text carries a
        // placeholder. Its length is 6, and one replacement is enough because no case uses it
        // twice.
        if (auto at = want.find("{home}"); at != std::string::npos) want.replace(at, 6, h.home.path().string());
        EXPECT_EQ(r.error().text(), want) << c.name;
        EXPECT_EQ(r.error().text().find(kSsoToken), std::string::npos) << c.name;
        // Exactly one request even when the portal refuses: neither a 401 nor a 403 is tried
        // again.
        EXPECT_EQ(portal.requests().size(), c.portal_status ? 1u : 0u) << c.name;
        EXPECT_EQ(bedrock.connections(), 0) << c.name;
    }
    // Stops collecting before the messages are walked, so nothing is appended to the vector during
    // the loop.
    base::log::remove_listener(listener);
    for (const auto& line : logged) EXPECT_EQ(line.find(kSsoToken), std::string::npos) << line;
}
