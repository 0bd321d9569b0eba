/*
 * Checks how an anim block is read: durations, header words, steps and tweens. Most cases go
 * through `read`, which parses one block with the aurora palette and hands back the anim, its
 * findings and the final cursor. Comparing the full list of messages also catches extra findings
 * and changes in their order.
 */
#include "helpers.hpp"
#include "mosaikon/anim.hpp"

#include <gtest/gtest.h>

using namespace mosaikon;
using mosaikon::testing::lines_of;
using mosaikon::testing::messages;

namespace {

struct Read {
    std::optional<Anim> anim;
    Issues issues;
    std::size_t cursor;
};

Read read(std::string_view text) {
    ParseContext ctx(lines_of(text), {});
    ctx.cursor = 1;
    auto a = parse::parse_anim(ctx, ctx.lines[0], palette::aurora());
    return {std::move(a), std::move(ctx.issues), ctx.cursor};
}

} // namespace

TEST(Anim, Durations) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> ms;
    };
    // A bare whole number is milliseconds, but a bare fraction or negative is refused. With a
    // unit, fractions of a millisecond are cut (12.9 gives 12), results below 1 rise to 1,
    // infinity saturates at the largest 32-bit value and NaN becomes 1.
    const Case cases[] = {{"120ms", 120}, {"120", 120},  {"1s", 1000},  {"0.25s", 250},
                          {"12.9ms", 12}, {"0", 1},      {"0.5ms", 1},  {"-5ms", 1},
                          {"2S", 2000},   {"1.5", {}},   {"-5", {}},    {"ms", {}},
                          {"120 frames", {}}, {"", {}}, {"infms", 0xFFFFFFFFu}, {"nanms", 1}};
    for (const auto& c : cases) EXPECT_EQ(parse::parse_duration(c.text), c.ms) << c.text;
}

TEST(Anim, HeaderWords) {
    struct Case {
        const char* header;
        AnimMode mode;
        std::uint32_t each;
        std::vector<std::string> messages;
    };
    // Frame rates become rounded milliseconds per frame: 1000/12 is 83.3 and gives 83, 1000/7 is
    // 142.9 and gives 143, and 3000 fps is raised to 1. The later of two competing words wins, as
    // with `loop once`. A bad value keeps the default of 120, and `each` swallows the next word
    // even when that word is `loop`.
    const Case cases[] = {
        {"anim idle", AnimMode::Loop, 120, {}},
        {"anim walk pingpong fps 8", AnimMode::PingPong, 125, {}},
        {"anim walk fps 12", AnimMode::Loop, 83, {}},
        {"anim walk fps 7", AnimMode::Loop, 143, {}},
        {"anim walk fps 3000", AnimMode::Loop, 1, {}},
        {"anim walk fps 0", AnimMode::Loop, 120, {"`0` is not a frame rate"}},
        {"anim walk fps -4", AnimMode::Loop, 120, {"`-4` is not a frame rate"}},
        {"anim walk EACH 2S", AnimMode::Loop, 2000, {}},
        {"anim walk each 100ms fps 8", AnimMode::Loop, 125, {}},
        {"anim walk loop once", AnimMode::Once, 120, {}},
        {"anim walk each", AnimMode::Loop, 120, {"`each` needs a value"}},
        {"anim walk each loop", AnimMode::Loop, 120, {"`loop` is not a duration"}},
        {"anim walk quickly 3",
         AnimMode::Loop,
         120,
         {"`quickly` means nothing on an anim line", "`3` means nothing on an anim line"}},
    };
    for (const auto& c : cases) {
        auto r = read(c.header);
        ASSERT_TRUE(r.anim) << c.header;
        EXPECT_EQ(r.anim->mode, c.mode) << c.header;
        EXPECT_EQ(r.anim->each_ms, c.each) << c.header;
        EXPECT_EQ(messages(r.issues), c.messages) << c.header;
    }
    // A nameless anim is refused without touching the cursor, which leaves the `step` line to the
    // caller.
    auto none = read("anim\nstep idle");
    EXPECT_FALSE(none.anim);
    EXPECT_EQ(none.cursor, 1u);
    EXPECT_EQ(messages(none.issues), std::vector<std::string>{"this anim has no name"});
}

TEST(Anim, BlockLinesAndSteps) {
    auto r = read("anim idle\n\n# note\nStep idle 120ms\n  STEP 80ms idle\nstep idle\nstep idle 5\n"
                  "step a + b 120ms\nstep a+b\nstep a +b\nstep idle 80ms 90ms\nsprite x 8x8\n");
    ASSERT_TRUE(r.anim);
    EXPECT_TRUE(r.issues.empty());
    // Index 11 is the `sprite` line, so the block ended there without consuming it.
    EXPECT_EQ(r.cursor, 11u);
    const auto& items = r.anim->items;
    ASSERT_EQ(items.size(), 8u);
    // `std::get` throws if the item is not a `Step`, so this also checks the kind of each item it
    // fetches.
    auto step = [&](std::size_t i) { return std::get<Step>(items[i]); };
    EXPECT_EQ(step(0).ms, 120u);
    EXPECT_EQ(step(1).ms, 80u);
    // A step without a duration keeps it empty; the anim's own frame time is not copied in.
    EXPECT_EQ(step(2).ms, std::nullopt);
    EXPECT_EQ(step(3).ms, 5u);
    for (std::size_t i = 4; i <= 6; ++i) {
        ASSERT_EQ(step(i).placements.size(), 2u);
        EXPECT_EQ(step(i).placements[0].sprite, "a");
        EXPECT_EQ(step(i).placements[1].sprite, "b");
    }
    EXPECT_EQ(step(7).ms, 90u);
    // One duration is taken off the end, 90ms here, and the one before it stays in the sprite
    // name.
    EXPECT_EQ(step(7).placements[0].sprite, "idle 80ms");
    EXPECT_EQ(step(0).span, (SourceSpan{4, 1, 0}));

    auto bad = read("anim idle\nstep 120ms\nstep\nstep @1,1\n");
    EXPECT_EQ(messages(bad.issues), (std::vector<std::string>{"this step has a duration but no sprite",
                                                              "this step places nothing",
                                                              "a placement with no sprite name"}));
    // Each of the three faulty steps is dropped, while the anim itself survives.
    EXPECT_TRUE(bad.anim->items.empty());
}

TEST(Anim, Tweens) {
    // `float` and `rotate` are other words for bob and spin, and `ms` and `duration` for `total`.
    // Frames default to 8, but to 4 for spin. A leading plus sign is accepted, and -64 is still
    // within range for `amount`.
    auto r = read("anim idle\ntween slime float\ntween slime rotate\ntween slime bob frames=+12 amount=-64 "
                  "total=1.5s\ntween slime bob ms=800\ntween slime bob duration=800ms amount=64\n");
    ASSERT_EQ(r.anim->items.size(), 5u);
    auto tw = [&](std::size_t i) { return std::get<Tween>(r.anim->items[i]); };
    EXPECT_EQ(tw(0).effect, TweenEffect::Bob);
    EXPECT_EQ(tw(0).frames, 8u);
    EXPECT_EQ(tw(0).amount, 2);
    EXPECT_FALSE(tw(0).total_ms);
    EXPECT_EQ(tw(1).effect, TweenEffect::Spin);
    EXPECT_EQ(tw(1).frames, 4u);
    EXPECT_EQ(tw(2).frames, 12u);
    EXPECT_EQ(tw(2).amount, -64);
    EXPECT_EQ(tw(2).total_ms, 1500u);
    EXPECT_EQ(tw(3).total_ms, 800u);
    EXPECT_EQ(tw(4).total_ms, 800u);
    EXPECT_TRUE(r.issues.empty());

    // -2147483648 has no positive counterpart in a 32-bit int, so a range check through the
    // absolute value would overflow on it.
    auto bad = read("anim idle\ntween slime\ntween slime wobble frames=4\ntween slime bob frames=0 frames=257 "
                    "frames=-3 amount=65 amount=-2147483648 total=soon speed=3 fast\n");
    EXPECT_EQ(messages(bad.issues),
              (std::vector<std::string>{"this tween names no effect", "`wobble` is not an effect",
                                        "`frames=0` is out of range", "`frames=257` is out of range",
                                        "`frames=-3` is out of range", "`amount=65` is out of range",
                                        "`amount=-2147483648` is out of range", "`total=soon` is not a duration",
                                        "`speed` is not a tween setting", "`fast` is not a tween setting"}));
    EXPECT_EQ(*bad.issues[0].fix,
              "write `tween slime <effect>` — effects: bob, sway, shake, pulse, flash, spin, wiggle");
    EXPECT_EQ(*bad.issues[1].fix,
              "effects: bob (float up and down (amount = pixels)), sway (drift left and right (amount = pixels)), "
              "shake (jitter in place (amount = pixels)), pulse (darken and brighten along the palette ramp), "
              "flash (one bright frame, then normal), spin (rotate a full turn in 90-degree steps), wiggle "
              "(alternate between normal and mirrored)");
    // Tweens with a missing or unknown effect are dropped. The third has a valid effect and is
    // kept, with its rejected settings left at their defaults.
    ASSERT_EQ(bad.anim->items.size(), 1u);
    EXPECT_EQ(std::get<Tween>(bad.anim->items[0]).frames, 8u);
    EXPECT_EQ(std::get<Tween>(bad.anim->items[0]).amount, 2);
}
