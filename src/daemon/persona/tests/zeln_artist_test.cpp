/*
 * Checks how a ChatRequest for the drawing library is turned into a provider call and how the
 * answer comes back, with a FakeProvider in place of a real service. Request tests call
 * library_request and inspect the translated messages; chat tests preload one answer or error,
 * wait for the result and compare the reply or OllamaError. The rest cover model listing,
 * construction through make, the name rule behind leaving out temperature, and EyeRouter, which
 * divides calls between two adapters. Adapter and test share the provider by pointer, so a test
 * that keeps its copy can read the recorded requests afterwards.
 */
#include "daemon/persona/tests/fakes.hpp"
#include "daemon/persona/zeln_artist.hpp"

#include "base/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tallowin::daemon::persona {
namespace {

using mosaikon::ollama::ChatRequest;
using mosaikon::ollama::OllamaError;
using mosaikon::ollama::PromptMessage;
using mosaikon::ollama::PromptRole;
using test_support::FakeProvider;
using test_support::text_reply;

// Tests append the schema's JSON straight after this text, so the trailing space is part of what
// they compare.
constexpr std::string_view kInstruction = "Reply with a single JSON object matching this schema, nothing else: ";

// ChatResult holds either a reply or an error, so the same helper serves text_reply(...) and
// std::unexpected(AiError).
std::shared_ptr<FakeProvider> answering(::halvane::ChatResult answer) {
    return std::make_shared<FakeProvider>(std::move(answer));
}

// The model given here is the adapter's own; a request carries a separate name, and several tests
// make the two differ to show which one is used.
ArtistAdapter adapter_over(const std::shared_ptr<FakeProvider>& provider, std::string model = "claude-sonnet-4-6",
                           ai::ProviderKind kind = ai::ProviderKind::Anthropic) {
    return ArtistAdapter(std::move(model), provider, kind);
}

// The format stays unset, so a request is in plain-text mode until a test assigns a schema to it.
ChatRequest request_for(std::string model, std::vector<PromptMessage> messages) {
    ChatRequest request;
    request.model = std::move(model);
    request.messages = std::move(messages);
    request.temperature = 0.4F;
    request.num_predict = 32000;
    request.seed = 7;
    request.num_ctx = 8192;
    return request;
}

std::string text_of(const ::halvane::RequestMessage& message) {
    return ::halvane::ContentBlock::joined_text(message.content);
}

TEST(ArtistAdapterRequest, SchemaInstructionJoinsTheSystemMessageOrLeadsTheList) {
    auto schema = base::json::parse(R"({"type":"object"})");
    ASSERT_TRUE(schema.has_value());
    auto adapter = adapter_over(answering(text_reply("{}")));

    // An existing system message keeps its text and gains the instruction after a blank line, so
    // two messages stay two.
    auto with_system = request_for("m", {{PromptRole::System, "X", {}}, {PromptRole::User, "draw", {}}});
    with_system.format = *schema;
    auto built = adapter.library_request(with_system);
    ASSERT_TRUE(built.has_value());
    ASSERT_EQ(built->messages.size(), 2U);
    EXPECT_EQ(text_of(built->messages[0]), "X\n\n" + std::string(kInstruction) + R"({"type":"object"})");

    // With no system message to extend, a new one goes in front, and the two messages become
    // three.
    auto without_system = request_for("m", {{PromptRole::User, "draw", {}}, {PromptRole::Assistant, "ok", {}}});
    without_system.format = *schema;
    built = adapter.library_request(without_system);
    ASSERT_TRUE(built.has_value());
    ASSERT_EQ(built->messages.size(), 3U);
    EXPECT_EQ(built->messages[0].role, ::halvane::Role::System);
    EXPECT_EQ(text_of(built->messages[0]), std::string(kInstruction) + R"({"type":"object"})");

    // Without a format the same request passes through as its two original messages, which shows
    // that the schema alone brings in the extra one.
    without_system.format.reset();
    built = adapter.library_request(without_system);
    ASSERT_TRUE(built.has_value());
    ASSERT_EQ(built->messages.size(), 2U);
    EXPECT_EQ(built->messages[0].role, ::halvane::Role::User);
    EXPECT_EQ(built->messages[1].role, ::halvane::Role::Assistant);
}

TEST(ArtistAdapterRequest, PicturesFollowTheTextAsPng) {
    auto adapter = adapter_over(answering(text_reply("ok")));
    // "AQID" and "BAU=" are the bytes 1 2 3 and 4 5.
    auto built = adapter.library_request(request_for("m", {{PromptRole::User, "", {"AQID", "BAU="}}}));
    ASSERT_TRUE(built.has_value());
    ASSERT_EQ(built->messages.size(), 1U);
    const auto& parts = built->messages[0].content;
    // The empty text still takes the first place, followed by the two pictures in the order given.
    // The typed std::get calls below therefore check the order as well as the contents.
    ASSERT_EQ(parts.size(), 3U);
    EXPECT_EQ(std::get<::halvane::ContentBlock::Text>(parts[0].value).text, "");
    const auto& first = std::get<::halvane::ContentBlock::Image>(parts[1].value);
    const auto& second = std::get<::halvane::ContentBlock::Image>(parts[2].value);
    EXPECT_EQ(first.data, std::string("\x01\x02\x03", 3));
    EXPECT_EQ(second.data, std::string("\x04\x05", 2));
    EXPECT_EQ(first.mime_type, "image/png");
    EXPECT_EQ(second.mime_type, "image/png");
}

TEST(ArtistAdapterRequest, TemperatureIsLeftOutForTheNewestClaude) {
    auto adapter = adapter_over(answering(text_reply("ok")));
    // Both requests go through one adapter whose own model is claude-sonnet-4-6, yet the 4-5
    // request keeps its temperature: the name in the request decides, not the adapter's.
    auto newest = adapter.library_request(request_for("claude-sonnet-4-6", {{PromptRole::User, "hi", {}}}));
    ASSERT_TRUE(newest.has_value());
    EXPECT_FALSE(newest->temperature.has_value());
    EXPECT_EQ(newest->max_tokens, 32000U);
    EXPECT_TRUE(newest->tools.empty());
    auto older = adapter.library_request(request_for("claude-sonnet-4-5", {{PromptRole::User, "hi", {}}}));
    ASSERT_TRUE(older.has_value());
    ASSERT_TRUE(older->temperature.has_value());
    // The request holds a float, and 0.4F widened to double differs from the literal 0.4 by more
    // than EXPECT_DOUBLE_EQ tolerates, so the expected value takes the same conversion.
    EXPECT_DOUBLE_EQ(*older->temperature, static_cast<double>(0.4F));
}

TEST(ArtistAdapterChat, UndecodablePictureIsRejectedBeforeAnyCall) {
    // The first string has characters outside the base64 alphabet; the second uses valid ones but
    // lacks the padding that would make it four long. Both must fail.
    for (const std::string_view bad : {"not base64!", "AQI"}) {
        auto provider = answering(text_reply("ok"));
        auto adapter = adapter_over(provider);
        auto reply = adapter.chat(request_for("m", {{PromptRole::User, "look", {std::string(bad)}}})).wait();
        ASSERT_FALSE(reply.has_value()) << bad;
        EXPECT_EQ(reply.error().kind, OllamaError::Kind::Rejected);
        EXPECT_TRUE(reply.error().text().starts_with("anthropic rejected the request: the rendered sprite would not decode: "))
            << reply.error().text();
        // An empty request list proves that the picture was decoded before the provider was asked,
        // so a bad one costs no call.
        EXPECT_TRUE(provider->requests().empty()) << bad;
    }
}

TEST(ArtistAdapterChat, ProviderFailuresBecomeTheLibrarysErrors) {
    struct Case {
        const char* what;
        ::halvane::AiError error;
        OllamaError::Kind kind;
        // Left empty where the wording is not checked, as in the ModelMissing cases.
        std::string text;
        bool transient;
    };
    // A 404 is split by its body: one that mentions a model means ModelMissing, any other is
    // Rejected. The 503 is Rejected too but transient, so the kind alone does not tell a caller
    // whether a retry makes sense.
    const std::vector<Case> cases = {
        {"404 naming a model", ::halvane::AiError::http("anthropic", 404, R"({"error":"Model not found"})"),
         OllamaError::Kind::ModelMissing, "", false},
        {"404 otherwise", ::halvane::AiError::http("anthropic", 404, "no such route"), OllamaError::Kind::Rejected,
         "anthropic rejected the request: HTTP 404: no such route", false},
        {"503", ::halvane::AiError::http("anthropic", 503, "busy"), OllamaError::Kind::Rejected,
         "anthropic rejected the request: HTTP 503: busy", true},
        {"model not found", ::halvane::AiError::model_not_found("anthropic", "other-model"),
         OllamaError::Kind::ModelMissing, "", false},
    };
    for (const auto& c : cases) {
        auto adapter = adapter_over(answering(std::unexpected(c.error)), "my-model");
        auto reply = adapter.chat(request_for("asked-model", {{PromptRole::User, "hi", {}}})).wait();
        ASSERT_FALSE(reply.has_value()) << c.what;
        EXPECT_EQ(reply.error().kind, c.kind) << c.what;
        if (!c.text.empty()) {
            EXPECT_EQ(reply.error().text(), c.text) << c.what;
        }
        EXPECT_EQ(reply.error().is_transient(), c.transient) << c.what;
    }
    // The upper-case MODEL in the body shows that the match ignores case. An HTTP error carries no
    // model name, so the adapter's "mine" is reported rather than the requested "asked";
    // model_not_found carries its own name, and "theirs" wins below.
    auto adapter = adapter_over(answering(std::unexpected(::halvane::AiError::http("x", 404, "unknown MODEL"))), "mine");
    EXPECT_EQ(adapter.chat(request_for("asked", {{PromptRole::User, "hi", {}}})).wait().error().model, "mine");
    adapter = adapter_over(answering(std::unexpected(::halvane::AiError::model_not_found("x", "theirs"))), "mine");
    EXPECT_EQ(adapter.chat(request_for("asked", {{PromptRole::User, "hi", {}}})).wait().error().model, "theirs");
}

TEST(ArtistAdapterChat, FencesComeOffOnlyInJsonMode) {
    const std::string fenced = "```json\n{\"rows\": []}\n```\n";
    auto schema = base::json::parse(R"({"type":"object"})");
    ASSERT_TRUE(schema.has_value());
    auto json_request = request_for("m", {{PromptRole::User, "draw", {}}});
    json_request.format = *schema;

    // In JSON mode the opening fence with its language tag, the closing fence and the newline
    // after it all go. The next check has no fence, and its leading spaces and final newline
    // survive, so this is not a general trim.
    EXPECT_EQ(adapter_over(answering(text_reply(fenced))).chat(json_request).wait()->content, R"({"rows": []})");
    EXPECT_EQ(adapter_over(answering(text_reply("  {\"a\":1}\n"))).chat(json_request).wait()->content, "  {\"a\":1}\n");
    EXPECT_EQ(adapter_over(answering(text_reply(fenced))).chat(request_for("m", {{PromptRole::User, "draw", {}}}))
                  .wait()
                  ->content,
              fenced);
}

TEST(ArtistAdapterChat, FinishReasonsUsageAndThinking) {
    struct Case {
        ::halvane::FinishReason finish;
        mosaikon::ollama::StopReason stop;
    };
    using K = mosaikon::ollama::StopReason::Kind;
    // ToolCalls counts as a complete answer. Error and Other share the kind Other and are told
    // apart only by the attached word.
    const std::vector<Case> cases = {
        {::halvane::FinishReason::Stop, {K::Complete, {}}},     {::halvane::FinishReason::Length, {K::Length, {}}},
        {::halvane::FinishReason::ToolCalls, {K::Complete, {}}}, {::halvane::FinishReason::ContentFilter, {K::Refused, {}}},
        {::halvane::FinishReason::Error, {K::Other, "error"}},  {::halvane::FinishReason::Other, {K::Other, "unknown"}},
    };
    for (const auto& c : cases) {
        auto reply = adapter_over(answering(text_reply("x", c.finish))).chat(request_for("m", {{PromptRole::User, "hi", {}}})).wait();
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->stop, c.stop);
        // These replies set no usage, so the token count is absent rather than zero, while the
        // total time is filled in regardless.
        EXPECT_FALSE(reply->eval_count.has_value());
        EXPECT_TRUE(reply->total_ms.has_value());
    }
    auto answer = text_reply("x");
    // Thinking made of nothing but whitespace has to come back as no thinking at all.
    answer.content.push_back(::halvane::ContentBlock::thinking("  \n "));
    answer.usage = ::halvane::ChatUsage{.input_tokens = 3, .output_tokens = 9, .total_tokens = 12};
    auto reply = adapter_over(answering(answer)).chat(request_for("m", {{PromptRole::User, "hi", {}}})).wait();
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->thinking.has_value());
    // The count comes from output_tokens, 9 here, and not from the input's 3 or the total's 12.
    EXPECT_EQ(reply->eval_count, 9U);
}

TEST(ArtistAdapter, ListsItsOwnModelAndSaysConfigured) {
    auto seeing = adapter_over(answering(text_reply("x")), "claude-sonnet-4-6").list_models().wait();
    ASSERT_TRUE(seeing.has_value());
    ASSERT_EQ(seeing->size(), 1U);
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ((*seeing)[0], (mosaikon::ollama::LocalModel{"claude-sonnet-4-6", "", "api", {"completion", "vision"}}));
    EXPECT_EQ(*adapter_over(answering(text_reply("x"))).version().wait(), "configured");
}

TEST(ArtistAdapter, OnlyProviderLibraryClientsCanDraw) {
    // FakeBrain is an LlmClient but not a HalvaneClient, so make refuses it by type, and the
    // message uses the name the client reports.
    auto refused = ArtistAdapter::make(std::make_shared<test_support::FakeBrain>(std::string("x")), "m");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "anthropic is not an halvane-backed provider, so it cannot draw");

    auto client = std::make_shared<ai::HalvaneClient>("own-model", ai::ProviderKind::OpenAi,
                                                      answering(text_reply("x")));
    // A model of only spaces counts as not given and falls back to the client's "own-model"; "
    // picked " below is trimmed and used.
    auto made = ArtistAdapter::make(client, "   ");
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_EQ(made->model(), "own-model");
    EXPECT_EQ(made->name(), "openai");
    EXPECT_EQ(ArtistAdapter::make(client, " picked ")->model(), "picked");
}

TEST(ArtistModelCheck, OnlyTheNewestClaudeFamiliesTakeNoTemperature) {
    // Letter case, a dot in the version, a suffix and a vendor prefix do not prevent a match.
    for (const char* yes : {"claude-sonnet-4-6", "Claude-Opus-4.7-latest", "us.anthropic.claude-fable-5-1"})
        EXPECT_TRUE(artist::model_check(yes)) << yes;
    // These fail for different reasons: an older version, another vendor, the version placed
    // before the family name, or no "claude" in the name.
    for (const char* no : {"claude-3-5-sonnet", "claude-sonnet-4-5", "claude-opus-4-1", "gpt-5", "claude-4-6-sonnet", "opus-5"})
        EXPECT_FALSE(artist::model_check(no)) << no;
}

TEST(EyeRouter, SendsTheEyeModelToTheEyeByExactName) {
    auto artist_side = answering(text_reply("artist"));
    auto eye_side = answering(text_reply("eye"));
    // The arguments are the eye's model name, then the artist, then the eye. Any name that is not
    // an exact match goes to the artist, so "LLaVA:7b" lands there through its capitals alone.
    EyeRouter router("llava:7b", std::make_unique<ArtistAdapter>(adapter_over(artist_side, "a")),
                     std::make_unique<ArtistAdapter>(adapter_over(eye_side, "llava:7b")));
    EXPECT_EQ(router.chat(request_for("llava:7b", {{PromptRole::User, "look", {}}})).wait()->content, "eye");
    EXPECT_EQ(router.chat(request_for("LLaVA:7b", {{PromptRole::User, "look", {}}})).wait()->content, "artist");
    EXPECT_EQ(router.chat(request_for("a", {{PromptRole::User, "draw", {}}})).wait()->content, "artist");
    // The listing's first entry comes from the artist's side.
    EXPECT_EQ((*router.list_models().wait())[0].name, "a");
}

} // namespace
} // namespace tallowin::daemon::persona
