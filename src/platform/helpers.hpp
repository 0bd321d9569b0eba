#pragma once
// Small stateless helpers many views and workers use: is a program installed,
// a one-shot command for a shell, the home folder, "~" paths, opening a path or
// address with the desktop's handler, and quoting a folder for a tab's shell.

#include "base/error.hpp"
#include "platform/process.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tallowin::platform {

// True when an executable file of that name is in a folder of PATH.
[[nodiscard]] bool which(std::string_view name);

// The command that runs one command line in the named shell (not started):
// "sh" is /bin/sh, "pwsh"/"powershell" PowerShell, any other name `<name> -c`.
[[nodiscard]] ProcessCommand one_shot_shell_args(std::string_view shell, std::string_view command_line);

// Whether `path` is `root` or below it, part by part (both lexically normal;
// a trailing separator on `root` is ignored), and whether it is within any of `roots`.
[[nodiscard]] bool path_within(const std::filesystem::path& root, const std::filesystem::path& path);
[[nodiscard]] bool within_any(std::span<const std::filesystem::path> roots, const std::filesystem::path& path);

// $HOME when set and not empty, else the passwd entry's folder.
[[nodiscard]] std::optional<std::filesystem::path> home_env();

// The folder for short-lived private files: $XDG_RUNTIME_DIR when it is an
// absolute path, else $TMPDIR when it is one, else /tmp.
[[nodiscard]] std::filesystem::path private_temp_folder();

// The path with the home folder at its start shown as "~".
[[nodiscard]] std::string tilde_path(std::string_view path);

// Opens a folder, file or address with xdg-open (the path is its one argument)
// and waits for it. The value is xdg-open's exit status.
[[nodiscard]] base::Result<int> open_path(std::string_view path);

// How many minutes the local time zone is ahead of UTC now.
[[nodiscard]] int utc_offset_minutes();

// The path as one single-quoted word of the tab's shell.
[[nodiscard]] std::string quote_path_for_shell(bool is_powershell, std::string_view path);

} // namespace tallowin::platform
