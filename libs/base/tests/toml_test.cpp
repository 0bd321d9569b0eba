#include "base/toml.hpp"

#include <gtest/gtest.h>

TEST(Toml, SyntaxErrorPointsAtTheLine) {
    auto t = base::toml::parse("a = 1\nb = = 2\n");
    ASSERT_FALSE(t);
    const std::string& m = t.error().message;
    EXPECT_TRUE(m.starts_with("TOML parse error at line 2, column 5\n  |\n2 | b = = 2\n  |     ^\n")) << m;
    EXPECT_EQ(t.error().code, "invalid_data");
}

TEST(Toml, RendersPlainKeysFirstSortedAndDropsComments) {
    auto t = base::toml::parse("# mine\n[daemon]\nz = true\na = \"é\"\n[app]\nfont_size = 16.0\n\ntheme = \"x\"\n");
    ASSERT_TRUE(t) << t.error().message;
    (*t).insert_or_assign("top", 3);
    auto text = base::toml::render(*t);
    ASSERT_TRUE(text);
    auto again = base::toml::parse(*text);
    ASSERT_TRUE(again) << *text;
    EXPECT_EQ(*again, *t);
    EXPECT_EQ(text->find("# mine"), std::string::npos);
    EXPECT_LT(text->find("top = 3"), text->find("[app]")) << *text;
    EXPECT_LT(text->find("[app]"), text->find("[daemon]")) << *text;
    EXPECT_LT(text->find("a = \"é\""), text->find("z = true")) << *text;
}

TEST(Toml, ConvertsToAJsonValue) {
    auto t = base::toml::parse("n = 5\nf = 1.5\ns = \"x\"\nb = true\nd = 1979-05-27\n[t]\nl = [1, 2]\n");
    ASSERT_TRUE(t);
    auto v = base::toml::to_json(*t);
    EXPECT_EQ(base::json::write(v), R"({"b":true,"d":"1979-05-27","f":1.5,"n":5,"s":"x","t":{"l":[1,2]}})");
}
