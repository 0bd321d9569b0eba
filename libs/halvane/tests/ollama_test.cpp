/*
 * Checks the Ollama back end in layers: the request body it builds, the parsing of a one-shot
 * reply, the mapping of stream lines to items, and then whole calls over HTTP. The body, reply and
 * mapper tests call those functions directly and need no server. Stream items are turned into text
 * by the fixture and compared as lists, so their order is checked along with their content. In
 * those texts five numbers joined by slashes are a usage: input, output, total, cache read and
 * cache write.
 */
#include "halvane/ollama.hpp"

#include "provider_fixture.hpp"

using namespace halvane;
using namespace std::chrono_literals;
using halvane::test::drain;
using halvane::test::hello;
using nlohmann::json;
namespace ts = testing_support;

namespace {

// An empty optional leaves the choice of address to the provider, while an empty string is passed
// on as it is; BaseUrl relies on the difference.
std::shared_ptr<OllamaProvider> ollama_provider(std::optional<std::string> base) {
    ProviderConfig config("llama-test", ProviderCredentials::none());
    config.base_url = std::move(base);
    config.retry.max_retries = 0; // failed statuses are read at once here
    return *OllamaProvider::create(std::move(config));
}

// Feeds the lines to a fresh mapper and then signals the end of the body. After a completed reply
// on_end adds nothing; without one it adds kOllamaCut.
std::vector<std::string> map_lines(const std::vector<std::string>& lines, bool end = true) {
    ollama::LineMapper mapper("cfg-model");
    ItemQueue out;
    for (const auto& l : lines) mapper.on_line(l, out);
    if (end) mapper.on_end(out);
    return halvane::test::describe_all(out);
}

const std::string kOllamaCut = "error transport: ollama ndjson: the stream ended before the reply was complete";

} // namespace

TEST(OllamaBody, MessagesOptionsAndThink) {
    ChatRequest r;
    EXPECT_EQ(OllamaProvider::build_body("m", r, false).get(), json::parse(R"({"messages":[],"model":"m","stream":false})"));
    // An empty model name counts as set and is sent as it is; the name passed to build_body fills
    // in when the request has none.
    r.model = "";
    EXPECT_EQ(OllamaProvider::build_body("m", r, true).get()["model"], "");

    r.messages.push_back(RequestMessage::system("s"));
    // Texts are joined into one string and images go into a list of their own as base64, "x" as
    // eA== and "xyz" as eHl6. A tool call in a user message is left out.
    r.messages.push_back(RequestMessage::user({ContentBlock::text("a"), ContentBlock::text("b"),
                                               ContentBlock::image("x", "image/png"), ContentBlock::image("xyz", "image/png"),
                                               ContentBlock::tool_use("dropped", "f", "{}")}));
    // Arguments travel as JSON values, not as text, so they are parsed here. A trailing line break
    // is accepted and [1] is kept although it is no object, while text after the value or an empty
    // string gives {}. The image is dropped, as this is an assistant message.
    r.messages.push_back(RequestMessage::assistant({ContentBlock::image("no", "image/png"),
                                                    ContentBlock::tool_use("c1", "f", "{\"k\":1}\n"),
                                                    ContentBlock::tool_use("c2", "g", "{\"k\":1} x"),
                                                    ContentBlock::tool_use("c3", "h", "[1]"),
                                                    ContentBlock::tool_use("c4", "i", "")}));
    // Neither the call id nor the flag has a place in the message that is sent.
    r.messages.push_back(RequestMessage::tool("c1", "out", true));
    // The strict and cache settings leave no trace in the body, and a tool without a schema gets
    // the plain object schema.
    r.tools = {ToolDefinition{.name = "f", .description = "", .strict = true, .cache_control = CacheControl::OneHour}};
    r.max_tokens = 100;
    // JSON has no way to write NaN, so it is sent as null.
    r.temperature = std::nan("");
    // The camel-case names are translated and their values kept untouched, so "8192" stays a
    // string. numPredict beats max_tokens, hence 50 and not 100. num_gpu is not passed on, and
    // think moves to the top level of the body.
    r.options = json::parse(R"({"numCtx":"8192","numPredict":50,"num_gpu":1,"think":false})");
    json body = OllamaProvider::build_body("m", r, false).get();
    EXPECT_EQ(body["messages"], json::parse(R"([
        {"content":"s","role":"system"},
        {"content":"ab","images":["eA==","eHl6"],"role":"user"},
        {"content":"","role":"assistant","tool_calls":[
            {"function":{"arguments":{"k":1},"name":"f"},"id":"c1","type":"function"},
            {"function":{"arguments":{},"name":"g"},"id":"c2","type":"function"},
            {"function":{"arguments":[1],"name":"h"},"id":"c3","type":"function"},
            {"function":{"arguments":{},"name":"i"},"id":"c4","type":"function"}]},
        {"content":"out","role":"tool"}])"));
    EXPECT_EQ(body["tools"], json::parse(R"([{"function":{"description":"","name":"f","parameters":{"type":"object"}},"type":"function"}])"));
    EXPECT_EQ(body["options"], json::parse(R"({"num_ctx":"8192","num_predict":50,"temperature":null})"));
    EXPECT_EQ(body["think"], false);

    ChatRequest plain;
    // None of these yields an option to send: num_ctx is not taken in its snake-case form, and
    // null or an array counts as no options. The "options" key is then left out altogether, not
    // sent empty.
    for (const char* options : {R"({"num_ctx":8192})", "null", "[1]", "{}", R"({"think":true})"}) {
        plain.options = json::parse(options);
        body = OllamaProvider::build_body("m", plain, false).get();
        EXPECT_FALSE(body.contains("options")) << options;
        EXPECT_EQ(body.contains("think"), std::string(options).find("think") != std::string::npos) << options;
    }
}

TEST(OllamaReply, ParsedFromTheAnswer) {
    // Three tool calls test what is missing: no id, an empty id without arguments, and an entry
    // that is no object at all. The counts test the range: 4294967301 is 2^32 + 5 and comes out as
    // 5, and -1 comes out as 0, so the total is 5.
    auto reply = ollama::parse_reply(R"( {"model":"served","message":{"thinking":"th","content":"hi",
        "tool_calls":[{"function":{"name":"f","arguments":{"b":2,"a":1}}},{"id":"","function":{"name":"g"}},5]},
        "prompt_eval_count":4294967301,"eval_count":-1} )", "fallback");
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->content.size(), 5u);
    EXPECT_EQ(reply->content[0].as<ContentBlock::Thinking>()->text, "th");
    EXPECT_EQ(reply->content[1].as<ContentBlock::Text>()->text, "hi");
    auto first = *reply->content[2].as<ToolUse>();
    // A missing id is replaced by a generated one of 36 characters, whereas the empty id of the
    // second call is kept as given.
    EXPECT_EQ(first.id.size(), 36u);
    // Arguments are written out again from the parsed object, whose keys are sorted, so b and a
    // change places.
    EXPECT_EQ(first.arguments, R"({"a":1,"b":2})");
    EXPECT_EQ(*reply->content[3].as<ToolUse>(), (ToolUse{"", "g", "{}"}));
    EXPECT_NE(reply->content[4].as<ToolUse>()->id, first.id);
    // The answer names no reason; the presence of tool calls decides it.
    EXPECT_EQ(reply->finish_reason, FinishReason::ToolCalls);
    EXPECT_EQ(reply->model, "served");
    EXPECT_EQ(reply->usage, (ChatUsage{5, 0, 5, 0, 0}));
    EXPECT_EQ(reply->id.size(), 36u);

    // Valid JSON of the wrong shape gives an empty reply under the fallback name. Text that is not
    // one single document, like the last check here, is an error.
    auto empty = ollama::parse_reply("[1,2]", "fallback");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->content.empty());
    EXPECT_EQ(empty->model, "fallback");
    EXPECT_EQ(empty->finish_reason, FinishReason::Stop);
    EXPECT_EQ(empty->usage, ChatUsage{});

    EXPECT_TRUE(ollama::parse_reply("{} {}", "m").error().text().starts_with("provider error: ollama decode: "));
}

TEST(OllamaStream, LinesToItems) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::string> items;
    };
    // In the first case the blank line, the text that is not JSON and the array are skipped, and
    // 10 + 5 gives the total of 15. A last line may carry content too: thinking, text and tool
    // calls come out before usage and done. Counts that are absent are reported as zeros. A "done"
    // of any type but boolean does not finish the reply, so the end of the body then counts as a
    // cut.
    const std::vector<Case> cases = {
        {"text pieces, usage and done",
         {R"({"message":{"content":"He"}})", "", "  not json ", R"({"message":{"content":"llo"}})", "[1]",
          R"({"done":true,"prompt_eval_count":10,"eval_count":5})"},
         {"text He", "text llo", "usage 10/5/15/0/0", "done stop 10/5/15/0/0"}},
        {"a last line with content hands out its text first",
         {R"({"message":{"thinking":"t","content":"x","tool_calls":[{"id":"a","function":{"name":"f","arguments":{}}}]},"done":true})"},
         {"thinking t", "text x", "start a f", "delta a {}", "end a", "usage 0/0/0/0/0", "done tool_call 0/0/0/0/0"}},
        {"escapes, thinking and a model name",
         {R"({"model":"m\u00e9","message":{"thinking":"hm\n","content":"\"q\""}})", R"({"done":true})"},
         {"thinking hm\n", "text \"q\"", "usage 0/0/0/0/0", "done stop 0/0/0/0/0"}},
        {"\"done\" must be the boolean", {R"({"done":"true"})"}, {kOllamaCut}},
        {"a body that ends early is cut short", {R"({"message":{"content":"a"}})"}, {"text a", kOllamaCut}},
    };
    for (const auto& c : cases) EXPECT_EQ(map_lines(c.lines), c.items) << c.name;
}

TEST(OllamaStream, DoneNamesTheModelSeen) {
    ollama::LineMapper mapper("cfg");
    ItemQueue out;
    mapper.on_line(R"({"model":"seen","message":{"content":"a"}})", out);
    mapper.on_line(R"({"message":{"content":"b"},"done":true})", out);
    // Done is the last item and carries the reply gathered over the lines: the model named by the
    // first line survives a second line that names none.
    const auto& done = std::get<StreamEvent::Done>(out.back()->value).reply;
    EXPECT_EQ(done.model, "seen");
    EXPECT_EQ(done.text(), "ab");
    EXPECT_TRUE(mapper.finished());

    ollama::LineMapper unnamed("cfg");
    ItemQueue out2;
    // An empty name in the stream does not replace the configured one.
    unnamed.on_line(R"({"model":"","done":true})", out2);
    EXPECT_EQ(std::get<StreamEvent::Done>(out2.back()->value).reply.model, "cfg");
}

TEST(OllamaProvider, BaseUrl) {
    EXPECT_EQ(ollama_provider(std::nullopt)->base_url(), "http://127.0.0.1:11434");
    // Both trailing slashes go, so a path can be appended without doubling them.
    EXPECT_EQ(ollama_provider("http://h:1//")->base_url(), "http://h:1");
    auto empty = ollama_provider("");
    // An empty address is not replaced by the default; the call made with it fails as a transport
    // error.
    EXPECT_EQ(empty->base_url(), "");
    auto r = empty->chat(hello()).wait();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("transport: ollama: ")) << r.error().text();
}

TEST(OllamaCall, AgainstTheServer) {
    ts::HttpServer server;
    server.enqueue(ts::Response::json(200, R"({"message":{"content":"hi"},"prompt_eval_count":1,"eval_count":2})"));
    // The stream holds a blank line and a line ending in a carriage return, neither of which may
    // disturb the items. The line after "done" must not show up in them.
    server.enqueue(ts::Response::ndjson({R"({"model":"x","message":{"content":"a"}})", "",
                                         "{\"message\":{\"content\":\"b\"}}\r", R"({"done":true,"eval_count":3})",
                                         R"({"message":{"content":"never read"}})"}));
    server.enqueue(ts::Response::json(429, "{}"));
    // The added slash has to be trimmed, or the target checked below would start with two.
    auto p = ollama_provider(server.base_url() + "/");
    auto reply = p->chat(hello()).wait();
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(reply->text(), "hi");
    // The answer names no model, so the configured name is used.
    EXPECT_EQ(reply->model, "llama-test");

    auto stream = p->chat_stream(hello());
    EXPECT_EQ(drain(stream), (std::vector<std::string>{"text a", "text b", "usage 0/3/3/0/0", "done stop 0/3/3/0/0"}));
    auto limited = p->chat(hello()).wait();
    EXPECT_EQ(limited.error().kind, AiError::Kind::ProviderRateLimited) << limited.error().text();

    auto reqs = server.requests();
    EXPECT_EQ(reqs[0].target, "/api/chat");
    EXPECT_FALSE(reqs[0].header("authorization"));
    EXPECT_EQ(halvane::test::body_of(reqs[1])["stream"], true);

    // The body breaks off before its end. Text already received is still handed out, and the error
    // follows as the second and last item.
    server.enqueue(ts::Response::ndjson({R"({"message":{"content":"a"}})"}).cut_short());
    auto cut = p->chat_stream(hello());
    auto items = drain(cut);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[1].starts_with("error transport: ollama ndjson: ")) << items[1];
}
