/*
 * Exercises `parse_placement` on single strings of the form name, bracketed transforms and `@`
 * offset. A bad transform or offset costs only that part and leaves a finding, while a missing
 * name costs the whole placement. Tables of cases drive the first two tests through
 * `read_placement`, which pairs the result with the findings gathered in the parse context.
 */
#include "helpers.hpp"
#include "mosaikon/transform.hpp"

#include <gtest/gtest.h>

using namespace mosaikon;
using mosaikon::testing::messages;

namespace {

struct PlacementRead {
    std::optional<Placement> placement;
    Issues issues;
};

// Each call passes the span {3, 1, 0}, which lets the tests check that findings carry the caller's
// position. The findings are moved out because the context ends with this call.
PlacementRead read_placement(std::string_view text, const Palette& palette = palette::aurora()) {
    ParseContext ctx;
    auto p = parse::parse_placement(ctx, text, {3, 1, 0}, palette);
    return {std::move(p), std::move(ctx.issues)};
}

} // namespace

TEST(Placement, ReadsNameTransformsAndOffset) {
    struct Case {
        const char* text;
        std::vector<Transform> transforms;
        std::int32_t dx, dy;
    };
    // Accepted spellings that must leave no finding. Blank items between commas are skipped,
    // brackets and offset may come in either order, and keywords have synonyms and ignore case. A
    // comma also sits inside `move=2,-1`, so the second number has to be joined back to its item.
    // A turn of -90 becomes 270, the value in `dim=3` is ignored, and `swap=ab>cd` uses only the
    // first character of each side.
    const Case cases[] = {
        {"idle", {}, 0, 0},
        {"idle[]", {}, 0, 0},
        {"idle[,,dim,]", {Transform::dim()}, 0, 0},
        {"idle[flip=h]@3,-2", {Transform::flip(FlipAxis::Horizontal)}, 3, -2},
        {"idle@3,-2[flip=h]", {Transform::flip(FlipAxis::Horizontal)}, 3, -2},
        {"idle [flip=h] @ 3, -2", {Transform::flip(FlipAxis::Horizontal)}, 3, -2},
        {"idle[move=2,-1]", {Transform::move(2, -1)}, 0, 0},
        {"idle[shift=+2,-1]", {Transform::move(2, -1)}, 0, 0},
        {"idle[FLIP=V]", {Transform::flip(FlipAxis::Vertical)}, 0, 0},
        {"idle[mirror=both]", {Transform::flip(FlipAxis::Both)}, 0, 0},
        {"idle[rot=90deg]", {Transform::rotate(Rotation::Deg90)}, 0, 0},
        {"idle[turn=-90]", {Transform::rotate(Rotation::Deg270)}, 0, 0},
        {"idle[dim=3]", {Transform::dim()}, 0, 0},
        {"idle[darken,lighten]", {Transform::dim(), Transform::lit()}, 0, 0},
        {"idle[swap=r>R]", {Transform::swap('r', 'R')}, 0, 0},
        {"idle[swap=r:R]", {Transform::swap('r', 'R')}, 0, 0},
        {"idle[swap=ab>cd]", {Transform::swap('a', 'c')}, 0, 0},
        {"body[dim,move=0,-1]@3,-2", {Transform::dim(), Transform::move(0, -1)}, 3, -2},
    };
    for (const auto& c : cases) {
        auto r = read_placement(c.text);
        ASSERT_TRUE(r.placement) << c.text;
        EXPECT_TRUE(r.issues.empty()) << c.text << ": " << (r.issues.empty() ? "" : r.issues[0].message);
        // The expected name is chosen by the first letter of the text, so a case with a sprite
        // other than `idle` or `body` needs a change here.
        EXPECT_EQ(r.placement->sprite, c.text[0] == 'b' ? "body" : "idle") << c.text;
        EXPECT_EQ(r.placement->transforms, c.transforms) << c.text;
        EXPECT_EQ(r.placement->dx, c.dx) << c.text;
        EXPECT_EQ(r.placement->dy, c.dy) << c.text;
    }
}

TEST(Placement, RefusedItemsAreReported) {
    struct Case {
        const char* text;
        std::vector<std::string> messages;
        std::size_t kept;
    };
    // `kept` counts the transforms that survive. In `move=2,-1,3` the move takes two numbers and
    // the `3` is left as an item of its own, so one is kept. An unclosed bracket is reported, yet
    // the `flip=h` inside it still applies. The unit in `rot=90deg` must be lower case, although
    // keywords are not case-sensitive. `swap=Q>Z` yields one finding, for the first unknown key.
    const Case cases[] = {
        {"idle[move=2,-1,3]", {"`3` is not a transform"}, 1},
        {"idle[flip]", {"`flip` is not a transform"}, 0},
        {"idle[flip=vh]", {"`flip=vh` is not a transform"}, 0},
        {"idle[rot=45]", {"`rot=45` is not a transform"}, 0},
        {"idle[rot=90DEG]", {"`rot=90DEG` is not a transform"}, 0},
        {"idle[swap=r]", {"`swap=r` is not a transform"}, 0},
        {"idle[spin]", {"`spin` is not a transform"}, 0},
        {"idle[flip=h", {"`idle[flip=h` opens `[` but never closes it"}, 1},
        {"idle[swap=Q>Z]", {"transform `swap=Q>Z` names color `Q`, which is not in the `aurora` palette"}, 0},
    };
    for (const auto& c : cases) {
        auto r = read_placement(c.text);
        // Refused items never cost the placement itself.
        ASSERT_TRUE(r.placement) << c.text;
        EXPECT_EQ(messages(r.issues), c.messages) << c.text;
        EXPECT_EQ(r.placement->transforms.size(), c.kept) << c.text;
        for (const auto& i : r.issues) {
            EXPECT_EQ(i.code, LintCode::E205);
            EXPECT_EQ(i.span, (SourceSpan{3, 1, 0}));
        }
    }
}

TEST(Placement, TintWithUnknownKeyListsThePaletteKeys) {
    auto r = read_placement("idle[tint=Q]");
    ASSERT_EQ(r.issues.size(), 1u);
    EXPECT_EQ(r.issues[0].message, "transform `tint=Q` names color `Q`, which is not in the `aurora` palette");
    // The keys are listed in palette order with no separators.
    EXPECT_EQ(*r.issues[0].fix, "use one of: kKwWrRoOyYgGcCbBmMnNsSpPjJlLaAvV");
    EXPECT_TRUE(r.placement->transforms.empty());
    // A palette with no entries turns the key check off, so the unknown `Q` is accepted as it
    // stands.
    auto empty = read_placement("idle[tint=Q]", Palette("custom", {}));
    EXPECT_TRUE(empty.issues.empty());
    EXPECT_EQ(empty.placement->transforms, std::vector<Transform>{Transform::tint('Q')});
}

TEST(Placement, BadOffsetsAndMissingNames) {
    // No number, one number and non-numbers each give a single finding and leave the offset at 0,
    // with the sprite name kept.
    for (auto text : {"idle@", "idle@1", "idle@a,b"}) {
        auto r = read_placement(text);
        ASSERT_TRUE(r.placement) << text;
        ASSERT_EQ(r.issues.size(), 1u) << text;
        EXPECT_EQ(r.issues[0].code, LintCode::E206);
        EXPECT_EQ(r.placement->dx, 0);
    }
    EXPECT_EQ(read_placement("idle@").issues[0].message, "`@` is not an offset");
    // The offset is well formed here, so the missing name is the only finding.
    auto none = read_placement("@2,2");
    EXPECT_FALSE(none.placement);
    EXPECT_EQ(messages(none.issues), std::vector<std::string>{"a placement with no sprite name"});
    // Both problems are reported, the offset first.
    auto both = read_placement("@x");
    EXPECT_EQ(messages(both.issues), (std::vector<std::string>{"`@x` is not an offset", "a placement with no sprite name"}));
}
