/*
 * Exercises parsing, rendering and JSON conversion of TOML through the public functions. The two
 * rendering tests parse the output again and compare it with the source table, then search the
 * text for fragments whose spelling or order matters.
 */
#include "base/toml.hpp"

#include <gtest/gtest.h>

TEST(Toml, SyntaxErrorPointsAtTheLine) {
    auto t = base::toml::parse("a = 1\nb = = 2\n");
    ASSERT_FALSE(t);
    const std::string& m = t.error().message;
    // The second "=" of "b = = 2" stands in column 5, so four spaces precede the caret. Only the
    // start is compared, because the parser's own wording follows the caret line.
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
    // "top" sorts after "app" and "daemon", so plain sorted order would put it last. Written there
    // it would be read back as a key of [daemon].
    EXPECT_LT(text->find("top = 3"), text->find("[app]")) << *text;
    EXPECT_LT(text->find("[app]"), text->find("[daemon]")) << *text;
    EXPECT_LT(text->find("a = \"é\""), text->find("z = true")) << *text;
}

TEST(Toml, FloatsAreWrittenInTheirShortestForm) {
    toml::table t;
    // Widening 0.6f gives a double that is not 0.6, so its shortest exact form needs these extra
    // digits.
    t.insert("f32", static_cast<double>(0.6f));
    t.insert("tenth", 0.1);
    t.insert("whole", 5.0);
    t.insert("big", 1e20);
    t.insert("neg", -0.35);
    t.insert("int", 7);
    // Digits inside a string have to come through untouched, even when they look like a long float
    // after "=".
    t.insert("text", "= 0.10000000000000001");
    t.insert("list", toml::array{0.1, "0.10000000000000001", toml::array{0.2}});
    t.insert("inline", toml::table{{"x", 0.3}});
    t.insert("when", toml::date_time{{1979, 5, 27}, {7, 32, 0, 999999000}});
    toml::table sub;
    sub.insert("g", 0.7);
    t.insert("sub", sub);
    auto text = base::toml::render(t);
    ASSERT_TRUE(text);
    for (std::string_view line : {"f32 = 0.6000000238418579\n", "tenth = 0.1\n", "whole = 5.0\n", "big = 1e+20\n",
                                  "neg = -0.35\n", "int = 7\n", "text = \"= 0.10000000000000001\"\n", "g = 0.7\n"})
        EXPECT_NE(text->find(line), std::string::npos) << line << " in\n" << *text;
    auto again = base::toml::parse(*text);
    ASSERT_TRUE(again) << *text;
    EXPECT_EQ(*again, t) << *text;
    // Inside arrays and inline tables too.
    for (std::string_view gone : {"0.20000000000000001", "0.29999999999999999", "0.69999999999999996"})
        EXPECT_EQ(text->find(gone), std::string::npos) << gone << " in\n" << *text;
}

TEST(Toml, ConvertsToAJsonValue) {
    auto t = base::toml::parse("n = 5\nf = 1.5\ns = \"x\"\nb = true\nd = 1979-05-27\n[t]\nl = [1, 2]\n");
    ASSERT_TRUE(t);
    auto v = base::toml::to_json(*t);
    // Keys come out sorted, not in source order, and the date becomes a string because JSON has no
    // date type.
    EXPECT_EQ(base::json::write(v), R"({"b":true,"d":"1979-05-27","f":1.5,"n":5,"s":"x","t":{"l":[1,2]}})");
}
