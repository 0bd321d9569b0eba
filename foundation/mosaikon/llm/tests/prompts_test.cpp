/*
 * Holds the prompt texts to their exact wording. Long prompts are compared with stored golden
 * files, so a deliberate change of wording needs the matching golden file updated; shorter pieces
 * are checked inline, where the expected text shows the rule. Some pieces are tested both alone
 * and inside a larger prompt, such as the legend within the system prompt.
 */
#include "mosaikon/llm/prompts.hpp"

#include "golden.hpp"

#include <gtest/gtest.h>

using namespace mosaikon;
using forge::EarlierTry;
using llm_test::expect_golden;

namespace {

Palette named(std::vector<std::pair<char32_t, std::string>> colours) {
    std::vector<PaletteEntry> entries;
    // Each colour is a grey 20 steps brighter than the one before, so the order of the list sets
    // the brightness: 10, then 30, then 50. This holds for 13 colours, up to 250; the next one
    // would wrap round to 14.
    std::uint8_t shade = 10;
    for (auto& [k, n] : colours) entries.push_back({n, k, {shade, shade, shade}}), shade = static_cast<std::uint8_t>(shade + 20);
    return Palette("test", entries);
}

// The two kinds of try alternate, and the last Stuck has five fixes, some of which need cleaning.
// The note built from them has to group by kind, pick the newest fixes, tidy them and cut the
// list.
std::vector<EarlierTry> tries() {
    return {EarlierTry{EarlierTry::Misread{"blob"}},
            EarlierTry{EarlierTry::Stuck{"a box", {"old fix"}, 4}},
            EarlierTry{EarlierTry::Misread{"a box"}},
            EarlierTry{EarlierTry::Stuck{"a cat", {"Add ears (rows 1-2)", "Shade the body .", "Add a tail (curly)",
                                                   "Add whiskers", "Fifth fix is dropped"},
                                         6}}};
}

} // namespace

TEST(PromptsTest, GoldenTexts) {
    auto aurora = palette::aurora();
    expect_golden("text_mode_system_16x16.txt", prompt::text_mode_system(aurora, 16, 16));
    expect_golden("slime.zeln", prompt::example_pair(16, 16)->document);
    expect_golden("first_draw.txt", prompt::first_draw("a cat", 24, 20, 6, tries(), std::string("a slow blink")));
    expect_golden("look.txt", prompt::look("a green slime", 16, 16, aurora));
    std::vector<forge::SheetRow> rows = {{"idle", {120, 2000}}, {"blink", {80}}};
    expect_golden("watch.txt", prompt::watch("a green slime", "a slow blink", rows, 16, 16, aurora));
    ZelnDocument reference;
    // Grid takes the width first, matching the 3 and 2 passed to edit.
    reference.sprites.push_back({"rough", Grid(3, 2, 0), {}});
    expect_golden("edit.txt", prompt::edit("a cat", reference, 3, 2, std::nullopt, {}, std::nullopt));
}

TEST(PromptsTest, LegendOfTheBuiltInPalette) {
    auto legend = prompt::palette_legend(palette::aurora());
    EXPECT_TRUE(legend.starts_with("  .  transparent\n  k/K black / gray    w/W silver / white\n"
                                   "  r/R red             o/O orange"))
        << legend;
    EXPECT_FALSE(legend.ends_with("\n"));
    // The system prompt has to contain the legend unaltered.
    EXPECT_NE(prompt::text_mode_system(palette::aurora(), 16, 16).find(legend), std::string::npos);
}

TEST(PromptsTest, LegendEntries) {
    // g is the brighter of its pair here, so the pair is written from G.
    auto twins = named({{U'G', "green"}, {U'g', "green-light"}, {U'D', "dusk"}, {U'r', "red-dark"}, {U'R', "red"}});
    // Cells are padded to 20 characters, even the last one, and two go on a line. The first cell
    // here has 23, so it gets no padding and D follows without a gap. The pair red-dark and red is
    // written as just red.
    EXPECT_EQ(prompt::palette_legend(twins), "  .  transparent\n  G/g green / green-lightD  dusk\n  r/R red             ");
    auto exact = named({{U'a', "abcdefghijklmnopqr"}, {U'b', "b"}});
    // The first cell has 21 characters, which is also too long for padding.
    EXPECT_EQ(prompt::palette_legend(exact), "  .  transparent\n  a  abcdefghijklmnopqrb  b");
}

TEST(PromptsTest, ExampleOnlyFor16By16) {
    auto pair = prompt::example_pair(16, 16);
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->request, "Draw a green slime that bounces.");
    // A byte added to or lost from the example shows up here; slime_blinking in the fixture cuts
    // this document by fixed lengths.
    EXPECT_EQ(pair->document.size(), 390U);
    for (auto [w, h] : {std::pair{16, 24}, {24, 16}, {32, 32}})
        EXPECT_FALSE(prompt::example_pair(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)).has_value());
}

TEST(PromptsTest, FirstDrawWithoutExtras) {
    EXPECT_EQ(prompt::first_draw("a frog", 16, 16, std::nullopt, {}, std::nullopt),
              "Draw: a frog\n\nCanvas: 16x16. Give it a simple idle animation — a `tween` is usually the right "
              "answer.\n\nReply with the ZELN document only.");
    // The extras follow one another in a fixed order: frames, coming motion, fresh start.
    auto with_frames = prompt::first_draw("a frog", 16, 16, 6, {EarlierTry{EarlierTry::Misread{"blob"}}},
                                          std::string("hop"));
    EXPECT_NE(with_frames.find("Animate it over about 6 frames.\n\nThis drawing will be animated next — hop — "),
              std::string::npos);
    EXPECT_NE(with_frames.find("leave room on the canvas for it to move.\n\nThis is a fresh start."), std::string::npos);
}

TEST(PromptsTest, FreshStartNote) {
    EXPECT_EQ(prompt::fresh_start_note("a cat", {}), "");
    EXPECT_EQ(prompt::fresh_start_note("a cat", {EarlierTry{EarlierTry::Misread{"blob"}}}),
              "\n\nThis is a fresh start. Earlier attempts were seen as \"blob\" — that is not a cat. Start from the "
              "silhouette of a cat, not from those drawings.");
    auto both = prompt::fresh_start_note("a cat", tries());
    EXPECT_NE(both.find("seen as \"blob\", then \"a box\" — "), std::string::npos) << both;
    EXPECT_NE(both.find("read as \"a box\" (4/10), then \"a cat\" (6/10) and stopped"), std::string::npos) << both;
    EXPECT_NE(both.find("asking for:\n- Add ears\n- Shade the body.\n- Add a tail (curly)\n- Add whiskers\nDraw a cat"),
              std::string::npos)
        << both;
    // Only the newest Stuck try passes on its fixes, and only the first four of them.
    EXPECT_EQ(both.find("old fix"), std::string::npos);
}

TEST(PromptsTest, CleaningAFix) {
    struct Case {
        std::string in, out;
    };
    // Brackets that open with a row or column reference are removed, in upper or lower case; other
    // brackets and unclosed ones stay. Blanks before punctuation and at the ends go. Double blanks
    // are halved once, so four become two. Text over 240 characters is cut there and gets an
    // ellipsis: with 238 letters the cut falls among the blanks, which are dropped first. Exactly
    // 240 characters stay whole.
    const Case cases[] = {
        {"Move the eyes (rows 3-4, col 5) up .", "Move the eyes up."},
        {"Add a tail (curly)", "Add a tail (curly)"},
        {"Add a tail (curly", "Add a tail (curly"},
        {"Add (ROW 2) ears (Column 4) , then (x) shade ;", "Add ears, then (x) shade;"},
        {"a    b", "a  b"},
        {"  padded :  ", "padded:"},
        {std::string(238, 'x') + "   yyyy", std::string(238, 'x') + "\u2026"},
        {std::string(300, 'z'), std::string(240, 'z') + "\u2026"},
        {std::string(240, 'w'), std::string(240, 'w')},
    };
    for (const auto& c : cases) EXPECT_EQ(prompt::clean_fix(c.in), c.out) << c.in;
}

TEST(PromptsTest, FillLeavesUnknownAndInsertedBracesAlone) {
    // Inserted text is not scanned again: {a} becomes {b} and stays that way, while the {b} of the
    // template becomes B. A subject that contains braces therefore comes through unchanged.
    EXPECT_EQ(prompt::fill("{a} {b} {a}", {{"a", "{b}"}, {"b", "B"}}), "{b} B {b}");
    EXPECT_EQ(prompt::fill("{ {x", {}), "{ {x");
}
