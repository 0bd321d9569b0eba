#include "base/text.hpp"

#include <gtest/gtest.h>

TEST(Text, TrimTakesUnicodeWhiteSpace) {
    EXPECT_EQ(base::trim(" \t\u00a0x y\u3000\n"), "x y");
    EXPECT_EQ(base::trim("   "), "");
    EXPECT_EQ(base::trim("é"), "é");
    // Broken sequences stay: lone 0xA0 and 0x85 bytes, an overlong space.
    EXPECT_EQ(base::trim("\xa0x\x85"), "\xa0x\x85");
    EXPECT_EQ(base::trim("\xc0\xa0x"), "\xc0\xa0x");
}

TEST(Text, Utf8Checks) {
    EXPECT_TRUE(base::valid_utf8("añ€😀"));
    for (const char* bad : {"\xff", "\xc3", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80"}) EXPECT_FALSE(base::valid_utf8(bad)) << bad;

    // Long ASCII runs are read in wide blocks: a fault anywhere in one is found,
    // and a character straddling a block's edge is read whole.
    const std::string run(130, 'a');
    EXPECT_TRUE(base::valid_utf8(run));
    for (std::size_t at : {0, 7, 8, 31, 63, 64, 100, 129}) {
        std::string s = run;
        s[at] = '\xff';
        EXPECT_FALSE(base::valid_utf8(s)) << "bad byte at " << at;
        s.replace(at, 1, "\xe2\x82\xac");
        EXPECT_TRUE(base::valid_utf8(s)) << "euro sign at " << at;
    }
}

TEST(Text, FirstCharsCountsCodePoints) {
    EXPECT_EQ(base::first_chars("éàü", 2), "éà");
    EXPECT_EQ(base::first_chars("ab", 5), "ab");
}

TEST(Text, PrintablePrefixLeavesControlsOutAndDoesNotCountThem) {
    EXPECT_EQ(base::printable_prefix("a\nb\x7f\xc2\x85" "c\xc2\xa0" "d", 3), "abc");
    EXPECT_EQ(base::printable_prefix("\x01\x02\xc3\xa9\xc3\xa9", 1), "\xc3\xa9");
    EXPECT_EQ(base::printable_prefix("x\xff", 5), "x\xef\xbf\xbd");
    EXPECT_EQ(base::printable_prefix("abc", 0), "");
}

TEST(Text, DecodeUtf8GivesReplacementForEachBadByte) {
    const struct {
        std::string_view text;
        char32_t cp;
        std::size_t length;
    } cases[] = {
        {"a", U'a', 1},           {"é", U'é', 2},           {"€", U'€', 3},           {"😀", U'😀', 4},
        {"\xff", 0xFFFD, 1},      {"\xc3", 0xFFFD, 1},      {"\xc0\xaf", 0xFFFD, 1},  {"\xed\xa0\x80", 0xFFFD, 1},
        {"\xf4\x90\x80\x80", 0xFFFD, 1}, {"\x80", 0xFFFD, 1}, {"\xe2\x82", 0xFFFD, 1},
    };
    for (const auto& c : cases) {
        auto got = base::decode_utf8(c.text, 0);
        EXPECT_EQ(got.cp, c.cp) << c.text;
        EXPECT_EQ(got.length, c.length) << c.text;
    }
}

TEST(Text, TrimEndKeepsTheStart) {
    EXPECT_EQ(base::trim_end(" a \u3000\n"), " a");
    EXPECT_EQ(base::trim_end("\t"), "");
}

TEST(Text, PercentEncodeKeepsUnreservedBytes) {
    EXPECT_EQ(base::percent_encode("a-z_0.9~ /é"), "a-z_0.9~%20%2F%C3%A9");
    EXPECT_EQ(base::percent_encode("a/b c", true), "a/b%20c");
}

TEST(Text, UuidTextIsHyphenatedLowerHex) {
    std::array<std::uint8_t, 16> id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(0xA0 + i);
    EXPECT_EQ(base::uuid_text(id), "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
}

TEST(Text, ParseUuidReadsTheUsualTextForms) {
    std::array<std::uint8_t, 16> id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(0xA0 + i);
    for (const char* form : {"a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf", "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF",
                             "{a0a1a2a3-A4A5-a6a7-a8a9-aaabacadaeaf}", "{a0a1a2a3a4a5a6a7a8a9aaabacadaeaf}",
                             "urn:uuid:a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf",
                             "urn:uuid:a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"})
        EXPECT_EQ(base::parse_uuid(form), id) << form;
    for (const char* bad : {"", "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaea", "a0a1a2a3a4a5-a6a7-a8a9-aaab-acadaeaf",
                            "urn:uuid:{a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf}",
                            "URN:UUID:a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf",
                            "g0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf", "{a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf"})
        EXPECT_EQ(base::parse_uuid(bad), std::nullopt) << bad;
}

TEST(Text, EscapeSequencesEndWhereTheirBytesSay) {
    struct Case {
        std::string_view text;
        std::size_t end;
    };
    const Case cases[] = {
        {"\x1b[31mred", 5},            // a control sequence at its final byte
        {"\x1b[31\x07m", 4},           // a control inside ends it, and is kept
        {"\x1b]0;title\x07rest", 10},  // a string at BEL
        {"\x1b]8;;x\x1b\\rest", 8},    // a string at ESC backslash
        {"\x1b(Bplain", 3},            // an intermediate and its final byte
        {"\x1b\xe2\x80\x94", 1},       // ESC before a character fits nothing: the character stays whole
        {"\xc2\x9b" "2Jx", 4},         // CSI as UTF-8
        {"\xc2\x9d" "0;t\x07x", 6},    // OSC as UTF-8
        {"\u009D0;t\u009Cx", 7},     // and ended by ST as UTF-8
        {"\x1b]0;never ended", 15},    // a string cut short takes the rest
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(base::starts_escape_sequence(c.text, 0)) << c.text;
        EXPECT_EQ(base::escape_sequence_end(c.text, 0), c.end) << c.text;
    }
    EXPECT_FALSE(base::starts_escape_sequence("\xc2\xa0", 0));
}
