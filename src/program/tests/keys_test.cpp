/*
 * Pins how shortcut labels written with modifier glyphs become key words, and how a badge is made
 * from a position. The cases pass literals and compare the returned text, sharing no state between
 * tests.
 */
#include "keys.hpp"

#include <gtest/gtest.h>

using tallowin::keys::display_shortcut;
using tallowin::keys::numbered_shortcut;

TEST(DisplayShortcut, TextsWithoutModifierGlyphsComeBackUncopied) {
    for (std::string_view text : {std::string_view(""), std::string_view("—"), std::string_view("↵"),
                                  std::string_view("press ↵")}) {
        auto out = display_shortcut(text);
        EXPECT_TRUE(out.borrowed());
        // Comparing addresses shows that the view still points at the caller's bytes; a copy with
        // equal content would fail here.
        EXPECT_EQ(out.view().data(), text.data());
    }
}

TEST(DisplayShortcut, RewritesGlyphRunsIntoKeyWords) {
    // ⌘ has no fixed translation: ⌘T gives Ctrl+Shift+T, ⌘0 gives Ctrl+0 and ⌘1…9 gives Alt+1…9.
    // Likewise ↵ becomes Enter after ⌘ but stays a glyph after ⇧ alone.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"⌘T", "Ctrl+Shift+T"},
        {"⌘⇧T", "Alt+Shift+T"},
        {"⌘⌥M", "Ctrl+Alt+Shift+M"},
        {"⌃⌘K", "Ctrl+Shift+K"},
        {"⌘↵", "Ctrl+Shift+Enter"},
        {"⌘⇧↵", "Alt+Shift+Enter"},
        {"⇧↵", "Shift+↵"},
        {"⌘,", "Ctrl+,"},
        {"⌘+ / ⌘- / ⌘0", "Ctrl++ / Ctrl+- / Ctrl+0"},
        {"⌘1…9", "Alt+1…9"},
        {"⌘Q", "Ctrl+Shift+Q"},
        {"⌘q", "Ctrl+Shift+q"},
        {"⌘ arrows", "Alt+arrows"},
        {"⌘ arrow ×2", "Alt+arrow ×2"},
        {"⌘⌥ arrows", "Alt+Shift+arrows"},
        {"⌘⌥⇧ arrows", "Ctrl+Alt+Shift+arrows"},
        {"⇧⌘↑ / ⇧⌘↓", "Ctrl+Shift+↑ / Ctrl+Shift+↓"},
        {"⌘ Arrows", "Ctrl+Shift+ Arrows"},
        {"⌘-drag a tile", "Ctrl-drag a tile"},
        {"⇧-drag a tile", "Shift-drag a tile"},
        {"⌘⇧] / ⌘⇧[", "Alt+Shift+] / Alt+Shift+["},
        {"⌃⇧C", "Ctrl+Shift+C"},
        {"⌥⇧", "Alt+Shift"},
        {"⌃ C", "Ctrl C"},
        {"⌘", "Ctrl+Shift+"},
        {"⌘⇧", "Alt+Shift+"},
        {"esc to close · ⌘K to reopen the palette", "esc to close · Ctrl+Shift+K to reopen the palette"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(display_shortcut(in).view(), want) << in;
}

TEST(NumberedShortcut, BadgesByPositionAndTray) {
    // Positions count from zero, so 8 is the ninth and the last with an Alt key; 9 shows the bare
    // number 10.
    EXPECT_EQ(numbered_shortcut(0, false), "Alt+1");
    EXPECT_EQ(numbered_shortcut(8, false), "Alt+9");
    EXPECT_EQ(numbered_shortcut(9, false), "10");
    EXPECT_EQ(numbered_shortcut(41, false), "42");
    EXPECT_EQ(numbered_shortcut(std::nullopt, false), "·");
    // The flag outranks the position: 3 and no position give the same mark.
    EXPECT_EQ(numbered_shortcut(3, true), "▴");
    EXPECT_EQ(numbered_shortcut(std::nullopt, true), "▴");
}
