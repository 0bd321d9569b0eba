// Answers a broken or hostile server may send: nesting deep enough to
// overflow a recursive copy, bodies and lines without end. Every back end
// must end the call with an error that says why, never crash or buffer on.
#include "halvane/anthropic.hpp"
#include "halvane/bedrock.hpp"
#include "halvane/eventstream.hpp"
#include "halvane/ollama.hpp"
#include "halvane/openai.hpp"

#include "provider_fixture.hpp"

#include <cstdlib>
#include <functional>

using namespace halvane;
using halvane::test::describe;
using halvane::test::hello;
namespace ts = testing_support;

namespace {

// Sixty thousand arrays inside one another: about 120 KB.
const std::string kDeep = std::string(60'000, '[') + std::string(60'000, ']');
// Looked for as a part of the error text, so the words a back end puts before it do not matter.
constexpr std::string_view kDeepError = "levels deep, more than the 128 allowed";

// Builds the back end named by kind and points it at base. A kind that matches none of the three
// names tested falls through to Ollama, so a misspelt case would test the wrong provider without a
// failure here.
std::shared_ptr<ChatProvider> make(std::string_view kind, const std::string& base) {
    // Bedrock takes its address from the environment, so the variable has to be set before create.
    // It belongs to the whole process: a test that calls this must put the old value back.
    if (kind == "bedrock") {
        ::setenv("AWS_ENDPOINT_URL_BEDROCK_RUNTIME", base.c_str(), 1);
        ProviderCredentials c;
        c.value = ProviderCredentials::Aws{"us-east-1", "AKIDTEST", "secret", std::nullopt, false};
        return *BedrockProvider::create(ProviderConfig("m:1", std::move(c)));
    }
    ProviderConfig config("model", ProviderCredentials::api_key("key"));
    config.base_url = base;
    // With no retries the first answer decides the call, so one queued answer per case is enough.
    config.retry.max_retries = 0;
    if (kind == "openai") return *OpenAiProvider::create(std::move(config));
    if (kind == "anthropic") return *AnthropicProvider::create(std::move(config));
    return *OllamaProvider::create(std::move(config));
}

// Wraps one payload in a single AWS event-stream frame. The reader tells events apart by the two
// headers inside the frame, so type has to be the event name the payload belongs to, such as
// metadata for a usage document.
ts::Response bedrock_frames(const std::string& type, const std::string& payload) {
    ts::Response r;
    r.headers.emplace_back("content-type", "application/vnd.amazon.eventstream");
    r.framing = ts::Response::Framing::Chunked;
    r.chunks.push_back({aws::encode_event({{":message-type", "event"}, {":event-type", type}}, payload), {}});
    return r;
}

// Every item of the stream, as text.
std::string drain_text(EventStream stream) {
    // An error item becomes text like any other, which lets callers search one string for both
    // content and failure. The loop stops when next() has no further item.
    std::string all;
    while (auto item = stream.next()) all += describe(*item) + "\n";
    return all;
}

} // namespace

// Runs one chat and one stream case per back end, each with kDeep in a place where a reply carries
// free JSON: the usage object, or the arguments of a tool call. Around it the document is well
// formed, so a refusal can come from the depth alone.
TEST(HostileAnswers, DeepNestingIsRefusedByEveryReader) {
    struct Case {
        std::string kind;
        bool stream;
        ts::Response answer;
    };
    // The streamed openai and anthropic cases send their closing event after the deep one. If a
    // reader merely skipped the deep event, that closing event would complete the reply, and the
    // check for "done" below would catch it.
    const std::vector<Case> cases = {
        {"openai", false, ts::Response::json(200, R"({"choices":[{"message":{"content":"hi"}}],"usage":)" + kDeep + "}")},
        {"openai", true, ts::Response::sse({ts::sse_event(R"({"choices":[],"usage":)" + kDeep + "}"), ts::sse_event("[DONE]")})},
        {"anthropic", false,
         ts::Response::json(200, R"({"content":[{"type":"tool_use","id":"t","name":"n","input":)" + kDeep + "}]}")},
        {"anthropic", true,
         ts::Response::sse({ts::sse_event(R"({"message":{"usage":)" + kDeep + "}}", "message_start"),
                            ts::sse_event("{}", "message_stop")})},
        {"ollama", false,
         ts::Response::json(200, R"({"message":{"tool_calls":[{"function":{"name":"f","arguments":)" + kDeep +
                                     R"(}}]},"done":true})")},
        {"ollama", true,
         ts::Response::ndjson({R"({"message":{"tool_calls":[{"function":{"name":"f","arguments":)" + kDeep +
                               R"(}}]},"done":true})"})},
        {"bedrock", false,
         ts::Response::json(200, R"({"output":{"message":{"content":[{"toolUse":{"toolUseId":"t","name":"n","input":)" +
                                     kDeep + "}}]}}}")},
        {"bedrock", true, bedrock_frames("metadata", R"({"usage":)" + kDeep + "}")},
    };
    // The value is copied into a string before the loop, because the pointer from getenv may no
    // longer hold once setenv has replaced the variable.
    const char* old_endpoint = std::getenv("AWS_ENDPOINT_URL_BEDROCK_RUNTIME");
    std::string saved = old_endpoint != nullptr ? old_endpoint : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind + (c.stream ? " stream" : " chat"));
        // A new server for each case keeps an answer left unread by one case from reaching the
        // next.
        ts::HttpServer server;
        server.enqueue(c.answer);
        auto provider = make(c.kind, server.base_url());
        std::string said;
        // A failed stream reports its error as an item, a failed chat as the error of its result.
        // Both end up in said, so the same two checks serve both.
        if (c.stream) {
            said = drain_text(provider->chat_stream(hello()));
        } else {
            auto r = provider->chat(hello()).wait();
            ASSERT_FALSE(r);
            said = r.error().text();
        }
        EXPECT_NE(said.find(kDeepError), std::string::npos) << said;
        EXPECT_EQ(said.find("done"), std::string::npos) << said;
    }
    // A variable that was absent is removed again instead of being set to empty text, so later
    // tests find the environment as it was.
    if (old_endpoint != nullptr) ::setenv("AWS_ENDPOINT_URL_BEDROCK_RUNTIME", saved.c_str(), 1);
    else ::unsetenv("AWS_ENDPOINT_URL_BEDROCK_RUNTIME");
}

// The filler never holds a line break or a closing quote, so the streamed cases see one line
// without end and the one-shot case a JSON string without end. The reader has to give up by
// counting bytes, as no delimiter will ever come.
TEST(HostileAnswers, BodiesAndLinesPastTheLimitEndTheCall) {
    // 17 pieces of 1 MiB: one past the limit, sent as it is read.
    auto oversize = [](ts::Response r, std::string lead, char fill) {
        r.chunks.push_back({std::move(lead), {}});
        // Each piece is 1,048,576 bytes, so the filler comes to 17,825,792 bytes against a limit
        // of 16,777,216.
        for (int i = 0; i < 17; ++i) r.chunks.push_back({std::string(std::size_t{1} << 20, fill), {}});
        return r;
    };
    // Chunked framing announces no total length, so the limit has to be applied to the bytes as
    // they arrive. The helper takes its response by value, which lets this one serve as the base
    // of several cases.
    ts::Response chunked;
    chunked.framing = ts::Response::Framing::Chunked;
    struct Case {
        std::string kind;
        bool stream;
        ts::Response answer;
        // The full text expected. Streamed cases begin with "error " because describe puts that
        // before an error item; the chat case is compared with the bare error.
        std::string error;
    };
    const std::vector<Case> cases = {
        {"openai", false, oversize(chunked, R"({"choices":[{"message":{"content":")", 'a'),
         "transport: openai: the answer's body is larger than the limit of 16 MiB"},
        {"openai", true, oversize(chunked, "data: ", 'a'),
         "error transport: sse read: a line of the stream is longer than the limit of 16 MiB"},
        {"ollama", true, oversize(chunked, "{", ' '),
         "error transport: ollama ndjson: a line of the stream is longer than the limit of 16 MiB"},
        // A failed status reads its body for the error text: that is capped too.
        {"anthropic", true, oversize([] {
             ts::Response r;
             r.status = 500;
             r.framing = ts::Response::Framing::Chunked;
             return r;
         }(), "", 'x'),
         "error transport: anthropic: the answer's body is larger than the limit of 16 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind + (c.stream ? " stream" : " chat"));
        ts::HttpServer server;
        server.enqueue(c.answer);
        auto provider = make(c.kind, server.base_url());
        if (c.stream) {
            // Equality, not a search: the error must be the sole item, so nothing of the
            // unfinished line may be handed out before it.
            EXPECT_EQ(drain_text(provider->chat_stream(hello())), c.error + "\n");
        } else {
            auto r = provider->chat(hello()).wait();
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.error);
        }
    }
}

// One server and one provider serve the whole test. Answers are used in the order they were queued
// and requests() keeps growing, so the counts below are running totals: 3 after the first call, 9
// at the end.
TEST(Retries, BusyAnswersAreTriedAgainAsThePolicySays) {
    using namespace std::chrono_literals;
    auto provider = [](const std::string& base) {
        ProviderConfig config("model", ProviderCredentials::api_key("key"));
        config.base_url = base;
        // A short first delay keeps the back-off quick. Two retries mean three attempts at most
        // for a call.
        config.retry.first_delay = 50ms;
        config.retry.max_retries = 2;
        return *OpenAiProvider::create(std::move(config));
    };
    const std::string ok = R"({"choices":[{"message":{"content":"hi"}}]})";
    ts::HttpServer server;
    auto p = provider(server.base_url());

    // Retry-After in seconds, then as a date already past; a 529 without it backs off.
    server.enqueue(ts::Response::json(429, "{}").with_header("Retry-After", "1"));
    server.enqueue(ts::Response::json(503, "{}").with_header("Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"));
    server.enqueue(ts::Response::json(200, ok));
    auto reply = p->chat(hello()).wait();
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(reply->text(), "hi");
    // The 429, the 503 and the 200 took one request each, which uses up both retries.
    EXPECT_EQ(server.requests().size(), 3u);

    // The retry count belongs to a call, not to the provider: the call before spent both retries,
    // yet this one may still try again after its 529.
    server.enqueue(ts::Response::json(529, "{}"));
    server.enqueue(ts::Response::sse({ts::sse_event(R"({"choices":[{"delta":{"content":"streamed"}}]})"),
                                      ts::sse_event("[DONE]")}));
    EXPECT_EQ(drain_text(p->chat_stream(hello())), "text streamed\ndone stop\n");

    // Out of retries: the last failure is the answer. Statuses not listed are never retried.
    for (int i = 0; i < 3; ++i) server.enqueue(ts::Response::json(502, "{}"));
    auto tired = p->chat(hello()).wait();
    ASSERT_FALSE(tired);
    EXPECT_EQ(tired.error().text(), "provider openai returned 502: {}");
    // A good answer waits behind the 400. Were the 400 retried, the call would succeed, so its
    // failure shows that the status was taken as final.
    server.enqueue(ts::Response::json(400, "{}"));
    server.enqueue(ts::Response::json(200, ok));
    EXPECT_FALSE(p->chat(hello()).wait());
    // One term for each call above, in order: 429 503 200, then 529 200, then three times 502,
    // then the single 400.
    EXPECT_EQ(server.requests().size(), 3u + 2u + 3u + 1u);
}

TEST(Retries, NoWaitEndsPastTheCallersDeadline) {
    ProviderConfig config("model", ProviderCredentials::api_key("key"));
    ts::HttpServer server;
    config.base_url = server.base_url();
    auto p = *OpenAiProvider::create(std::move(config));
    // The server asks for a wait of 3600 s while the request's deadline is 30 s away. The wait
    // could not end in time, so the 429 itself becomes the answer and no second request goes out.
    server.enqueue(ts::Response::json(429, "{}").with_header("Retry-After", "3600"));
    ChatRequest r = hello();
    r.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto answer = p->chat(std::move(r)).wait();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text(), "rate limited by provider openai (retry after: not known)");
    EXPECT_EQ(server.requests().size(), 1u);
}
