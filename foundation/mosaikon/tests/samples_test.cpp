/*
 * Runs each sample through the reader, then checks that its anims bake and that writing it out and
 * reading it back loses nothing. Findings below error severity are tolerated.
 */
#include "mosaikon/reply.hpp"
#include "mosaikon/timeline.hpp"
#include "mosaikon/tests/samples.hpp"

#include <gtest/gtest.h>

using namespace mosaikon;

TEST(Samples, ReadWithoutErrorsAndBake) {
    for (auto text : samples::kAll) {
        auto r = zeln::parse_reply(text);
        for (const auto& i : r.issues)
            EXPECT_NE(i.severity, Severity::Error) << to_string(i) << "\n" << text.substr(0, 40);
        for (const auto& a : r.document.anims) EXPECT_TRUE(timeline::bake_anim(r.document, a)) << a.name;
    }
}

TEST(Samples, CanonicalTextIsAFixedPoint) {
    for (auto text : samples::kAll) {
        auto first = zeln::parse_reply(text).document;
        // The samples themselves need not be canonical, so the comparison starts from the first
        // written text rather than the source.
        auto canonical = first.to_text();
        auto again = zeln::parse_reply(canonical).document;
        EXPECT_EQ(again.to_text(), canonical);
        // Must stop the test on a mismatch, because the loop indexes both lists.
        ASSERT_EQ(again.sprites.size(), first.sprites.size());
        for (std::size_t i = 0; i < first.sprites.size(); ++i) {
            EXPECT_EQ(again.sprites[i].name, first.sprites[i].name);
            EXPECT_EQ(again.sprites[i].grid, first.sprites[i].grid);
        }
        EXPECT_EQ(again.palette, first.palette);
    }
}
