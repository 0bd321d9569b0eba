/*
 * Runs the whole draw loop against a scripted model and checks the log, the recorded takes and the
 * prompts that were sent. Replies are consumed in order, so a script alternates between a drawing
 * and, when a vision model is set, the critique of that drawing. The critiques steer the loop:
 * they let it stop, ask for a revision or force a fresh start. Request indexes in the assertions
 * follow the same alternation, with drawings at even positions and looks at odd ones.
 */
#include "mosaikon/llm/forge/draw_loop.hpp"

#include "forge_fixture.hpp"
#include "mosaikon/llm/forge/draw_pass.hpp"
#include "mosaikon/llm/forge/judging.hpp"

using namespace llm_test;
using Kind = ollama::StopReason::Kind;

namespace {

// Flattening the events to text lets a test compare the order, round numbers and outcomes of a run
// in one assertion.
std::vector<std::string> lines(const ForgeLog& log) {
    std::vector<std::string> out;
    for (const auto& e : log.events) out.push_back(e.fmt());
    return out;
}

} // namespace

// Guards the fixture the other tests build on: if slime() were not clean and sound, their loops
// could take different turns for reasons unrelated to the critiques.
TEST(DrawLoopTest, TheSlimeIsASoundDrawing) {
    Rig rig;
    auto take = read_take(rig.options, slime());
    EXPECT_TRUE(take.clean());
    EXPECT_TRUE(sprites_sound(take.measure));
    EXPECT_TRUE(motion_sound(take.measure));
}

TEST(DrawLoopTest, WithoutAnEyeASoundDraftEndsTheLoop) {
    Rig rig;
    rig.reply(slime());
    ASSERT_TRUE(draw("a slime", rig.options, rig.log).has_value());
    // With no vision model set there is no look, so the draft is the sole request.
    EXPECT_EQ(rig.script->requests.size(), 1U);
    EXPECT_EQ(rig.log.takes.size(), 1U);
}

TEST(DrawLoopTest, NoRevisionBudgetStopsAfterDraftAndLook) {
    Rig rig;
    rig.options.vision_model = "eye";
    // Zero revisions still leaves the first look in place; its critique is logged and attached to
    // the draft even though nothing can act on it.
    rig.options.revise_rounds = 0;
    rig.reply(slime()).reply(critique_reply("a frog", "no", 2));
    ASSERT_TRUE(draw("a slime", rig.options, rig.log).has_value());
    EXPECT_EQ(lines(rig.log), (std::vector<std::string>{"draft — round 0 (clean) — kept",
                                                        "look — reads as \"a frog\" (no, 2/10)"}));
    EXPECT_EQ(rig.log.takes.at(0).critique->reads_as, "a frog");
}

TEST(DrawLoopTest, EmptyNotesEndTheLoop) {
    Rig rig;
    rig.options.vision_model = "eye";
    // This critique rejects the drawing but names neither a likeness nor a fix, so there is
    // nothing to put into a revision. The loop ends after two requests, with success.
    rig.reply(slime()).reply("CORRECT: no");
    ASSERT_TRUE(draw("a slime", rig.options, rig.log).has_value());
    EXPECT_EQ(rig.script->requests.size(), 2U);
}

TEST(DrawLoopTest, MisreadDrawingRestartsAfterARevision) {
    Rig rig;
    rig.options.vision_model = "eye";
    // Draft, revision and restart are each followed by a look. The second "frog" shows that
    // revising did not cure the misreading, so the next drawing starts afresh.
    rig.reply(slime())
        .reply(critique_reply("a frog", "no", 2))
        .reply(slime())
        .reply(critique_reply("a frog", "no", 3))
        .reply(slime())
        .reply(critique_reply("a green slime", "yes", 9));
    ASSERT_TRUE(draw("a slime", rig.options, rig.log).has_value());
    EXPECT_EQ(lines(rig.log), (std::vector<std::string>{
                                  "draft — round 0 (clean) — kept",
                                  "look — reads as \"a frog\" (no, 2/10)",
                                  "envision — round 2 (clean) — kept",
                                  "look — reads as \"a frog\" (no, 3/10)",
                                  "restart — round 4 (clean) — kept",
                                  "look — reads as \"a green slime\" (yes, 9/10)",
                              }));
    // Request 2 is the revision, after the draft at 0 and its look at 1.
    const auto& revise = rig.script->requests.at(2).messages.at(1);
    EXPECT_TRUE(revise.content.starts_with("Here is the sprite you drew, with row and column numbers")) << revise.content;
    EXPECT_NE(revise.content.find("- Someone shown this sprite, with no context, said it looks like: \"a frog\"."),
              std::string::npos);
    EXPECT_NE(rig.script->requests.at(4).messages.back().content.find(
                  "This is a fresh start. Earlier attempts were seen as \"a frog\" — that is not a slime."),
              std::string::npos);
    // Event 4 is the restart; its notes hold the misreading to avoid.
    EXPECT_EQ(rig.log.events.at(4).notes, std::vector<std::string>{"not a frog"});
}

TEST(DrawLoopTest, StuckEnvisionRoundsRestartWithWhatTheyAskedFor) {
    Rig rig;
    rig.options.vision_model = "eye";
    // Raises the bar above the 8 given at first, so a "yes" alone does not end the loop and the
    // rounds can get stuck. The final 9 meets it.
    rig.options.min_score = 9;
    rig.options.revise_rounds = 3;
    rig.reply(slime())
        .reply(critique_reply("a slime", "yes", 8, {"Add a highlight (rows 2-3) ."}))
        .reply(slime())
        .reply(critique_reply("a slime", "yes", 8))
        .reply(slime() + "\n")
        .reply(critique_reply("a slime", "yes", 6))
        .reply(slime())
        .reply(critique_reply("a slime", "yes", 9));
    ASSERT_TRUE(draw("a slime", rig.options, rig.log).has_value());
    auto got = lines(rig.log);
    ASSERT_EQ(got.size(), 8U);
    EXPECT_EQ(got[2], "envision — round 2 (clean) — kept");
    // The entry precedes its look in the log but cites the 6/10 from that look, so whether a
    // drawing is kept is settled after the critique is read. The round 2 drawing scored 8, the
    // same as the draft, and was kept.
    EXPECT_EQ(got[4], "envision — round 4 (clean) — the earlier drawing ranks higher (eye 8/10 vs 6/10)");
    EXPECT_FALSE(rig.log.events[4].kept);
    EXPECT_EQ(got[6], "restart — round 6 (clean) — kept");
    const auto& prompt = rig.script->requests.at(6).messages.back().content;
    EXPECT_NE(prompt.find("An earlier drawing read as \"a slime\" (8/10) and stopped improving"), std::string::npos)
        << prompt;
    EXPECT_NE(prompt.find("- Make the outline thicker at the base"), std::string::npos);
}

TEST(DrawLoopTest, RevisionCutOffBeforeAnyDrawing) {
    Rig rig;
    rig.options.vision_model = "eye";
    // One revision uses up both Length replies: the empty cut-off is asked again, and the second
    // attempt stops after the size line, before any grid.
    rig.options.revise_rounds = 1;
    rig.reply(slime())
        .reply(critique_reply("a frog", "no", 5))
        .reply("", Kind::Length)
        .reply("mosaikon 1\nsize 16x16\n", Kind::Length);
    ASSERT_TRUE(draw("a slime", rig.options, rig.log).has_value());
    ASSERT_EQ(rig.log.events.size(), 3U);
    // The rejected revision gets no look, which leaves three events, and the draw still succeeds
    // because the draft remains.
    EXPECT_EQ(rig.log.events[2].message, "rejected — cut off before any drawing");
    EXPECT_FALSE(rig.log.events[2].kept);
}

TEST(DrawLoopTest, ModelErrorEndsTheLoopKeepingWhatWasRecorded) {
    Rig rig;
    rig.options.vision_model = "eye";
    // The draft succeeds and the look fails. A missing model is not transient, so no retry
    // follows.
    rig.reply(slime()).fail(OllamaError::model_missing("eye"));
    auto r = draw("a slime", rig.options, rig.log);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, OllamaError::Kind::ModelMissing);
    // The log belongs to the caller, so the draft recorded before the failure is still there
    // although draw() returned an error.
    EXPECT_EQ(rig.log.takes.size(), 1U);
}
