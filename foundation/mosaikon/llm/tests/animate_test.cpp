/*
 * Exercises the animation path from the frame sheet through the watch round and the animate pass
 * up to a whole generate call. Tests script the model's replies in a Rig, run one step, and then
 * check the result against the recorded requests and logged events. The slime variants below stand
 * for the outcomes that matter: a sound blink, a redrawn character and a frozen picture.
 */
#include "mosaikon/llm/forge/animate/animate.hpp"
#include "mosaikon/llm/forge/animate/watch.hpp"
#include "mosaikon/llm/forge/draw_pass.hpp"
#include "mosaikon/llm/forge/generate.hpp"

#include "forge_fixture.hpp"
#include "mosaikon/render.hpp"

using namespace llm_test;
using namespace mosaikon::forge::animate;

namespace {

// The slime with one pixel of its body changed.
std::string slime_redrawn_blinking() {
    // Turns one inner 'G' of the first matching row into 'g'. The feedback test expects "1
    // pixel(s) changed", so exactly one may differ, and the fixture has to contain this row.
    std::string doc = slime_blinking();
    auto at = doc.find(".kGGGGGGGGGGGGk.");
    doc[at + 7] = 'g';
    return doc;
}

// A blink whose two frames are the same picture: frozen.
std::string slime_frozen() {
    // Cuts the fixture off at its own idle animation and appends another; both steps show the same
    // sprite without an offset.
    std::string doc = slime();
    return doc.substr(0, doc.find("\nanim idle")) + "\n\nanim idle loop\nstep slime 300ms\nstep slime 300ms\n";
}

// Reads the text the way a model reply is read and keeps just the document, so findings go
// unnoticed here.
ZelnDocument parsed(const std::string& text) {
    Rig rig;
    return read_take(rig.options, text).document;
}

} // namespace

TEST(FrameSheetTest, Scales) {
    struct Case {
        std::uint32_t w, h, scale;
    };
    // The expected scales fit 192 divided by the longer side, held between 3 and 16. A side of 16
    // gives 12 and 24 gives 8; 8 would give 24 and is held at 16, while 100 would give 1 and is
    // held at 3.
    for (auto c : {Case{16, 16, 12}, Case{24, 24, 8}, Case{8, 8, 16}, Case{100, 40, 3}, Case{64, 64, 3}})
        EXPECT_EQ(sheet_scale(c.w, c.h), c.scale) << c.w << "x" << c.h;
}

TEST(FrameSheetTest, RowsStackWithGapsBelowEach) {
    std::string text = slime_blinking() + "\nanim hop loop\nstep slime 100ms\n";
    auto sheet = frame_sheet(parsed(text));
    ASSERT_TRUE(sheet.has_value());
    // Row one is the fixture's blink and row two the added hop, in document order.
    ASSERT_EQ(sheet->rows.size(), 2U);
    EXPECT_EQ(sheet->rows[0].name, "idle");
    EXPECT_EQ(sheet->rows[0].durations, (std::vector<std::uint32_t>{600, 300}));
    EXPECT_EQ(sheet->rows[1].durations, std::vector<std::uint32_t>{100});
    auto image = mosaikon::render::decode_png(sheet->png);
    ASSERT_TRUE(image.has_value());
    // Each row takes 216 pixels for its frames and 36 for the gap below, so two rows make 2 * 252
    // = 504. The longer row sets the width: two frames of 216 with 24 between them.
    EXPECT_EQ(image->height, 504U);
    EXPECT_EQ(image->width, 2 * 216U + 24U);
    // The final 36 lines are background, which shows that the last row has its gap too.
    for (std::uint32_t y = 504 - 36; y < 504; ++y)
        EXPECT_EQ(image->at(100, y), (std::array<std::uint8_t, 4>{12, 12, 16, 255})) << y;
    // The shorter second row leaves the background to its right.
    EXPECT_EQ(image->at(300, 252 + 10), (std::array<std::uint8_t, 4>{12, 12, 16, 255}));
}

TEST(FrameSheetTest, AtMostSixteenFramesAndPingPongInPlayOrder) {
    std::string many = slime();
    many = many.substr(0, many.find("\nanim idle")) + "\n\nanim idle loop\n";
    // The offset alternates so that neighbouring frames differ, and the rising times tell which
    // frames were kept: the sixteenth has i = 15 and lasts 115ms.
    for (int i = 0; i < 20; ++i) many += std::string("step slime@0,") + (i % 2 ? "-1" : "0") + " " + std::to_string(100 + i) + "ms\n";
    auto sheet = frame_sheet(parsed(many));
    ASSERT_TRUE(sheet.has_value());
    EXPECT_EQ(sheet->rows.at(0).durations.size(), 16U);
    EXPECT_EQ(sheet->rows[0].durations.back(), 115U);
    // Feeds the real sheet rows to the prompt, so a change to either the row data or the row
    // wording shows up here.
    auto prompt = prompt::watch("a slime", "bob", sheet->rows, 16, 16, palette::aurora());
    EXPECT_NE(prompt.find("`idle`, 16 frame(s), left to right, shown for 100ms, 101ms,"), std::string::npos);

    std::string pong = slime();
    pong = pong.substr(0, pong.find("\nanim idle")) +
           "\n\nanim idle pingpong\nstep slime 10ms\nstep slime@0,-1 20ms\nstep slime@0,-2 30ms\nstep slime@0,-3 40ms\n";
    auto pong_sheet = frame_sheet(parsed(pong));
    ASSERT_TRUE(pong_sheet.has_value());
    // Four steps play as six frames, because the way back repeats neither the last step nor the
    // first.
    EXPECT_EQ(pong_sheet->rows.at(0).durations, (std::vector<std::uint32_t>{10, 20, 30, 40, 30, 20}));
}

TEST(WatchRoundTest, WithoutAnEyeOnlyCountsChangedSprites) {
    Rig rig;
    auto drawing = read_take(rig.options, slime());
    auto take = read_take(rig.options, slime_redrawn_blinking());
    // Two copies show which entry is updated: the last one gets the count, the earlier one stays
    // at 0.
    rig.log.takes = {take, take};
    auto watched = watch_round(rig.options, take, drawing.document, "a slime", "blink", rig.log);
    ASSERT_TRUE(watched.has_value());
    // The redrawn slime counts, while the second sprite that the blink adds does not.
    EXPECT_EQ(watched->changed_sprites, 1);
    EXPECT_TRUE(rig.script->requests.empty());
    EXPECT_TRUE(rig.log.events.empty());
    EXPECT_EQ(rig.log.takes[0].changed_sprites, 0);
    EXPECT_EQ(rig.log.takes[1].changed_sprites, 1);
}

TEST(WatchRoundTest, TheEyeJudgesTheSheet) {
    Rig rig;
    rig.options.vision_model = "eye";
    rig.reply(critique_reply("a blink", "yes", 8));
    auto drawing = read_take(rig.options, slime());
    auto watched = watch_round(rig.options, read_take(rig.options, slime_blinking()), drawing.document, "a slime",
                               "a slow blink", rig.log);
    ASSERT_TRUE(watched.has_value());
    EXPECT_EQ(watched->critique->score, 8);
    EXPECT_EQ(rig.log.events.at(0).fmt(), "watch — moves as \"a blink\" (yes, 8/10)");
    const auto& r = rig.script->requests.at(0);
    EXPECT_EQ(r.model, "eye");
    // The watch prompt is the first message of its request, whereas the animate pass below has its
    // prompt at index 1.
    EXPECT_NE(r.messages.at(0).content.find("  row 1: `idle`, 2 frame(s), left to right, shown for 600ms, 300ms"),
              std::string::npos);
}

TEST(AnimatePassTest, SoundAnimationIsAcceptedWithoutAnEye) {
    Rig rig;
    rig.reply(slime_blinking());
    auto drawing = read_take(rig.options, slime());
    auto best = run(drawing, "a slime", "a slow blink", rig.options, rig.log);
    // The outer value says that no model error occurred, the inner one that a usable take came
    // back, so both need checking.
    ASSERT_TRUE(best.has_value() && best->has_value());
    EXPECT_EQ((*best)->document.sprites.size(), 2U);
    // A single request means that the sound take was accepted without a further round.
    EXPECT_EQ(rig.script->requests.size(), 1U);
    const auto& prompt = rig.script->requests[0].messages.at(1).content;
    EXPECT_TRUE(prompt.starts_with("This is a finished sprite of a slime:\n\nmosaikon 1\n")) << prompt;
    EXPECT_NE(prompt.find("Animate it: a slow blink\n\nHow:\n1. Keep `slime` EXACTLY as they are"), std::string::npos);
}

TEST(AnimatePassTest, RedrawingCandidateLosesAndIsNamedInTheNextFeedback) {
    Rig rig;
    // The order of replies matters: the frozen take comes first and becomes the best so far, the
    // redrawn one has to lose to it, and the third reply gives the feedback a round to appear in.
    rig.reply(slime_frozen()).reply(slime_redrawn_blinking()).reply(slime_frozen());
    auto drawing = read_take(rig.options, slime());
    auto best = run(drawing, "a slime", "a slow blink", rig.options, rig.log);
    ASSERT_TRUE(best.has_value() && best->has_value());
    ASSERT_EQ(rig.log.events.size(), 3U);
    EXPECT_EQ(rig.log.events[1].message, "the earlier animation ranks higher (the new one redrew the character)");
    // Notes of the third event, because the feedback on the rejected second take goes out with the
    // next request.
    const auto& feedback = rig.log.events[2].notes;
    ASSERT_FALSE(feedback.empty());
    EXPECT_TRUE(feedback[0].starts_with("Your last take was thrown away because it changed the finished drawing: "
                                        "Sprite `slime` was redrawn (1 pixel(s) changed)."))
        << feedback[0];
    EXPECT_EQ((*best)->changed_sprites, 0);
}

TEST(AnimatePassTest, FirstReplyWithoutASpriteEndsThePass) {
    Rig rig;
    rig.reply("I cannot animate that.");
    auto best = run(read_take(rig.options, slime()), "a slime", "blink", rig.options, rig.log);
    ASSERT_TRUE(best.has_value());
    // A reply without a sprite is no error: the outer value is there and the inner one is empty.
    EXPECT_FALSE(best->has_value());
    EXPECT_EQ(rig.messages(), std::vector<std::string>{"no drawing in the reply"});
}

TEST(GenerateTest, OutcomesOfTheAnimation) {
    struct Case {
        std::vector<std::string> replies;
        std::optional<std::string> motion;
        std::size_t sprites;
        std::optional<std::string> note;
    };
    // In order: no motion asked for, a sound blink, a reply without a drawing, and a redrawn
    // character. The last two fall back to the single still sprite and say why in the note.
    const Case cases[] = {
        {{slime()}, std::nullopt, 1, std::nullopt},
        {{slime(), slime_blinking()}, "a slow blink", 2, std::nullopt},
        {{slime(), "nothing here"}, "a slow blink", 1, "no usable animation came back"},
        {{slime(), slime_redrawn_blinking()},
         "a slow blink",
         1,
         "every animation redrew the character (1 sprite(s) changed), so the still is returned with its own idle"},
    };
    for (const auto& c : cases) {
        Rig rig;
        // Without revise rounds the draft takes one reply, leaving the second for the animation,
        // so requests and replies can be compared one to one.
        rig.options.revise_rounds = 0;
        rig.options.motion = c.motion;
        for (const auto& r : c.replies) rig.reply(r);
        std::vector<std::string> heard;
        auto forged = generate([&](const RoundEvent& e) { heard.push_back(e.fmt()); }, rig.options, "a slime");
        ASSERT_TRUE(forged.has_value());
        EXPECT_EQ(forged->document.sprites.size(), c.sprites);
        EXPECT_EQ(forged->motion_note, c.note);
        EXPECT_FALSE(forged->error_note.has_value());
        EXPECT_EQ(forged->events.size(), heard.size());
        EXPECT_EQ(rig.script->requests.size(), c.replies.size());
        EXPECT_EQ(forged->text, forged->document.to_text());
    }
}

TEST(GenerateTest, ModelLostAfterACleanDraft) {
    Rig rig;
    rig.options.vision_model = "eye";
    rig.options.motion = "a slow blink";
    // The draft succeeds and the second request fails, so the run keeps the drawing and reports
    // the failure as a note instead of an error.
    rig.reply(slime()).fail(OllamaError::unreachable("http://127.0.0.1:1/api/chat", "refused"));
    auto forged = generate({}, rig.options, "a slime");
    ASSERT_TRUE(forged.has_value());
    EXPECT_EQ(forged->error_note, OllamaError::unreachable("http://127.0.0.1:1/api/chat", "refused").text());
    EXPECT_EQ(forged->document.sprites.size(), 1U);
    EXPECT_EQ(rig.script->requests.size(), 2U);
}

TEST(GenerateTest, ModelErrorBeforeAnyDrawingFailsTheRun) {
    Rig rig;
    // The very first request fails, so there is no drawing to fall back on and the error itself is
    // returned.
    rig.fail(OllamaError::model_missing("artist"));
    auto forged = generate({}, rig.options, "a slime");
    ASSERT_FALSE(forged.has_value());
    EXPECT_EQ(forged.error().kind, OllamaError::Kind::ModelMissing);
}

TEST(GenerateTest, DrawingWithAnErrorIsReturnedUnanimated) {
    Rig rig;
    rig.options.restarts = 0;
    rig.options.max_repairs = 0;
    rig.options.motion = "blink";
    // The added step names a sprite that the document does not have, which gives the draft an
    // error.
    std::string broken = slime() + "anim bad loop\nstep ghost\n";
    rig.reply(broken);
    auto forged = generate({}, rig.options, "a slime");
    ASSERT_TRUE(forged.has_value());
    EXPECT_FALSE(forged->motion_note.has_value());
    // With restarts and repairs at 0 the count would rise above one if the faulty drawing were
    // animated in spite of its error.
    EXPECT_EQ(rig.script->requests.size(), 1U);
    EXPECT_EQ(forged->document.sprites.size(), 1U);
}

TEST(GenerateTest, NothingDrawnGivesTheEmptyDocument) {
    Rig rig;
    rig.options.restarts = 0;
    rig.reply("no");
    auto forged = generate({}, rig.options, "a slime");
    // A reply without a drawing is still a successful run, unlike a model error; the caller has to
    // look for empty sprites.
    ASSERT_TRUE(forged.has_value());
    EXPECT_EQ(forged->text, "");
    EXPECT_TRUE(forged->document.sprites.empty());
    EXPECT_EQ(forged->events.size(), 1U);
}
