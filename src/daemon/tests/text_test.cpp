/*
 * Pins the text helpers with exact expected strings, mostly at their edges: budgets around the
 * length of the clip mark, each kind of line break, empty input and multi-byte characters.
 */
#include "daemon/text.hpp"

#include "base/text.hpp"

#include "testing/text.hpp"

#include <gtest/gtest.h>

using namespace tallowin::daemon;

namespace {

// Counts code points by stepping over each decoded sequence, so a two-byte "é" adds one.
std::size_t chars(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < s.size(); ++n)
        at += base::decode_utf8(s, at).length;
    return n;
}

using testing_support::repeat;

TEST(DaemonText, ClipTextCountsCharactersAndKeepsTheBudget) {
    const std::string long_text = repeat("é", 20'000); // two bytes each
    // The mark takes 10 of the 16,000 characters, which leaves 15,990 of the text, or 31,980
    // bytes.
    auto clipped = clip_text(long_text, 16'000);
    EXPECT_EQ(chars(clipped), 16'000u);
    EXPECT_EQ(clipped, repeat("é", 15'990) + "\n[clipped]");

    // From here the budgets straddle the mark: 5 cuts the mark itself, 10 fits it exactly and 11
    // is the first to leave room for text.
    EXPECT_EQ(clip_text(long_text, 5), "\n[cli");
    EXPECT_EQ(clip_text(long_text, 10), "\n[clipped]");
    EXPECT_EQ(clip_text(long_text, 11), "é\n[clipped]");
    EXPECT_EQ(clip_text(long_text, 0), "");
}

TEST(DaemonText, FrameBlockBreaksAtEveryLineBreak) {
    const std::string_view g = "\n    │ ";
    // Each expected string opens with a gutter before any break is met. So "\r\n\r" gives three:
    // the opening one, one for the CR LF pair and one for the lone CR.
    const std::pair<std::string_view, std::string> cases[] = {
        {"", std::string(g)},
        {"a\r\nb", std::string(g) + "a" + std::string(g) + "b"},
        {"a\n", std::string(g) + "a" + std::string(g)},
        {"a\rb\fc\u2028d", std::string(g) + "a" + std::string(g) + "b" + std::string(g) + "c" + std::string(g) + "d"},
        {"a\n\nb", std::string(g) + "a" + std::string(g) + std::string(g) + "b"},
        {"x\u0085y\u2029z\vw",
         std::string(g) + "x" + std::string(g) + "y" + std::string(g) + "z" + std::string(g) + "w"},
        {"\r\n\r", std::string(g) + std::string(g) + std::string(g)},
    };
    for (const auto& [text, framed] : cases)
        EXPECT_EQ(frame_block(text), framed) << text;
}

TEST(DaemonText, CardLine) {
    const std::string key(80, 'k');
    EXPECT_EQ(card_line(key, "v", 10), "  " + std::string(60, 'k') + "…: v");
    EXPECT_EQ(card_line("path", "a.txt", 100), "  path: a.txt");
    // Three of eight characters fit, so the note reports the five left out.
    EXPECT_EQ(card_line("cmd", "abcdefgh", 3), "  cmd: abc… (+5 chars)");
    EXPECT_EQ(card_line("body", "one\ntwo", 100), "  body:\n    │ one\n    │ two");
}

TEST(DaemonText, JsonValueText) {
    using base::json::Value;
    // The empty string is the one string shown with quotes; the others come through raw, with
    // inner quotes and line feeds unescaped.
    const std::pair<Value, std::string_view> cases[] = {
        {Value(""), "\"\""},
        {Value("abc"), "abc"},
        {Value("say \"hi\"\n"), "say \"hi\"\n"},
        {Value(3), "3"},
        {Value(true), "true"},
        {Value(nullptr), "null"},
        {Value(base::json::Array{Value("a"), Value("b")}), R"(["a","b"])"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(json_value_text(value), text) << text;
}

} // namespace

TEST(DaemonText, TailCharsKeepsNCharactersWithTheEllipsis) {
    struct Case {
        std::string text;
        std::size_t n;
        std::string want;
    };
    // The ellipsis counts towards n: "abcde" with 4 keeps three characters after it, and with n =
    // 1 only the ellipsis remains.
    const std::vector<Case> cases = {
        {"abcd", 4, "abcd"},
        {"abcde", 4, "…cde"},
        {"ééééé", 3, "…éé"},
        {"ab", 1, "…"},
        {"ab", 0, ""},
        {"", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(tail_chars(c.text, c.n), c.want) << c.text << " " << c.n;
}
