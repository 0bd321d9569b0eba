/*
 * Pins the exact output of the text helpers, from cleaning terminal sequences to clipping,
 * folding, laying out, encoding and lower-casing. The cleaning and folding tests walk tables, and
 * a failing row prints its name or its input and limit. Results are compared byte for byte, so a
 * changed ellipsis, gutter or cut note shows up here. The CappedText tests depend on the order of
 * their pushes, because each accepted line leaves less budget for the next.
 */
#include "plugins/util/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace util = tallowin::plugins::util;

namespace {

struct Case {
    const char* name;
    // Views rather than C strings, because one row holds a NUL byte: its sv literal keeps the full
    // length, where a const char* would stop after the a.
    std::string_view in;
    std::string_view out;
};

} // namespace

// An escape takes only the bytes that belong to it. In \x1b[1é the parameter 1 goes, but é cannot
// be a final byte and is kept; in \x1b]0;t\x1b[x the second ESC ends the title and is dropped
// alone, so [x comes out as plain text.
TEST(SanitizeUntrusted, RemovesEscapesControlsAndHiddenCharacters) {
    using namespace std::string_view_literals;
    // The invalid UTF-8 row splits its literal because b is a hex digit: unsplit, \xff and the b
    // after it would be read as one longer escape.
    const Case cases[] = {
        {"colour around a word", "\x1b[31mred\x1b[0m", "red"},
        {"private mode", "\x1b[?25l", ""},
        {"CSI ended by a non-ASCII letter keeps it", "\x1b[1é", "é"},
        {"window title with BEL", "a\x1b]0;title\x07z", "az"},
        {"hyperlink leaves its label", "\x1b]8;;https://x.test/\x1b\\label\x1b]8;;\x1b\\", "label"},
        {"OSC cut short by ESC [", "\x1b]0;t\x1b[x", "[x"},
        {"unterminated OSC swallows the rest", "keep\x1b]0;abc", "keep"},
        {"charset designation", "\x1b(B", ""},
        {"keypad mode", "\x1b=", ""},
        {"intermediate then a non-final", "\x1b( é", "é"},
        {"ESC at the very end", "end\x1b", "end"},
        {"two ESC then colour", "\x1b\x1b[1mw", "w"},
        {"ESC then a non-ASCII letter", "\x1b" "é", "é"},
        {"ESC then a control", "\x1b\x01x", "x"},
        {"8-bit CSI", "\u009b2J", ""},
        {"8-bit OSC ended by 8-bit ST", "\u009dt\u009c", ""},
        {"8-bit DCS ended by ESC backslash", "\u0090q\x1b\\after", "after"},
        {"lone ST", "\u009c", ""},
        {"CR LF, lone CR, CR at the end", "a\r\nb\rc\r", "a\nb\nc\n"},
        {"CR CR LF", "a\r\r\nb", "a\n\nb"},
        {"line and paragraph separators", "a\u2028b\u2029c", "a\nb\nc"},
        {"tab and LF stay", "a\tb\nc", "a\tb\nc"},
        {"C0, DEL and C1 dropped", "a\x00\x08\x7f\u0085\u008ab"sv, "ab"},
        {"bidi, zero-width and tags dropped",
         "a\u202eb\u2066c\u200bd\ufeffe\U000e0001f\U000e0041g\u061ch\u200e\u200fi\u2060\u2064j", "abcdefghij"},
        {"ZWJ emoji and ZWNJ stay", "\U0001f468\u200d\U0001f469\u200c\u2065", "\U0001f468\u200d\U0001f469\u200c\u2065"},
        {"invalid UTF-8 becomes U+FFFD", "a\xff" "b\xc3", "a\uFFFDb\uFFFD"},
    };
    for (const Case& c : cases) EXPECT_EQ(util::sanitize_untrusted(c.in), c.out) << c.name;
}

// The ellipsis comes on top of the limit: the first three characters of ébcde are four bytes, and
// the result has four characters.
TEST(Clip, CountsCharactersNotBytes) {
    EXPECT_EQ(util::clip("ébcde", 3), "ébc…");
    EXPECT_EQ(util::clip("ébc", 3), "ébc");
    EXPECT_EQ(util::clip("x", 0), "");
    EXPECT_EQ(util::clip("", 0), "");
    EXPECT_EQ(util::clip("\U0001f600\U0001f600", 1), "\U0001f600…");
}

TEST(OneLine, FoldsWhiteSpaceAndClips) {
    // The blank before a word costs one character, so "word one two" at 6 spends 4 + 1 + 1 and
    // stops at o. White space at the end costs nothing until another word follows, which is why ab
    // with three blanks fits a limit of 2 without an ellipsis.
    const struct {
        std::string_view in;
        std::size_t limit;
        std::string_view out;
    } cases[] = {
        {" a\t\n b  ", 10, "a b"},
        {" \t\n\u3000 ", 10, ""},
        {"a\u00a0\u2003b", 10, "a b"},
        {"\x1b[1mbold\x1b[0m\r\nnext", 20, "bold next"},
        {"word one two", 6, "word o…"},
        {"ab cd", 3, "ab …"},
        {"ab cd", 5, "ab cd"},
        {"ab   ", 2, "ab"},
        {"éé éé", 4, "éé é…"},
        {"abc", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(util::one_line(c.in, c.limit), c.out) << c.in << " / " << c.limit;
}

// Removed sequences split the cleaned text into pieces that are folded as they
// come, so words, gaps and the cut must each hold across a piece boundary.
TEST(OneLine, FoldsAcrossRemovedSequences) {
    // In the second row the sanitizer hands over "ab " and " cd" as two pieces; the pending gap is
    // remembered between them, so one blank comes out.
    const struct {
        std::string_view in;
        std::size_t limit;
        std::string_view out;
    } cases[] = {
        {"bo\x1b[1mld", 10, "bold"},
        {"ab \x1b[0m cd", 10, "ab cd"},
        {"ab\x1b[0m cd", 10, "ab cd"},
        {"ab \x1b[0mcd", 10, "ab cd"},
        {"ab\r\ncd", 10, "ab cd"},
        {"ab \x1b[0mcd", 3, "ab …"},
        {"ab\x1b[0m cd", 2, "ab…"},
        {"ab cd", 2, "ab…"},
        {"a\xff" "b c", 2, "a\xEF\xBF\xBD…"},
        {"ab\x1b[0m", 2, "ab"},
        {"ab cd\x1b]0;never ended", 4, "ab c…"},
    };
    for (const auto& c : cases) EXPECT_EQ(util::one_line(c.in, c.limit), c.out) << c.in << " / " << c.limit;
}

TEST(Excerpt, LaysOutForACallCard) {
    EXPECT_EQ(util::excerpt("abc", 2), " ab… (+1 chars)");
    EXPECT_EQ(util::excerpt("x\ny", 5), "\n    │ x\n    │ y");
    EXPECT_EQ(util::excerpt("x\n", 5), "\n    │ x");
    EXPECT_EQ(util::excerpt("a\n\nb", 5), "\n    │ a\n    │ \n    │ b");
    EXPECT_EQ(util::excerpt("", 5), " ");
    EXPECT_EQ(util::excerpt("\x1b[31mé\x1b[0m", 5), " é");
    // The line feed counts towards the limit: a, b, the line feed and c make 4, which leaves def
    // as the 3 counted.
    EXPECT_EQ(util::excerpt("ab\ncdef", 4), "\n    │ ab\n    │ c… (+3 chars)");
}

TEST(CappedText, ChargesLineFeedsAndKeepsTakingShorterLines) {
    util::CappedText capped(8);
    EXPECT_TRUE(capped.push_line("abc"));   // 4
    EXPECT_FALSE(capped.push_line("defg")); // 4 + 5 > 8
    EXPECT_TRUE(capped.cut);
    EXPECT_TRUE(capped.push_line("éé")); // 4 + 3 <= 8: characters, not bytes
    EXPECT_EQ(capped.used, 7u);
    EXPECT_EQ(capped.text, "abc\néé\n");
}

TEST(CappedText, FinishesWithOrWithoutTheCutNote) {
    constexpr std::string_view kNote = "\n… (more was left out to keep this short — ask about one part)";
    // Bytes, not characters: the ellipsis and the dash take three bytes each, so these 66 bytes
    // are 62 characters.
    EXPECT_EQ(kNote.size(), 66u);

    util::CappedText one(20);
    one.push_line("line  ");
    one.push_line(std::string(30, 'x'));
    // Both helpers take the buffer by value and empty only their own copy, so the same one can be
    // passed twice.
    EXPECT_EQ(util::text_with_cut_note(one), "line" + std::string(kNote));
    EXPECT_EQ(util::text_without_cut_note(one), "line");

    util::CappedText whole(20);
    whole.push_line(" line");
    EXPECT_EQ(util::text_with_cut_note(whole), " line");

    util::CappedText empty(0);
    empty.push_line("x");
    EXPECT_EQ(util::text_with_cut_note(empty), kNote);
}

TEST(UrlEncode, KeepsUnreservedBytesOnly) {
    EXPECT_EQ(util::url_encode("é / x~"), "%C3%A9%20%2F%20x~");
    EXPECT_EQ(util::url_encode("aZ09-._~"), "aZ09-._~");
    // A literal plus must be encoded, as form decoding would turn it into a blank.
    EXPECT_EQ(util::url_encode("a+b&c=d"), "a%2Bb%26c%3Dd");
}

TEST(LowerFull, LowersInFullWhereOneCharacterBecomesTwo) {
    EXPECT_EQ(util::lower_full("ABC Äö"), "abc äö");
    // The dotted capital I lowers to i and a combining dot above; the one-for-one lowering drops the dot.
    EXPECT_EQ(util::lower_full("İstanbul"), "i\xCC\x87stanbul");
    EXPECT_EQ(util::unicode_lower("İstanbul"), "istanbul");
    EXPECT_EQ(util::lower_full("a\xFF"), "a\xEF\xBF\xBD"); // invalid bytes come out as U+FFFD
    EXPECT_EQ(util::clip_name("  "), "?");
    EXPECT_EQ(util::clip_name(std::string(41, 'n')), std::string(40, 'n') + "…");
}
