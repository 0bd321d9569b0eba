/*
 * Covers palettes from text to lookup, along with the text form of issues. The builtin palettes
 * are checked for the order of their entries, because grid cells refer to colours by index, and
 * for the twins that link the darker and brighter entries of one colour. Further tests read single
 * palette rows, find builtins by loosely written names, and check the entry cap and the keys
 * suggested for an unknown one.
 */
#include "mosaikon/lint.hpp"
#include "mosaikon/palette.hpp"

#include <gtest/gtest.h>

using namespace mosaikon;

TEST(Findings, TextFormWithAndWithoutLineAndFix) {
    auto with = make_issue(LintCode::E004, Severity::Error, {2, 1, 0}, "bad size", "write 16x16");
    EXPECT_EQ(to_string(with), "error [E004] line 2: bad size\n  fix: write 16x16");
    // With an empty span and no fix, both the line number and the fix line disappear from the
    // text.
    auto whole = make_issue(LintCode::W308, Severity::Warning, {}, "no anim", std::nullopt);
    EXPECT_EQ(to_string(whole), "warning [W308] no anim");
    // Ties the enumerator with value 49 to its printed code, so a change to LintCode that shifts
    // the values fails here.
    EXPECT_EQ(as_str(static_cast<LintCode>(49)), "E510");
    EXPECT_EQ(as_str(LintCode::A703), "A703");
}

TEST(Palette, AuroraEntriesInOrderAndLegend) {
    auto p = palette::aurora();
    ASSERT_EQ(p.entries.size(), 32u);
    // The entries come in pairs, dark before bright, so index 5 is the bright red `R` and index 31
    // the bright vanilla `V`.
    EXPECT_EQ(p.keys_text(), "kKwWrRoOyYgGcCbBmMnNsSpPjJlLaAvV");
    EXPECT_EQ(p.entries[5].name, "red");
    EXPECT_EQ(p.entries[5].color, (Rgb{0xff, 0x4d, 0x6a}));
    EXPECT_EQ(p.entries[31].color.text(), "#f6ecc0");
    EXPECT_EQ(p.legend(),
              ".=transparent  k/K=black  w/W=silver  r/R=red  o/O=orange  y/Y=yellow  g/G=green  "
              "c/C=cyan  b/B=blue  m/M=magenta  n/N=nut  s/S=sky  p/P=pink  j/J=jade  l/L=lilac  "
              "a/A=apricot  v/V=vanilla");
    // An entry without a twin is listed alone, as `k` and `W` are here.
    EXPECT_EQ(palette::gameboy().legend(), ".=transparent  k=black  g/G=green  W=white");
    // The darker key is written first, whatever its case: in sweetie that is the capital `G`.
    EXPECT_NE(palette::sweetie().legend().find("G/g=green"), std::string::npos);
}

TEST(Palette, Twins) {
    auto pico = palette::pico8();
    // Both twin tables are indexed by entry and hold the index of the twin, or nothing when there
    // is none.
    EXPECT_EQ(pico.brighter[*pico.index_of('k')], pico.index_of('K'));
    EXPECT_FALSE(pico.darker[*pico.index_of('d')]);
    EXPECT_FALSE(pico.brighter[*pico.index_of('d')]);
    auto sw = palette::sweetie();
    EXPECT_EQ(sw.brighter[*sw.index_of('G')], sw.index_of('g'));
    auto grays = palette::grays();
    for (std::size_t i = 0; i < grays.entries.size(); ++i) {
        EXPECT_FALSE(grays.darker[i]);
        EXPECT_FALSE(grays.brighter[i]);
    }
    // Two cases of one letter are not enough for twins: with equal colours neither is the darker
    // one.
    Palette same("x", {{"a", 'a', {1, 2, 3}}, {"A", 'A', {1, 2, 3}}});
    EXPECT_FALSE(same.darker[0] || same.brighter[0] || same.darker[1] || same.brighter[1]);
}

TEST(Palette, RowForms) {
    struct Case {
        const char* row;
        bool reads;
        char32_t key;
        Rgb color;
        const char* name;
    };
    // The `#` may be missing or doubled, three digits are doubled each (`4af` is 44 aa ff), and a
    // missing name becomes the key. Six digits are read in pairs, so `+f0000` gives `+f`, `00`,
    // `00`, or 15, 0, 0. `.` and `-` are refused as keys because they stand for transparent in
    // drawings.
    const Case cases[] = {
        {"R #ff4d6a red", true, 'R', {255, 77, 106}, "red"},
        {"g #2e7d4f green dark # shade", true, 'g', {0x2e, 0x7d, 0x4f}, "green dark"},
        {"k #000", true, 'k', {0, 0, 0}, "k"},
        {"K ##4a4a63 gray", true, 'K', {0x4a, 0x4a, 0x63}, "gray"},
        {"K 4a4a63 gray", true, 'K', {0x4a, 0x4a, 0x63}, "gray"},
        {"x #+f0000 odd", true, 'x', {15, 0, 0}, "odd"},
        {"x #4af", true, 'x', {0x44, 0xaa, 0xff}, "x"},
        {". #000000 dot", false, 0, {}, ""},
        {"- #000000 dash", false, 0, {}, ""},
        {"kk #000000 two", false, 0, {}, ""},
        {"é #000000 accent", false, 0, {}, ""},
        {"k #12345 short", false, 0, {}, ""},
        {"k #gg0000 bad", false, 0, {}, ""},
        {"k", false, 0, {}, ""},
    };
    for (const auto& c : cases) {
        auto e = parse_palette_entry(c.row);
        // Stops the test on a mismatch, so the checks below only run on a row that was meant to be
        // read.
        ASSERT_EQ(e.has_value(), c.reads) << c.row;
        if (!e) continue;
        EXPECT_EQ(e->key, c.key) << c.row;
        EXPECT_EQ(e->color, c.color) << c.row;
        EXPECT_EQ(e->name, c.name) << c.row;
    }
}

TEST(Palette, LookupByNameAndUnknownName) {
    // Spaces, case and the dash do not matter, and some builtins answer to a second name.
    EXPECT_EQ(palette::by_name(" PICO-8 ")->name, "pico8");
    EXPECT_EQ(palette::by_name("Default")->name, "aurora");
    EXPECT_EQ(palette::by_name("gb")->name, "gameboy");
    EXPECT_FALSE(palette::by_name("neon"));
    Issues issues;
    // An unknown name still yields a usable palette, aurora, and the problem is reported at the
    // span passed in.
    auto p = palette::resolve("neon", {4, 1, 0}, issues);
    EXPECT_EQ(p.name, "aurora");
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].code, LintCode::E005);
    EXPECT_EQ(issues[0].message, "no builtin palette named 'neon'");
    EXPECT_EQ(*issues[0].fix,
              "use one of: aurora, pico8, sweetie, gameboy, grays — or declare colors inline with a bare "
              "`palette` line followed by `<key> #rrggbb <name>` rows");
    EXPECT_EQ(issues[0].span, (SourceSpan{4, 1, 0}));
}

TEST(Palette, CapsAt255Entries) {
    std::vector<PaletteEntry> many;
    // The cast wraps from 256 on, which is harmless here because only the number of entries is
    // checked.
    for (int i = 0; i < 300; ++i) many.push_back({"c", 'a', {static_cast<std::uint8_t>(i), 0, 0}});
    Palette p("big", many);
    EXPECT_EQ(p.entries.size(), 255u);
    // With a repeated key the last entry wins. Indices end at 254, which keeps 255 free for
    // transparent cells.
    EXPECT_EQ(p.index_of('a'), 254);
}

TEST(Palette, SuggestKeys) {
    Palette p("t", {{"zinc", 'q', {1, 1, 1}}, {"kohl", 'k', {0, 0, 0}}, {"KEY", 'K', {9, 9, 9}}});
    // `Z` is no key here, but it matches the first letter of `zinc` whatever the case, so that
    // entry's key `q` is offered.
    EXPECT_EQ(p.suggest_keys('Z'), std::vector<char32_t>{'q'});
    // The other case of the letter comes first, before the palette's own order, and `K` is listed
    // once although its name matches as well.
    EXPECT_EQ(p.suggest_keys('k'), (std::vector<char32_t>{'K', 'k'}));
}
