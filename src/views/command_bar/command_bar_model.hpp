#pragma once
// The command bar's texts and colours, and the bytes that make its shell
// follow the folder of the tile the user is looking at.

#include "ui/theme_colors.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tallowin::app::command_bar {

inline constexpr int kTermRows = 8;           // the bar's terminal rows
inline constexpr float kPanelExtra = 36.0f;   // points beyond the rows

// The bottom panel's height for a monospace row height.
[[nodiscard]] float panel_height(float row_height);

struct FrameLook {
    Rgba outline, bracket, title;
    bool highlighted = false;
    std::string_view title_text;
    bool operator==(const FrameLook&) const = default;
};
[[nodiscard]] FrameLook frame_look(const ThemeColors& colors, bool live);

struct Status {
    std::string text;  // in shown form
    Rgba color;
};
[[nodiscard]] Status status(const ThemeColors& colors, bool live);

// True when the folder holds a control character (C0, DEL or C1): typed into
// a line editor it would end the line early or act as an editing key.
[[nodiscard]] bool holds_control(std::string_view folder);

// The text typed into the bar's shell to move it to `folder` and clear its
// screen; none when the folder holds a control character.
[[nodiscard]] std::optional<std::string> follow_text(std::string_view folder, bool powershell);

struct FollowInput {
    std::optional<std::string_view> cwd;   // the active tab's folder
    std::optional<std::string_view> sent;  // the folder last sent to the bar
    bool bar_ready = false;                // a bar shell on a local pseudo-terminal
    bool powershell = false;
};
struct FollowAction {
    std::optional<std::string> bytes;   // to write to the bar's shell
    std::optional<std::string> record;  // the new folder last sent
    bool refused = false;               // a folder with control characters, not typed
    bool operator==(const FollowAction&) const = default;
};
// One frame's decision: nothing, or what to type and record.
[[nodiscard]] FollowAction follow(const FollowInput& in);

}  // namespace tallowin::app::command_bar
