/*
 * Runs whole documents through the parser and checks what it reads together with what it reports.
 * The parser keeps going after most mistakes, so many tests expect an issue and a usable document
 * with defaults at once. Expected line numbers count from the first line of the text, which
 * matters when lines are added to an input. Where a test looks at the first or last issue, the
 * order of reporting is part of what it checks.
 */
#include "helpers.hpp"

#include <gtest/gtest.h>

using namespace mosaikon;
using mosaikon::testing::find_code;
using mosaikon::testing::messages;
using mosaikon::testing::parse_text;

TEST(Parser, EmptyTextAndDefaults) {
    // Blank lines and comments count as nothing: the empty document gets one single issue and
    // keeps every default.
    for (auto text : {"", "\n  \n# only a comment\n"}) {
        auto p = parse_text(text);
        EXPECT_EQ(messages(p.issues), std::vector<std::string>{"the document is empty"}) << text;
        EXPECT_EQ(p.doc.width, 16);
        EXPECT_EQ(p.doc.height, 16);
        EXPECT_EQ(p.doc.version, 1u);
        EXPECT_EQ(p.doc.palette.name, "aurora");
    }
}

TEST(Parser, HeaderVersions) {
    struct Case {
        const char* header;
        const char* message; // nullptr: no header finding
        Severity severity;
    };
    // `+1` and `01` both read as version 1, while `-1` does not count as a number at all. A higher
    // version is an error, but the sprite after it is still read.
    const Case cases[] = {
        {"MOSAIKON 1", nullptr, Severity::Error},
        {"mosaikon +1", nullptr, Severity::Error},
        {"mosaikon 01", nullptr, Severity::Error},
        {"mosaikon", "the header has no version number", Severity::Warning},
        {"mosaikon -1", "the header has no version number", Severity::Warning},
        {"mosaikon 2", "this is mosaikon format 2, but this build speaks 1", Severity::Error},
    };
    for (const auto& c : cases) {
        // The rest of the document is complete and its anim uses the sprite, so any issue must
        // come from the header.
        auto p = parse_text(std::string(c.header) + "\nsize 2x1\nsprite a\nkk\nanim i\nstep a\n");
        auto* e002 = find_code(p.issues, LintCode::E002);
        if (!c.message) {
            EXPECT_TRUE(p.issues.empty()) << c.header;
            continue;
        }
        ASSERT_TRUE(e002) << c.header;
        EXPECT_EQ(e002->message, c.message);
        EXPECT_EQ(e002->severity, c.severity);
        EXPECT_EQ(p.doc.sprites.size(), 1u);
    }
}

TEST(Parser, MissingHeaderAndProse) {
    auto with_sprite = parse_text("size 16x16\nsprite a 1x1\nk\n");
    EXPECT_EQ(with_sprite.issues[0].code, LintCode::E001);
    // Without a header, a sprite in the text is enough to lower the issue to a warning; the size
    // and anim lines below are not, so it stays an error.
    EXPECT_EQ(with_sprite.issues[0].severity, Severity::Warning);
    EXPECT_EQ(with_sprite.doc.width, 16);
    auto without = parse_text("size 16x16\nanim a\n");
    EXPECT_EQ(without.issues[0].severity, Severity::Error);

    // The context starts with an issue already in it. Prose before the header gives up on the
    // document: E010 replaces the earlier issue, has no line, and no sprite is read.
    ParseContext ctx(mosaikon::testing::lines_of("Here is your sprite:\nmosaikon 1\nsprite a 1x1\nk\n"),
                     {make_issue(LintCode::E008, Severity::Warning, {1, 1, 0}, "note", std::nullopt, true)});
    auto doc = parse::parse_document(ctx);
    ASSERT_EQ(ctx.issues.size(), 1u);
    EXPECT_EQ(ctx.issues[0].code, LintCode::E010);
    EXPECT_EQ(ctx.issues[0].span, (SourceSpan{0, 0, 0}));
    EXPECT_TRUE(doc.sprites.empty());
}

TEST(Parser, StrayLinesAreCappedAndSummedUp) {
    std::string text = "mosaikon 1\nsize 1x1\nsprite a\nk\nanim i\nstep a\n";
    for (int i = 0; i < 7; ++i) text += "hello there " + std::to_string(i) + "\n";
    auto p = parse_text(text);
    std::vector<const LintIssue*> e003;
    for (auto& i : p.issues)
        if (i.code == LintCode::E003) e003.push_back(&i);
    ASSERT_EQ(e003.size(), 6u);
    EXPECT_EQ(e003[0]->message, "don't know what to do with `hello there 0`");
    EXPECT_EQ(e003[5]->message,
              "…and 2 more line(s) that are not part of the document (lines 12 to 13), not quoted");
    EXPECT_EQ(e003[5]->severity, Severity::Warning);
    EXPECT_EQ(e003[5]->span.line, 12u);

    std::string mixed = "mosaikon 1\nsize 1x1\nsprite a\nk\nanim i\nstep a\n";
    for (int i = 0; i < 5; ++i) mixed += "hello " + std::to_string(i) + "\n";
    // The five lines before have used up the quotes, so the bad palette row is only counted. Being
    // an error itself, it raises the summary from warning to error.
    mixed += "palette\nk #000000 black\nnot a row\n";
    auto m = parse_text(mixed);
    EXPECT_EQ(m.issues.back().severity, Severity::Error);
    EXPECT_TRUE(m.issues.back().message.starts_with("…and 1 more line(s)"));
}

TEST(Parser, DocumentLines) {
    auto outside = parse_text("mosaikon 1\nstep idle 120ms\n");
    EXPECT_EQ(outside.issues[0].message, "`step` outside any anim");

    // A palette block without rows falls back to aurora instead of leaving the document without
    // colours.
    auto nocolors = parse_text("mosaikon 1\npalette\nsize 4x4\n");
    EXPECT_EQ(nocolors.issues[0].message, "the palette has no colors in it");
    EXPECT_EQ(nocolors.doc.palette.name, "aurora");

    auto edited = parse_text("mosaikon 1\npalette aurora\nR #000000 ink\nZ #123456 zinc\n");
    EXPECT_EQ(edited.doc.palette.name, "aurora");
    // Rows under a builtin name edit that palette: `R` is replaced where it stands, at index 5,
    // and `Z` is added at the end, 32 + 1.
    ASSERT_EQ(edited.doc.palette.entries.size(), 33u);
    EXPECT_EQ(edited.doc.palette.entries[5].name, "ink");
    EXPECT_EQ(edited.doc.palette.entries[5].color, (Rgb{0, 0, 0}));

    auto wine = parse_text("mosaikon 1\npalette\nr #ff0000 red\nk #000000 black\nr #880000 wine\n");
    // The second `r` takes the place of the first, so its index stays 0 and the count stays 2.
    ASSERT_EQ(wine.doc.palette.entries.size(), 2u);
    EXPECT_EQ(wine.doc.palette.entries[0].name, "wine");
    EXPECT_EQ(wine.doc.palette.name, "custom");

    auto resized = parse_text("mosaikon 1\nsize 16x16\nsprite a\n\nsize 32x32\n");
    EXPECT_EQ(resized.doc.width, 32);
    // A later `size` line changes the document but not a sprite begun before it.
    EXPECT_EQ(resized.doc.sprites[0].grid.width, 16);

    auto bare = parse_text("mosaikon 1\nsize\nsize 16 x 16\n");
    EXPECT_EQ(messages(bare.issues)[0], "`` is not a canvas size");
    EXPECT_EQ(*bare.issues[0].fix, "write it as `size 16x16` — width, the letter x, height");
    // Only the first word after `size` is read, so `16 x 16` is reported as `16`.
    EXPECT_EQ(messages(bare.issues)[1], "`16` is not a canvas size");

    // Keys are lower-cased and either kind of quote is stripped. The lines without a value or
    // without a key store nothing, which leaves two entries.
    auto meta = parse_text("mosaikon 1\nmeta Title \"Green slime\"\nmeta mood\nmeta\nmeta Mood 'calm'\n");
    EXPECT_EQ(meta.doc.meta.at("title"), "Green slime");
    EXPECT_EQ(meta.doc.meta.at("mood"), "calm");
    EXPECT_EQ(meta.doc.meta.size(), 2u);
}

TEST(Parser, InferredSize) {
    auto inferred = parse_text("mosaikon 1\nsprite a\nkkk\nkkk\nanim i\nstep a\n");
    auto* e007 = find_code(inferred.issues, LintCode::E007);
    ASSERT_TRUE(e007);
    EXPECT_EQ(e007->message, "no `size` line; inferred 3x2 from the drawings");
    EXPECT_EQ(e007->span, (SourceSpan{1, 1, 0}));
    EXPECT_EQ(inferred.doc.width, 3);
    EXPECT_EQ(inferred.doc.height, 2);

    auto badsize = parse_text("mosaikon 1\nsprite a 0x3\nkkk\n");
    // A sprite with a bad size of its own gives nothing to infer from, so the canvas stays at the
    // default 16.
    EXPECT_FALSE(find_code(badsize.issues, LintCode::E007));
    EXPECT_EQ(badsize.doc.width, 16);
}
