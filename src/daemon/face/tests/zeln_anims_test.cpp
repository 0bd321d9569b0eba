/*
 * Checks how missing mood animations are filled into a parsed document, how ones of the
 * synthesized shape are rebuilt, and how mood words map to animation names. Most tests parse a
 * small text document, change it in place with fill_mood_anims or retime_synthesized, and then
 * read back its sprites and anims. Others call the script and synthesis functions directly with
 * hand-made Expressions, which leaves the parser out. Item counts and total lengths are fixed
 * numbers, so a change to a script's timing or beats shows up here.
 */
#include "daemon/face/zeln_anims.hpp"

#include "daemon/face/tests/face_fixture.hpp"

#include <gtest/gtest.h>

#include <numeric>

using namespace tallowin::daemon::zeln_anims;
using tallowin::daemon::face_test::document;
using tallowin::daemon::face_test::kOwl;
using tallowin::daemon::face_test::kOwlBlink;
using tallowin::daemon::face_test::kOwlBlinkOtherSize;

namespace {

// Keeps document order, so comparing the lists also checks where new entries were added.
std::vector<std::string> sprite_names(const mosaikon::ZelnDocument& d) {
    std::vector<std::string> out;
    for (const auto& s : d.sprites) out.push_back(s.name);
    return out;
}
std::vector<std::string> anim_names(const mosaikon::ZelnDocument& d) {
    std::vector<std::string> out;
    for (const auto& a : d.anims) out.push_back(a.name);
    return out;
}
// Returns a reference into the document, and throws on a missing name so that the test fails there
// instead of reading something else. A caller that changes d.anims afterwards must take a copy
// first.
const mosaikon::Anim& anim(const mosaikon::ZelnDocument& d, std::string_view name) {
    for (const auto& a : d.anims)
        if (a.name == name) return a;
    throw std::runtime_error("no anim " + std::string(name));
}

std::uint32_t script_length(const std::vector<Beat>& beats) {
    std::uint32_t sum = 0;
    // A beat is a variant. Kinds that have total_ms count with that whole length, the others with
    // their own ms; the choice is made at compile time for each kind.
    for (const auto& b : beats)
        std::visit([&](const auto& x) {
            if constexpr (requires { x.total_ms; }) sum += x.total_ms;
            else sum += x.ms;
        }, b);
    return sum;
}

} // namespace

TEST(ZelnAnims, FillingAOneSpriteDocumentAddsThoughtSpritesAndTheSevenMoods) {
    auto d = document("32x32", kOwl);
    fill_mood_anims(d);
    EXPECT_EQ(sprite_names(d), (std::vector<std::string>{"owl", "thought_puff_sm", "thought_puff_md", "thought_bubble"}));
    EXPECT_EQ(anim_names(d), (std::vector<std::string>{"idle", "thinking", "listening", "speaking", "typing",
                                                        "celebrating", "battling_bugs"}));
    // The fourth item is the step with the complete cloud. std::get throws if the item is a tween,
    // which also fails the test.
    const auto& fourth = std::get<mosaikon::Step>(anim(d, "thinking").items.at(3));
    ASSERT_EQ(fourth.placements.size(), 4u);
    // The base comes first at 0,0 and the puffs follow from the lowest to the highest, dy 11, 6
    // and 0, so the bubble ends at the top edge of the canvas.
    const std::vector<std::tuple<std::string, int, int>> expected = {
        {"owl", 0, 0}, {"thought_puff_sm", 28, 11}, {"thought_puff_md", 27, 6}, {"thought_bubble", 25, 0}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(fourth.placements[i].sprite, std::get<0>(expected[i]));
        EXPECT_EQ(fourth.placements[i].dx, std::get<1>(expected[i]));
        EXPECT_EQ(fourth.placements[i].dy, std::get<2>(expected[i]));
    }
    EXPECT_EQ(fourth.ms, 2800u);
    // The puffs are drawn in the palette's darkest and lightest colours.
    const auto* bubble = d.find_sprite("thought_bubble");
    ASSERT_NE(bubble, nullptr);
    EXPECT_EQ(bubble->grid.width, 7);
    EXPECT_EQ(bubble->grid.height, 5);
    // Grid cells hold indexes into the palette, so the key is read through entries; the corner
    // cell is compared with kTransparent directly.
    EXPECT_EQ(d.palette.entries[bubble->grid.at(2, 0)].key, U'k');
    EXPECT_EQ(d.palette.entries[bubble->grid.at(3, 2)].key, U'W');
    EXPECT_EQ(bubble->grid.at(0, 0), mosaikon::kTransparent);
}

TEST(ZelnAnims, BlinkVariantsNeedABlinkSpriteOfTheBaseSize) {
    struct Case {
        std::string blocks;
        std::size_t idle_items, listening_items;
        bool blinks;
    };
    // With a matching blink sprite idle grows from 2 items to 8 and listening from 4 to 6. A blink
    // sprite of another size gives the same counts as none at all.
    const std::vector<Case> cases = {
        {std::string(kOwl), 2, 4, false},
        {std::string(kOwl) + std::string(kOwlBlink), 8, 6, true},
        {std::string(kOwl) + std::string(kOwlBlinkOtherSize), 2, 4, false},
    };
    for (const auto& c : cases) {
        auto d = document("32x32", c.blocks);
        fill_mood_anims(d);
        EXPECT_EQ(anim(d, "idle").items.size(), c.idle_items) << c.blocks;
        EXPECT_EQ(anim(d, "listening").items.size(), c.listening_items) << c.blocks;
        if (c.blinks) {
            // The blink is the second item, right after the first hold on the base.
            EXPECT_EQ(std::get<mosaikon::Step>(anim(d, "idle").items.at(1)).placements.at(0).sprite, "owl_blink");
        }
    }
}

TEST(ZelnAnims, ASmallCanvasGetsNoThoughtsAndThinksWithMotion) {
    // At 15 columns no thought sprites are added, although the canvas is 40 rows high; thinking
    // then starts with a pulse tween in place of the puffs.
    auto d = document("15x40", kOwl);
    fill_mood_anims(d);
    EXPECT_EQ(sprite_names(d), std::vector<std::string>{"owl"});
    const auto& first = anim(d, "thinking").items.at(0);
    ASSERT_TRUE(std::holds_alternative<mosaikon::Tween>(first));
    EXPECT_EQ(std::get<mosaikon::Tween>(first).effect, mosaikon::TweenEffect::Pulse);
}

TEST(ZelnAnims, FillingKeepsWhatTheDocumentHasAndAppendsTheRestInOrder) {
    // Typing is put before idle on purpose: animations already present keep their positions, and
    // the five missing moods follow behind them in the usual order.
    auto d = document("32x32", std::string(kOwl) +
                                   "sprite thought_bubble 1x1\nR\n"
                                   "anim typing loop\nstep owl\nanim idle once\nstep owl 50ms\n");
    // Plain auto makes copies here, which is needed because filling appends to d.anims and could
    // leave references dangling.
    const auto typing = anim(d, "typing"), idle = anim(d, "idle");
    fill_mood_anims(d);
    EXPECT_EQ(anim_names(d), (std::vector<std::string>{"typing", "idle", "thinking", "listening", "speaking",
                                                        "celebrating", "battling_bugs"}));
    EXPECT_EQ(anim(d, "typing"), typing);
    EXPECT_EQ(anim(d, "idle"), idle);
    // The drawn bubble stays as it is and is the one that rises.
    EXPECT_EQ(d.find_sprite("thought_bubble")->grid.width, 1);
    // The existing bubble keeps its place in front of the two puffs, which are appended.
    EXPECT_EQ(sprite_names(d), (std::vector<std::string>{"owl", "thought_bubble", "thought_puff_sm", "thought_puff_md"}));
}

TEST(ZelnAnims, ADocumentWithoutSpritesIsLeftAlone) {
    // With no sprite there is no base to animate, so neither animations nor thought sprites
    // appear.
    auto d = document("32x32", "");
    fill_mood_anims(d);
    EXPECT_TRUE(d.anims.empty());
    EXPECT_TRUE(d.sprites.empty());
}

TEST(ZelnAnims, ScriptsLastAsLongAsTheirBeatsSay) {
    // The second flag after the base name is the talk expression, as the "owl_talk" step in the
    // next test shows. Flags left out count as absent.
    Expressions none{"owl"};
    Expressions all{"owl", true, true, true, true};
    struct Case {
        std::string_view name;
        bool thoughts;
        const Expressions& e;
        std::uint32_t ms;
    };
    // The same mood differs in length with the expressions it can use: idle takes 14'460 ms with
    // all of them and 12'400 without, a difference of 2'060. An unknown name such as "wave" gets
    // the length of idle.
    const std::vector<Case> cases = {
        {"idle", false, all, 14'460},        {"idle", false, none, 12'400},
        {"thinking", true, none, 6'300},     {"thinking", false, all, 5'200},
        {"listening", false, all, 6'310},    {"listening", false, none, 6'200},
        {"speaking", false, all, 2'360},     {"speaking", false, none, 1'620},
        {"typing", false, all, 2'480},       {"celebrating", false, all, 2'580},
        {"celebrating", false, none, 2'380}, {"battling_bugs", true, all, 1'940},
        {"wave", false, none, 12'400},
    };
    for (const auto& c : cases) EXPECT_EQ(script_length(mood_script(c.name, c.thoughts, c.e)), c.ms) << c.name;
}

TEST(ZelnAnims, MissingExpressionsShowTheBase) {
    Expressions talk_only{"owl", false, true, false, false};
    auto a = synthesize_mood_anim("speaking", talk_only, std::nullopt);
    // Stops the test before the fixed indexes below could run past the end.
    ASSERT_EQ(a.items.size(), 12u);
    EXPECT_EQ(std::get<mosaikon::Step>(a.items[0]).placements[0].sprite, "owl_talk");
    // With no other expression than talk, this later step falls back to the plain base sprite.
    EXPECT_EQ(std::get<mosaikon::Step>(a.items[10]).placements[0].sprite, "owl");
    auto wave = synthesize_mood_anim("wave", talk_only, std::nullopt);
    EXPECT_EQ(wave.name, "wave");
    // An unknown name keeps its own name but receives the items of idle.
    EXPECT_EQ(wave.items, synthesize_mood_anim("idle", talk_only, std::nullopt).items);
    EXPECT_EQ(wave.each_ms, 120u);
    EXPECT_EQ(wave.mode, mosaikon::AnimMode::Loop);
}

TEST(ZelnAnims, OnlyAnimsOfTheSynthesizersShapeAreRetimed) {
    struct Case {
        std::string_view what;
        std::string anims;
        std::size_t rebuilt;
    };
    // Only the first two count as synthesized. Each of the others breaks one condition: an
    // expression sprite in a step, neither a tween nor a thought puff, a name that is not a mood
    // in exact lower case, or a base moved away from 0,0.
    const std::vector<Case> cases = {
        {"hold and bob", "anim idle loop\nstep owl 10400ms\ntween owl bob frames=4 amount=1 total=2000ms\n", 1},
        {"thought puffs", "anim thinking loop\nstep owl 1400ms\nstep owl + thought_puff_sm@28,11 600ms\n", 1},
        {"a blink step", "anim idle loop\nstep owl 900ms\nstep owl_blink 100ms\ntween owl bob\n", 0},
        {"plain steps", "anim idle loop\nstep owl 900ms\nstep owl 100ms\n", 0},
        {"another name", "anim wave loop\ntween owl bob\n", 0},
        {"a moved base", "anim idle loop\nstep owl@1,0\ntween owl bob\n", 0},
        {"the look sprite", "anim thinking loop\nstep owl_look + thought_puff_sm@28,11\nstep owl\n", 0},
        {"letter case", "anim Idle loop\ntween owl bob\n", 0},
    };
    for (const auto& c : cases) {
        // The blink and look sprites are defined in each document, so a rejected case is turned
        // down for its shape and not for a sprite it lacks.
        auto d = document("32x32", std::string(kOwl) + std::string(kOwlBlink) +
                                       "sprite owl_look 2x2\nWW\nWW\n" + c.anims);
        EXPECT_EQ(retime_synthesized(d), c.rebuilt) << c.what;
    }
}

TEST(ZelnAnims, ARetimedIdleUsesTheBlinkSpriteNowDrawn) {
    auto d = document("32x32", std::string(kOwl) + std::string(kOwlBlink) +
                                   "anim wave loop\nstep owl\nanim idle loop\nstep owl 10400ms\ntween owl bob\n");
    // Pairs the index in d.anims with the base sprite's name: wave at 0 is passed over and idle is
    // at 1.
    EXPECT_EQ(synthesized_bases(d.anims), (std::vector<SynthesizedBase>{{1, "owl"}}));
    EXPECT_EQ(retime_synthesized(d), 1u);
    // The rebuilt animation stays in its old slot behind wave, which is why it can be read as
    // anims[1] below.
    ASSERT_EQ(anim_names(d), (std::vector<std::string>{"wave", "idle"}));
    // Eight items, the same as a fresh idle with a blink sprite; the two written in the document
    // are gone.
    EXPECT_EQ(d.anims[1].items.size(), 8u);
    EXPECT_EQ(std::get<mosaikon::Step>(d.anims[1].items[1]).placements[0].sprite, "owl_blink");
    // Retiming also supplies the thought sprites, though only idle was rebuilt.
    EXPECT_NE(d.find_sprite("thought_bubble"), nullptr);
}

TEST(ZelnAnims, MoodWordsChooseAnimationNames) {
    using V = std::vector<std::string_view>;
    // Names are listed in order of preference, with the full mood name first. Outer spaces are
    // dropped, no-break and em space included, but punctuation is not, so "watching!" is no known
    // word and gives idle.
    const std::vector<std::pair<std::string_view, V>> cases = {
        {"  Watching ", {"listening", "listen"}},
        {"\u00a0THINKING\u2003", {"thinking", "think"}},
        {"elated", {"celebrating", "celebrate"}},
        {"executing", {"typing", "type"}},
        {"explaining", {"speaking", "speak"}},
        {"bug_hunt", {"battling_bugs", "battle", "battling"}},
        {"", {"idle"}},
        {"idle", {"idle"}},
        {"watching!", {"idle"}},
    };
    for (const auto& [word, names] : cases) EXPECT_EQ(anim_for_mood(word), names) << word;
}
