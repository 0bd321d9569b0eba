/*
 * Checks how takes are compared, accepted and annotated, without asking a model. The tests build
 * takes, measures and logs by hand, change a field or two at a time and look at the answer. Many
 * steps build on the state left by the step before, so moving or dropping a line can change what
 * the later ones prove.
 */
#include "mosaikon/llm/forge/judging.hpp"

#include "forge_fixture.hpp"

using namespace llm_test;

namespace {

// The single sprite is what sets this apart from a default Take, which rank does not count as
// clean.
Take clean_take() {
    Take t;
    t.document.sprites.push_back({"a", Grid(1, 1, 0), {}});
    return t;
}

// Passes sprites_sound as it stands, so a failure after one changed field can be put down to that
// field.
SpriteMeasure sound_sprite() {
    SpriteMeasure s;
    s.empty = false;
    s.fill = 0.4F;
    s.colors = 3;
    s.pieces = 1;
    s.biggest = 1;
    return s;
}

} // namespace

TEST(JudgingTest, RankOrder) {
    Take none;
    EXPECT_FALSE(rank(none, false).clean);
    EXPECT_EQ(rank(none, false).soundness, -std::numeric_limits<std::int64_t>::max());
    EXPECT_LT(rank(none, true), rank(clean_take(), true));

    Take unsure = clean_take();
    unsure.critique = Critique{"x", {}, std::nullopt, Verdict::Unsure};
    Take no = clean_take();
    no.critique = Critique{"x", {}, std::nullopt, Verdict::No};
    // With true as second argument, Unsure is worth no more than No. With false, Unsure and a
    // missing critique both give 1 and No gives 0.
    EXPECT_EQ(rank(unsure, true).verdict, rank(no, true).verdict);
    EXPECT_EQ(rank(unsure, false).verdict, 1);
    EXPECT_EQ(rank(clean_take(), false).verdict, 1);
    EXPECT_EQ(rank(no, false).verdict, 0);

    Take redrawn = clean_take();
    // A changed sprite outweighs the critique: a Yes with 10 points still ranks below a No that
    // changed nothing.
    redrawn.changed_sprites = 1;
    redrawn.critique = Critique{"x", {}, 10, Verdict::Yes};
    EXPECT_LT(rank(redrawn, true), rank(no, true));
}

TEST(JudgingTest, SoundnessThresholds) {
    DocumentMeasure m;
    m.sprites = {sound_sprite()};
    EXPECT_TRUE(sprites_sound(m));
    // 0.08 and 0.85 both still pass, while 0.9 is too full.
    for (float fill : {0.08F, 0.85F}) {
        m.sprites[0].fill = fill;
        EXPECT_TRUE(sprites_sound(m)) << fill;
    }
    m.sprites[0].fill = 0.9F;
    EXPECT_FALSE(sprites_sound(m));
    // The fill is still 0.9: tiny lifts that limit, but an empty sprite fails even when tiny.
    m.sprites[0].tiny = true;
    EXPECT_TRUE(sprites_sound(m));
    m.sprites[0].empty = true;
    EXPECT_FALSE(sprites_sound(m));

    MotionMeasure single;
    single.frames = 1;
    // With one frame an overlap of 0 does not count against the animation, but identical does.
    single.min_overlap = 0;
    m.anims = {single};
    EXPECT_TRUE(motion_sound(m));
    m.anims[0].identical = true;
    EXPECT_FALSE(motion_sound(m));
    // Resetting clears identical, so the failure below comes from the low overlap between two
    // frames.
    m.anims[0] = MotionMeasure{};
    m.anims[0].frames = 2;
    m.anims[0].min_overlap = 0.3F;
    EXPECT_FALSE(motion_sound(m));
    EXPECT_FALSE(motion_advice(m).empty());
}

TEST(JudgingTest, GoodEnough) {
    Take t = clean_take();
    t.measure.sprites = {sound_sprite()};
    // With false no critique is needed. With true a missing critique fails, a Yes without a score
    // passes, and a given score is held against the minimum: 6 is below 7, 7 is enough.
    EXPECT_TRUE(good_enough(t, false, 7));
    EXPECT_FALSE(good_enough(t, true, 7));
    t.critique = Critique{"x", {}, std::nullopt, Verdict::Yes};
    EXPECT_TRUE(good_enough(t, true, 7));
    t.critique->score = 6;
    EXPECT_FALSE(good_enough(t, true, 7));
    t.critique->score = 7;
    EXPECT_TRUE(good_enough(t, true, 7));
    // An error in the findings overrules a Yes with a passing score.
    t.findings.push_back(make_issue(LintCode::E201, Severity::Error, {}, "m", std::nullopt));
    EXPECT_FALSE(good_enough(t, true, 7));
}

TEST(JudgingTest, CritiqueLines) {
    EXPECT_EQ(critique_lines(Critique{"a frog", {"fix one"}, 4, Verdict::No}),
              (std::vector<std::string>{"Someone shown this sprite, with no context, said it looks like: \"a frog\". It "
                                        "scored 4/10. That is what you actually drew, not what you meant to draw.",
                                        "fix one"}));
    EXPECT_EQ(critique_lines(Critique{"a slime", {}, std::nullopt, Verdict::Yes}).at(0),
              "Someone shown this sprite, with no context, recognized it: \"a slime\". It reads, but it is not yet as "
              "good as it can be at this size. Make these changes, even where they change the silhouette or the "
              "layout; keep what they do not touch.");
    EXPECT_EQ(critique_lines(Critique{"", {"only"}, 3, Verdict::No}), std::vector<std::string>{"only"});
    EXPECT_TRUE(critique_lines(Critique{}).empty());
}

TEST(JudgingTest, SettleAndAttachTouchTheNewestMatch) {
    ForgeLog log;
    auto event = [](Stage s, std::string reply) {
        RoundEvent e;
        e.stage = s;
        e.reply = std::move(reply);
        e.message = "old";
        return e;
    };
    // All four share the reply text, so the stage decides: the two newest are Look and Watch and
    // are passed over, which makes index 1 the newest match.
    log.events = {event(Stage::Revise, "r"), event(Stage::Revise, "r"), event(Stage::Look, "r"), event(Stage::Watch, "r")};
    settle(log, "r", false, "new");
    EXPECT_EQ(log.events[1].message, "new");
    EXPECT_FALSE(log.events[1].kept);
    EXPECT_EQ(log.events[0].message, "old");
    EXPECT_EQ(log.events[2].message, "old");
    EXPECT_EQ(log.events[3].message, "old");

    Take a = clean_take(), b = clean_take(), c = clean_take();
    a.reply = b.reply = c.reply = "same";
    c.critique = Critique{"seen", {}, 1, Verdict::No};
    // The reply text is the same in all three. Index 2 already has a critique and keeps it, so the
    // new one lands on index 1 and index 0 stays without.
    log.takes = {a, b, c};
    Take judged = a;
    judged.critique = Critique{"new", {}, 9, Verdict::Yes};
    attach_critique(log, judged);
    EXPECT_FALSE(log.takes[0].critique.has_value());
    EXPECT_EQ(log.takes[1].critique, judged.critique);
    EXPECT_EQ(log.takes[2].critique->reads_as, "seen");
}
