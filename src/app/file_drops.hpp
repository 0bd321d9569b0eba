#pragma once
// Files and folders dropped on the window: what each one opens (a shell in a
// folder, a viewer, or the user's editor inside a new shell tab) and the
// editor's command line. The overlay shown while files hover is a view
// (views/drop_overlay.hpp).

#include "base/error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::app::drops {

enum class Opens : std::uint8_t { Shell, Viewer, Editor };

// What a dropped path opens, kestrins aside (they are looked for first).
[[nodiscard]] Opens opens_for(const std::filesystem::path& path, bool is_folder);

// Reads an environment variable; none when unset or not valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
[[nodiscard]] std::optional<std::string> process_env(const char* name);

// `[app] editor` trimmed when not blank, else $EDITOR, else $VISUAL (each
// trimmed and not blank), else the desktop's opener.
[[nodiscard]] std::string editor_command(std::string_view configured, const EnvLookup& env = process_env);

// "<editor> <quoted path>", typed into a new shell tab and run there. A path
// holding control characters is refused: typed into a terminal they would be
// read as keys (a line feed runs half a command), so nothing is typed.
[[nodiscard]] base::Result<std::string> editor_line(std::string_view editor, const std::filesystem::path& path,
                                                    bool powershell);

} // namespace tallowin::app::drops
