/*
 * Checks the command bar model's functions directly, with no window or shell: the exact bytes
 * typed, the folders refused, the follow decisions as a table, and the colours and height of the
 * panel.
 */
#include "views/command_bar/command_bar_model.hpp"

#include <gtest/gtest.h>

namespace tallowin::app::command_bar {
namespace {

TEST(CommandBarModel, FollowTextForBashAndPowerShell) {
    // The apostrophe exercises the quoting: the POSIX form closes the quote, adds an escaped one
    // and reopens, while PowerShell doubles it.
    EXPECT_EQ(follow_text("/tmp/it's", false),
              std::string("\x15 cd '/tmp/it'\\''s' && printf '\\033[H\\033[2J\\033[3J' 2>/dev/null\r"));
    EXPECT_EQ(follow_text("/work/it's", true),
              std::string("\x1b[F\x1b[1;5H Set-Location -LiteralPath '/work/it''s'; Clear-Host\r"));
}

TEST(CommandBarModel, FolderWithControlBytesIsNeverTyped) {
    // Covers carriage return, another C0 byte, DEL, a two-byte C1 character and newline. The
    // literal is split before "1m" because a hex escape would otherwise swallow the digit 1.
    for (std::string_view bad : {std::string_view("/tmp/a\rrm -rf ~"), std::string_view("/tmp/\x03"),
                                 std::string_view("/tmp/\x7f"), std::string_view("/tmp/\xc2\x9b" "1m"),
                                 std::string_view("/tmp/a\nb")}) {
        EXPECT_TRUE(holds_control(bad));
        EXPECT_EQ(follow_text(bad, false), std::nullopt);
        EXPECT_EQ(follow_text(bad, true), std::nullopt);
    }
    // 日 is E6 97 A5. Its 97 lies in the C1 range but doesn't follow C2, so it must pass.
    EXPECT_FALSE(holds_control("/tmp/ünï cødé/日本"));
}

TEST(CommandBarModel, FollowDecisions) {
    // The three flags state whether bytes and record are present and whether refused is set. The
    // last case is refused yet recorded, which stops it from being retried.
    struct Case {
        FollowInput in;
        bool typed, recorded, refused;
    };
    const Case cases[] = {
        {{.cwd = std::nullopt, .sent = std::nullopt, .bar_ready = true}, false, false, false},  // folder unknown
        {{.cwd = "/a", .sent = "/a", .bar_ready = true}, false, false, false},                // same folder twice
        {{.cwd = "/a", .sent = std::nullopt, .bar_ready = false}, false, false, false},       // no bar shell yet
        {{.cwd = "/a", .sent = "/b", .bar_ready = true}, true, true, false},
        {{.cwd = "/a\r", .sent = std::nullopt, .bar_ready = true}, false, true, true},
    };
    for (const auto& c : cases) {
        const FollowAction a = follow(c.in);
        EXPECT_EQ(a.bytes.has_value(), c.typed) << c.in.cwd.value_or("-");
        EXPECT_EQ(a.record.has_value(), c.recorded) << c.in.cwd.value_or("-");
        EXPECT_EQ(a.refused, c.refused) << c.in.cwd.value_or("-");
        if (a.record) {
            // The record is the current folder, not the one sent before: "/a" after "/b" records
            // "/a".
            EXPECT_EQ(*a.record, *c.in.cwd);
        }
    }
}

TEST(CommandBarModel, FrameLookAndPanelHeight) {
    ThemeColors c{};
    c.accents.magenta = {200, 100, 50, 255};
    c.accents.neon = {1, 2, 3, 255};
    c.borders.idle = {100, 100, 100, 255};
    const FrameLook live = frame_look(c, true);
    EXPECT_EQ(live.title_text, "// CMDLINE :: LIVE");
    EXPECT_EQ(live.outline, c.accents.magenta);
    EXPECT_TRUE(live.highlighted);
    const FrameLook idle = frame_look(c, false);
    EXPECT_EQ(idle.title_text, "// CMDLINE");
    EXPECT_EQ(idle.outline, (Rgba{55, 55, 55, 140}));   // 100 × 0.55 = 55, 255 × 0.55 = 140.25
    EXPECT_EQ(idle.bracket, (Rgba{130, 65, 33, 166}));  // 32.5 rounds up, 165.75 → 166
    // 50 × 0.85 = 42.5 rounds up to 43, and 255 × 0.85 = 216.75 gives 217.
    EXPECT_EQ(idle.title, (Rgba{170, 85, 43, 217}));
    EXPECT_FALSE(idle.highlighted);
    // 8 rows × 20 + 36 = 196.
    EXPECT_FLOAT_EQ(panel_height(20), 196);
}

}  // namespace
}  // namespace tallowin::app::command_bar
