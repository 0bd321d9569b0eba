/*
 * Pins the exact text that documents are written as, along with the views built from grids,
 * palettes and name lists. Reading messy input and writing it gives one canonical form, and
 * reading that form again must reproduce it. The last test compares two documents and checks the
 * sentences that describe their differences.
 */
#include "helpers.hpp"
#include "mosaikon/reply.hpp"
#include "mosaikon/views.hpp"

#include <gtest/gtest.h>

using namespace mosaikon;

TEST(Writer, SampleDocumentByteForByte) {
    // Fences and comments vanish and draw blocks become plain rows. Steps come out as name,
    // offset, transforms, then duration, and synonyms get one spelling: `float` turns into `bob`,
    // `n` into `frames`, `darken` into `dim`.
    const std::string canonical = "mosaikon 1\nsize 8x8\npalette\nk #0b0a12 black\nG #4ce07a green\n\n"
                                  "sprite blob 3x2\n.k.\nkGk\n\nanim idle loop each 200ms\nstep blob\n"
                                  "step blob@0,-1[dim] 80ms\ntween blob bob frames=10\n";
    auto messy = "```zeln\nmosaikon 1\nsize 8x8\npalette   # inline\nk #0b0a12 black\nG #4ce07a green\n"
                 "draw blob 3x2\n  dot 1,0 k\n  dot 0,1 2,1 k\n  dot 1,1 G\n"
                 "anim idle LOOPING each 200ms\n  step blob\n  step 80ms blob[darken]@0,-1\n  tween blob float n=10\n```\n";
    auto reply = zeln::parse_reply(messy);
    EXPECT_EQ(reply.document.to_text(), canonical);
    EXPECT_EQ(zeln::parse_reply(canonical).document.to_text(), canonical);
}

TEST(Writer, CanonicalForms) {
    // `default` is written as `aurora`, 8 fps becomes 1000 / 8 = 125 ms, and a tween amount
    // appears only where one was given.
    auto d = zeln::parse_reply("mosaikon 1\nsize 2x1\npalette default\nR #000000 ink\nmeta note say \"hi\"\n"
                               "sprite a\nkR\nsprite b\nRk\nanim w fps 8\nstep a + b\ntween a shake amount=3\n"
                               "tween a shake\n")
                 .document;
    EXPECT_EQ(d.to_text(), "mosaikon 1\nsize 2x1\npalette aurora\nmeta note \"say \"hi\"\n\nsprite a 2x1\nkR\n\n"
                           "sprite b 2x1\nRk\n\nanim w loop each 125ms\nstep a + b\ntween a shake amount=3\n"
                           "tween a shake\n");
    // Entry 5 is the key `R`. It keeps the name `red` because the `R #000000 ink` line under a
    // named palette has no effect.
    EXPECT_EQ(zeln::parse_reply(d.to_text()).document.palette.entries[5].name, "red");
    Grid odd(2, 1);
    // Index 200 has no palette entry and prints as `?`; the untouched cell prints as `.`.
    odd.set(0, 0, 200);
    EXPECT_EQ(rows_text(odd, palette::aurora()), std::vector<std::string>{"?."});
    ZelnDocument empty;
    EXPECT_EQ(empty.to_text(), "mosaikon 1\nsize 16x16\npalette aurora\n");
}

TEST(Views, NumberedTextPreviewAndSchema) {
    // Column marks come every 5 columns, up to 10 here.
    Grid g(12, 3, 0);
    EXPECT_EQ(numbered_text(g, palette::aurora()),
              "    0    5    10\n    |    |    | \n0 | kkkkkkkkkkkk\n1 | kkkkkkkkkkkk\n2 | kkkkkkkkkkkk\n");
    EXPECT_EQ(numbered_text(Grid(1, 1, 0), palette::aurora()), "    0\n    |\n0 | k\n");
    // Eleven rows run to index 10, so row labels take two characters and the whole header shifts
    // right by one.
    auto tall = numbered_text(Grid(1, 11, 0), palette::aurora());
    EXPECT_TRUE(tall.starts_with("     0\n     |\n 0 | k\n"));
    std::vector<std::string> items;
    for (int i = 0; i < 13; ++i) items.push_back("s" + std::to_string(i));
    // Twelve names are shown before the rest are counted; exactly twelve get no tail.
    EXPECT_EQ(list_preview(items), "s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, … and 1 more");
    items.pop_back();
    EXPECT_EQ(list_preview(items), "s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11");
    Palette p("t", {{"a", 'k', {}}, {"b", 'K', {}}, {"c", 'r', {}}, {"d", 'R', {}}});
    // The class allows `.` plus each palette key, and the count fixes the row length.
    EXPECT_EQ(schema::key_class(p, 16), "^[.kKrR]{16}$");
    EXPECT_EQ(palette::aurora().nearest(Rgb{0xff, 0x4d, 0x6a}), palette::aurora().index_of('R'));
}

TEST(Views, SpriteChanges) {
    auto finished = zeln::parse_reply("mosaikon 1\nsize 2x1\nsprite a\nkk\nsprite b\nkk\nsprite c\nkk\n").document;
    auto reply = zeln::parse_reply("mosaikon 1\nsprite a 2x1\nkk\nsprite c 3x1\nkkk\nsprite d 1x1\nk\n").document;
    auto changes = sprite_changes(finished, reply);
    // Only the lost `b` and the altered `c` are mentioned. The unchanged `a` and the new `d`
    // produce nothing.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_TRUE(changes[0].starts_with("Sprite `b` is gone."));
    EXPECT_TRUE(changes[1].starts_with("Sprite `c` was redrawn (2 pixel(s) changed)."));
}
