/*
 * Makes the command bar's decisions without drawing or writing anything. For a folder change,
 * follow asks follow_text for the bytes, which consults holds_control before quoting the path. The
 * caller sends the bytes and passes the returned record back as sent.
 */
#include "views/command_bar/command_bar_model.hpp"

#include "ui/widgets.hpp"
#include "keys.hpp"
#include "platform/helpers.hpp"

namespace tallowin::app::command_bar {

float panel_height(float row_height) { return static_cast<float>(kTermRows) * row_height + kPanelExtra; }

FrameLook frame_look(const ThemeColors& c, bool live) {
    if (live) return {c.accents.magenta, c.accents.neon, c.accents.neon, true, "// CMDLINE :: LIVE"};
    return {ui::dimmed(c.borders.idle, 0.55f), ui::dimmed(c.accents.magenta, 0.65f),
            ui::dimmed(c.accents.magenta, 0.85f), false, "// CMDLINE"};
}

Status status(const ThemeColors& c, bool live) {
    if (live) return {"● bar :: live", c.accents.magenta};
    return {keys::display_shortcut("○ bar :: ⌘↓ to jack in").str(), c.text.fg_muted};
}

bool holds_control(std::string_view folder) {
    for (std::size_t i = 0; i < folder.size(); ++i) {
        const auto b = static_cast<unsigned char>(folder[i]);
        if (b < 0x20 || b == 0x7F) return true;
        // U+0080..U+009F in UTF-8: C2 80..C2 9F.
        if (b == 0xC2 && i + 1 < folder.size()) {
            const auto n = static_cast<unsigned char>(folder[i + 1]);
            if (n >= 0x80 && n <= 0x9F) return true;
        }
    }
    return false;
}

std::optional<std::string> follow_text(std::string_view folder, bool powershell) {
    if (holds_control(folder)) return std::nullopt;
    const std::string quoted = platform::quote_path_for_shell(powershell, folder);
    if (powershell) return "\x1b[F\x1b[1;5H Set-Location -LiteralPath " + quoted + "; Clear-Host\r";
    // Ctrl-U drops the text before the cursor, so a half-typed command isn't joined to the cd. The
    // && clears the screen only after a successful cd, leaving its error readable.
    return "\x15 cd " + quoted + " && printf '\\033[H\\033[2J\\033[3J' 2>/dev/null\r";
}

FollowAction follow(const FollowInput& in) {
    if (!in.cwd) return {};
    if (in.sent && *in.sent == *in.cwd) return {};
    // Returns without a record, so the folder stays pending and is typed once the bar is ready.
    if (!in.bar_ready) return {};
    FollowAction a;
    a.bytes = follow_text(*in.cwd, in.powershell);
    a.refused = !a.bytes;
    // Recorded even when refused: "/a\r" is reported once, then matches sent on the next frame.
    a.record = std::string(*in.cwd);
    return a;
}

}  // namespace tallowin::app::command_bar
