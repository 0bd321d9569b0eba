/*
 * Parses an image critique written as free text into what the drawing reads as, a verdict, a score
 * and a list of fixes, and checks how two takes are ranked on such critiques. The parsing tests
 * feed in replies that stray from the requested form, since a model's layout cannot be relied on.
 * The ranking test builds minimal takes with take() and judged() and checks the reason given for
 * preferring the earlier one.
 */
#include "mosaikon/llm/critique.hpp"

#include <gtest/gtest.h>

using namespace mosaikon;
using namespace mosaikon::forge;

TEST(CritiqueTest, ReplyInTheAskedForm) {
    // Mixes line endings and list markers on purpose: "1.", "2)", "-" and a bold "**3.**" are all
    // stripped from the fixes. The bare "ok" is dropped as an entry.
    auto c = Critique::parse("READS_AS: a green slime\r\nCORRECT: yes\nSCORE: 8\nFIXES:\n"
                             "1. Add a highlight to the top left (rows 2-3)\n2) ok\n- add a tail\n**3.** Widen the base\n");
    EXPECT_EQ(c.reads_as, "a green slime");
    EXPECT_EQ(c.verdict, Verdict::Yes);
    EXPECT_EQ(c.score, 8);
    EXPECT_EQ(c.fixes, (std::vector<std::string>{"Add a highlight to the top left (rows 2-3)", "add a tail",
                                                 "Widen the base"}));
}

TEST(CritiqueTest, KeyLines) {
    struct Case {
        std::string reply;
        std::string reads_as;
        Verdict verdict;
        std::optional<std::uint8_t> score;
    };
    // Markdown around a key is ignored, but a separator is required, so "READS_AS a frog" sets
    // nothing. A repeated key overrides the earlier one, even when that clears the score. A
    // CORRECT line that does not say yes means No, while a missing line leaves Unsure. The score
    // is the first run of digits, so -3 gives 3 and 12 is capped at 10, yet 99999999999 gives no
    // score at all.
    const Case cases[] = {
        {"**READS AS:** a frog", "a frog", Verdict::Unsure, std::nullopt},
        {"## Reads_as — a frog", "a frog", Verdict::Unsure, std::nullopt},
        {"> - __reads as__ = a frog", "a frog", Verdict::Unsure, std::nullopt},
        {"READS_AS a frog", "", Verdict::Unsure, std::nullopt},
        {"READS_AS: x\nREADS_AS: y", "y", Verdict::Unsure, std::nullopt},
        {"CORRECT: Yes, mostly", "", Verdict::Yes, std::nullopt},
        {"CORRECT: unsure", "", Verdict::No, std::nullopt},
        {"CORRECT:", "", Verdict::No, std::nullopt},
        {"SCORE: 7/10", "", Verdict::Unsure, 7},
        {"SCORE: 12", "", Verdict::Unsure, 10},
        {"SCORE: about 6 of 10", "", Verdict::Unsure, 6},
        {"SCORE: -3", "", Verdict::Unsure, 3},
        {"SCORE: seven", "", Verdict::Unsure, std::nullopt},
        {"SCORE: 99999999999", "", Verdict::Unsure, std::nullopt},
        {"SCORE: 4\nSCORE: none", "", Verdict::Unsure, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = Critique::parse(c.reply);
        EXPECT_EQ(got.reads_as, c.reads_as) << c.reply;
        EXPECT_EQ(got.verdict, c.verdict) << c.reply;
        EXPECT_EQ(got.score, c.score) << c.reply;
    }
}

TEST(CritiqueTest, FixesSection) {
    EXPECT_TRUE(Critique::parse("READS_AS: x\nFIXES: 1. make it bigger").fixes.empty());
    // The SCORE line closes the section, so the numbered line after it is not collected, nor is
    // the prose before FIXES.
    EXPECT_EQ(Critique::parse("Make the ears bigger\nFIXES:\n1. Move the eyes up\nSCORE: 3\n2. not a fix any more").fixes,
              std::vector<std::string>{"Move the eyes up"});
    // With no key lines at all, the first line of prose serves as the single fix; a remark as
    // short as "nice!" yields nothing.
    EXPECT_EQ(Critique::parse("Plain prose of thirty bytes!!\nsecond line").fixes,
              std::vector<std::string>{"Plain prose of thirty bytes!!"});
    EXPECT_EQ(Critique::parse("nice!"), Critique{});
    EXPECT_EQ(Critique::parse(""), Critique{});
}

namespace {

// A take given no sprite is how these tests represent a drawing that does not load.
Take take(bool clean, std::int64_t changed, std::optional<Critique> critique) {
    Take t;
    if (clean) t.document.sprites.push_back({"a", Grid(1, 1, 0), {}});
    t.changed_sprites = changed;
    t.critique = std::move(critique);
    return t;
}

Critique judged(Verdict v, std::optional<std::uint8_t> score) { return Critique{"x", {}, score, v}; }

} // namespace

TEST(CritiqueTest, RankReasons) {
    // The earlier take comes first and the new one second. Loading is weighed here before any
    // critique exists.
    EXPECT_EQ(rank_reason(take(true, 0, {}), take(false, 0, {})), "the new one does not load");
    EXPECT_EQ(rank_reason(take(true, 0, {}), take(true, 2, {})), "the new one redrew the character");
    // The verdict outweighs the score: an approved 5 beats a rejected 9. Scores decide once the
    // verdicts are equal, as in 8 against 6 below.
    EXPECT_EQ(rank_reason(take(true, 0, judged(Verdict::Yes, 5)), take(true, 0, judged(Verdict::No, 9))),
              "the eye approved the earlier one");
    EXPECT_EQ(rank_reason(take(true, 0, judged(Verdict::Yes, 8)), take(true, 0, judged(Verdict::Yes, 6))),
              "eye 8/10 vs 6/10");
    EXPECT_EQ(rank_reason(take(true, 0, {}), take(true, 0, judged(Verdict::No, std::nullopt))),
              "eye unscored vs unscored");
}
