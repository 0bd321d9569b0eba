#pragma once
// How every view names a tab, and the small text rules around restored tabs.

#include "session/file.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tallowin::tab {

// The user's title when set (even empty); else the program's title with the
// folder's short label added when the title does not already show it; else the
// label; else "shell".
[[nodiscard]] std::string display_title(const std::optional<std::string>& user_title, std::string_view title,
                                        const std::optional<std::string>& cwd);

// "~", "~/src", "~/…/src/app", "/…/local/bin": the last two pieces of the
// folder with the home folder shown as "~".
[[nodiscard]] std::string short_cwd_label(std::string_view path);

// True when the command line, trimmed, is empty or only pieces shaped like a
// control sequence without its ESC ("[A", "[1;5C", "[200~").
[[nodiscard]] bool is_escape_residue(std::string_view command);

// The command line with every C0 and C1 control character (and DEL, and any
// byte that is not part of valid UTF-8) removed: what a restored shell may
// type without running or changing anything.
[[nodiscard]] std::string without_controls(std::string_view command);

}  // namespace tallowin::tab

namespace tallowin::scrollback {

// The dim "── earlier · Mar 5 14:03 ──" line put between a restored shell's
// earlier output and its new session (without a time: "── earlier ──").
[[nodiscard]] std::string earlier_marker(const std::optional<session::SavedTime>& saved_at);

}  // namespace tallowin::scrollback
