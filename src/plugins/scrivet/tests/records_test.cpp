/*
 * Pins how the record readers turn a JSON reply into pages and page summaries: which shapes are
 * refused, which fields fall back to defaults, and how a time becomes text. Every case hands JSON
 * straight to a reader, so no server takes part.
 */
#include "plugins/scrivet/records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ps = tallowin::plugins::scrivet;

TEST(ScrivetRecords, DefaultsStrictKindsAndTheArrayForm) {
    const auto bare = ps::read_page(R"({"id":"p"})");
    // The outer result says that the reply could be read and the inner one that it held a page, so
    // both must hold before `**bare`.
    ASSERT_TRUE(bare && *bare);
    EXPECT_EQ(**bare, ps::Page{.id = "p"});
    // A page is one only with its id: `{}` was "(untitled)" and "the page is empty".
    for (const char* bad : {"{}", R"({"title":"x","bodyMarkdown":"y"})", R"({"error":"gone"})", R"({"id":null})", "[]",
                            R"({"id":"p","title":null})", R"({"id":"p","currentVersion":3.0})",
                            R"({"id":"p","currentVersion":"3"})", R"({"id":7})", R"({"id":"a","id":"b"})",
                            R"(["a","b","c","d","e","f",1,"h","i","j"])"})
        EXPECT_FALSE(ps::read_page(bad)) << bad;
    const auto positional = ps::read_page(R"(["p1","s1"])");
    ASSERT_TRUE(positional && *positional) << positional.error().message;
    EXPECT_EQ((*positional)->id, "p1");
    EXPECT_EQ((*positional)->space_id, "s1");
    EXPECT_FALSE(ps::read_page_summaries(R"([{"id":"p","position":1.5}])"));
    EXPECT_FALSE(ps::read_page_summaries(R"([{"title":"t"}])"));
    EXPECT_FALSE(ps::read_page_summaries("{}"));
    EXPECT_TRUE(ps::read_page_summaries("[]")->value().empty());
    EXPECT_TRUE(ps::read_page(R"({"id":"p","x":{"a":[1,{}]},"x":[]})"));
}

TEST(ScrivetRecords, TimesComeAsTextOrNumbers) {
    struct Case {
        const char* value;
        const char* text;
    };
    // Fractions are cut toward zero (-2.5 gives -2), and numbers beyond the signed 64-bit range
    // stop at its ends. A value that is neither text nor number gives an empty time, and the page
    // still reads.
    for (const Case& c : {Case{R"("2026-10-06T16:00:00Z")", "2026-10-06T16:00:00Z"}, Case{"1700000000", "1700000000"},
                          Case{"1.5e9", "1500000000"}, Case{"-2.5", "-2"},
                          Case{"18446744073709551615", "9223372036854775807"}, Case{"-1e30", "-9223372036854775808"},
                          Case{"null", ""}, Case{"true", ""}, Case{"[]", ""}, Case{"{}", ""}}) {
        const auto page = ps::read_page(std::string(R"({"id":"p","updatedAt":)") + c.value + "}");
        ASSERT_TRUE(page && *page) << c.value;
        EXPECT_EQ((*page)->updated_at, c.text) << c.value;
    }
}
