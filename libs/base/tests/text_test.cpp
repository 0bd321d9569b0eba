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
}

TEST(Text, FirstCharsCountsCodePoints) {
    EXPECT_EQ(base::first_chars("éàü", 2), "éà");
    EXPECT_EQ(base::first_chars("ab", 5), "ab");
}
