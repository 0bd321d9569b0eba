/*
 * Pins down the JSON parser's exact error texts, its string decoding and its treatment of numbers
 * and objects. Two helpers flatten a parse result to one string, so a table row is an input beside
 * its expected text.
 */
#include "vortel-kernel/json.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace json = vortel_kernel::json;

std::string json_error(std::string_view text) {
    const auto value = json::parse(text);
    return value ? std::string("parsed") : value.error();
}

// An error or a value of another type comes back as text, so a failing case shows what happened
// instead of dereferencing null.
std::string json_string(std::string_view text) {
    const auto value = json::parse(text);
    if (!value) return value.error();
    const auto* s = value->as_string();
    return s != nullptr ? *s : "not a string";
}

TEST(KernelJson, ErrorsNameThePhraseAndTheByte) {
    // Offsets count from 0. An unknown escape is reported just past its letter: in "\x" the x is
    // byte 2 and the error says 3. Depth 64 parses; the 65th bracket, at byte 64, is refused. A
    // leading zero ends the number, so 01 leaves a stray 1 at byte 1.
    const std::pair<std::string, std::string> cases[] = {
        {"[1,]", "not a JSON value at byte 3"},
        {std::string(65, '[') + std::string(65, ']'), "nested too deeply at byte 64"},
        {"{\"a\":1,}", "expected a quoted key at byte 7"},
        {"{\"a\" 1}", "expected : at byte 5"},
        {"[1 2]", "expected , or ] at byte 3"},
        {"{\"a\":1 \"b\":2}", "expected , or } at byte 7"},
        {"{\"a\":1", "expected , or } at byte 6"},
        {"{", "expected a quoted key at byte 1"},
        {"-", "a number needs digits at byte 1"},
        {"1.", "a fraction needs digits at byte 2"},
        {"1e+", "an exponent needs digits at byte 3"},
        {"\"\\x\"", "an unknown escape at byte 3"},
        {"\"a\tb\"", "a raw control character inside a string at byte 2"},
        {"\"abc", "a string never ended at byte 4"},
        {"\"abc\\", "a string never ended at byte 5"},
        {"\"\\u+123\"", "a \\u escape needs four digits at byte 3"},
        {"\"\\u12\"", "a \\u escape needs four digits at byte 3"},
        {"nul", "not a JSON value at byte 0"},
        {"  ", "the document ended early at byte 2"},
        {"truex", "text after the end of the document at byte 4"},
        {"01", "text after the end of the document at byte 1"},
        {" [true , false,null] ", "parsed"},
        {std::string(64, '[') + std::string(64, ']'), "parsed"},
    };
    for (const auto& [text, error] : cases) EXPECT_EQ(json_error(text), error) << text;
}

TEST(KernelJson, StringsDecodeEscapesAndPairSurrogates) {
    // D83D and DE00 join into U+1F600, four UTF-8 bytes. A half without its partner becomes U+FFFD
    // and what follows is kept. One literal is split before A, which would otherwise be read as a
    // hex digit.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
        {R"("\uD83Dx")", "\xEF\xBF\xBDx"},
        {R"("\uDE00")", "\xEF\xBF\xBD"},
        {R"("\uD83D\u0041")", "\xEF\xBF\xBD"
                              "A"},
        {R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9"},
        {R"("a\"\\\/\b\f\n\r\tz")", "a\"\\/\b\f\n\r\tz"},
        {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
    };
    for (const auto& [text, decoded] : cases) EXPECT_EQ(json_string(text), decoded) << text;
}

TEST(KernelJson, NumbersAreDoublesAndObjectsKeepEveryMemberInOrder) {
    // Numbers beyond a double's range become infinity or zero, not errors.
    const auto huge = json::parse("[1e400, -1e400, 1e-400, -0, 0.5e1, 12]");
    ASSERT_TRUE(huge) << huge.error();
    const auto& items = *huge->as_array();
    EXPECT_TRUE(std::isinf(*items[0].as_number()) && *items[0].as_number() > 0);
    EXPECT_TRUE(std::isinf(*items[1].as_number()) && *items[1].as_number() < 0);
    EXPECT_EQ(*items[2].as_number(), 0.0);
    // -0.0 equals 0.0, so only the sign bit shows that the minus was kept.
    EXPECT_TRUE(std::signbit(*items[3].as_number()));
    EXPECT_EQ(*items[4].as_number(), 5.0);
    EXPECT_EQ(*items[5].as_number(), 12.0);

    const auto doc = json::parse(R"({"k": 1, "j": null, "k": 2})");
    ASSERT_TRUE(doc);
    const auto& members = *doc->as_object();
    ASSERT_EQ(members.size(), 3U);
    EXPECT_EQ(members[0].first, "k");
    EXPECT_EQ(members[2].first, "k");
    // For a repeated key, get answers the first member.
    EXPECT_EQ(*doc->get("k")->as_number(), 1.0);
    EXPECT_TRUE(doc->get("j")->is_null());
    EXPECT_EQ(doc->get("none"), nullptr);
}

} // namespace
