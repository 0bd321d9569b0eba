/*
 * Pins down the plain value types: error texts and kinds, Base64, UUIDs, cache marks on messages,
 * content blocks and the JSON form of tool schemas. The tests share no state and can run in any
 * order. JSON is mostly compared after parsing, so key order and spacing do not count there; the
 * schema test checks the written key order separately.
 */
#include "halvane/error.hpp"
#include "halvane/types.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace halvane;
using nlohmann::json;

TEST(AiError, DisplayTexts) {
    struct Case {
        AiError error;
        std::string text;
    };
    // Where an optional number is missing the text says "not known", and for the retry time the
    // punctuation changes too: "(retry after 1500ms)" but "(retry after: not known)". An empty
    // body leaves "500: " with its trailing blank. model_not_found takes the provider first,
    // though the text names the model first.
    const Case cases[] = {
        {AiError::provider_error("x"), "provider error: x"},
        {AiError::http("openai", 500, ""), "provider openai returned 500: "},
        {AiError::invalid_input("bad"), "invalid input: bad"},
        {AiError::unsupported("no"), "unsupported: no"},
        {AiError::transport("down"), "transport: down"},
        {AiError::rate_limited(), "rate limited"},
        {AiError::provider_rate_limited("openai", 1500), "rate limited by provider openai (retry after 1500ms)"},
        {AiError::provider_rate_limited("openai"), "rate limited by provider openai (retry after: not known)"},
        {AiError::authentication_failed("anthropic", "m"), "authentication failed for provider anthropic: m"},
        {AiError::context_length_exceeded("bedrock", 200000, 250000),
         "context length exceeded for provider bedrock (max: 200000, requested: 250000)"},
        {AiError::context_length_exceeded("bedrock", 200000),
         "context length exceeded for provider bedrock (max: 200000, requested: not known)"},
        {AiError::model_not_found("ollama", "m1"), "model not found: m1 for provider ollama"},
        {AiError::tool_execution("grep", "boom"), "tool execution failed: grep: boom"},
        {AiError::budget_exceeded("$5"), "budget exceeded: $5"},
        {AiError::internal("oops"), "internal: oops"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

TEST(AiError, FromHttpStatus) {
    // The status and the unparsed body both end up in the message, so 401 and 403 can still be
    // told apart though they share a kind.
    EXPECT_EQ(AiError::from_http_status("openai", 403, "{\"e\":1}").text(),
              "authentication failed for provider openai: auth failed (403): {\"e\":1}");
    EXPECT_EQ(AiError::from_http_status("openai", 401, "").kind, AiError::Kind::AuthenticationFailed);
    auto limited = AiError::from_http_status("anthropic", 429, "slow down");
    EXPECT_EQ(limited.kind, AiError::Kind::ProviderRateLimited);
    // The function is given only a status and a body here, and this body names no waiting time.
    EXPECT_FALSE(limited.retry_after_ms);
    // A 404 stays a plain HTTP error and is not turned into model_not_found.
    EXPECT_EQ(AiError::from_http_status("ollama", 404, "no model").kind, AiError::Kind::Http);
}

TEST(Types, Base64) {
    // The lengths 0 to 3 cover each padding: one byte left over gives "==", two give "=", and a
    // full group of three gives none.
    EXPECT_EQ(base64_encode(""), "");
    EXPECT_EQ(base64_encode("a"), "YQ==");
    EXPECT_EQ(base64_encode("ab"), "YWI=");
    EXPECT_EQ(base64_encode("abc"), "YWJj");
    // The length is given because the text holds a zero byte, at which a plain literal would end.
    // FF FE 00 becomes "//4A" and 01 becomes "AQ==", so bytes above 127 must be handled as
    // unsigned.
    EXPECT_EQ(base64_encode(std::string("\xff\xfe\x00\x01", 4)), "//4AAQ==");
}

TEST(Types, UuidIsVersionFour) {
    auto a = new_uuid(), b = new_uuid();
    EXPECT_EQ(a.size(), 36u);
    // Position 14 follows groups of eight and four digits with a dash after each, and is where a
    // UUID holds its version.
    EXPECT_EQ(a[14], '4');
    EXPECT_NE(a, b);
}

TEST(Types, CacheMarks) {
    auto m = RequestMessage::user("hi").with_cache_control(CacheControl::Ephemeral);
    EXPECT_EQ(m.options.get(), json::parse(R"({"cacheControl":{"type":"ephemeral"}})"));
    // A second mark replaces the first; the two are not merged.
    m = std::move(m).with_cache_control(CacheControl::OneHour);
    EXPECT_EQ(m.options.get(), json::parse(R"({"cacheControl":{"type":"one_hour"}})"));
    EXPECT_EQ(m.cache_mark(), CacheControl::OneHour);

    // None of these counts as a mark: no entry, a bare string instead of an object, an unknown
    // type, a type in other case, and an object without "type". They are read as unmarked and
    // raise no error.
    const char* no_mark[] = {R"({})", R"({"cacheControl":"ephemeral"})", R"({"cacheControl":{"type":"weekly"}})",
                             R"({"cacheControl":{"type":"Ephemeral"}})", R"({"cacheControl":{"kind":"ephemeral"}})"};
    for (const char* options : no_mark) {
        RequestMessage msg = RequestMessage::user("x");
        msg.options = json::parse(options);
        EXPECT_FALSE(msg.cache_mark()) << options;
    }
    RequestMessage extra = RequestMessage::user("x");
    extra.options = json::parse(R"({"cacheControl":{"type":"ephemeral","ttl":"1h"}})");
    // Only "type" decides. The extra "ttl" of "1h" does not make this a OneHour mark.
    EXPECT_EQ(extra.cache_mark(), CacheControl::Ephemeral);
}

TEST(Types, ToolUsesAndText) {
    std::vector<ContentBlock> c = {ContentBlock::text("a"), ContentBlock::tool_use("1", "f", "{}"),
                                   ContentBlock::thinking("t"), ContentBlock::tool_use("2", "g", "[]"),
                                   ContentBlock::text("b")};
    auto uses = ContentBlock::tool_uses(c);
    ASSERT_EQ(uses.size(), 2u);
    EXPECT_EQ(uses[0].id, "1");
    EXPECT_EQ(uses[1].name, "g");
    // Texts are joined without a separator, and the thinking block between them is left out.
    EXPECT_EQ(ContentBlock::joined_text(c), "ab");
}

TEST(Types, SchemaTopLevelAndPropertiesDiffer) {
    ToolParameters empty;
    // At the top level, empty properties and an empty required list are not written at all.
    EXPECT_EQ(empty.to_json().get(), json::parse(R"({"type":"object"})"));

    ToolParameters p;
    p.additional_properties = false;
    p.required = {"q"};
    PropertySchema str;
    str.type = "string";
    str.enum_values = std::vector<std::string>{"a", "b"};
    PropertySchema arr;
    arr.type = "array";
    // Points to a copy of str, so later changes to str would not show in arr.
    arr.items = std::make_shared<PropertySchema>(str);
    PropertySchema obj;
    obj.type = "object";
    obj.properties.emplace(); // present but empty: written as {}
    obj.required = std::vector<std::string>{};
    // A default that is set to null differs from no default: it is written as "default": null.
    obj.default_value = JsonValue(json(nullptr));
    PropertySchema nested;
    nested.type = "object";
    nested.properties = std::map<std::string, PropertySchema>{{"inner", arr}};
    p.properties = {{"list", arr}, {"obj", obj}, {"deep", nested}};
    // Unlike the top level, a nested schema writes its empty properties and required list when
    // they are set, as "obj" shows. The other nested schemas leave them unset, and the keys are
    // absent.
    EXPECT_EQ(p.to_json().get(), json::parse(R"({
        "additionalProperties": false,
        "properties": {
            "deep": {"properties": {"inner": {"items": {"enum": ["a","b"], "type": "string"}, "type": "array"}},
                     "type": "object"},
            "list": {"items": {"enum": ["a","b"], "type": "string"}, "type": "array"},
            "obj": {"default": null, "properties": {}, "required": [], "type": "object"}
        },
        "required": ["q"],
        "type": "object"})"));
    // Parsed objects compare equal in any key order, so the order has to be checked on the text.
    EXPECT_TRUE(p.to_json().dump().starts_with(R"({"additionalProperties":false,"properties")")); // keys in byte order
}
