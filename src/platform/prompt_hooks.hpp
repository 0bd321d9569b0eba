#pragma once
// Prompt hooks that make a shell report its folder after every command with
// OSC 7 ("ESC ]7;file://<host><folder> BEL"), which the output pump follows.

#include "platform/shell.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::platform {

// PowerShell: wraps the prompt function in force when it runs.
extern const std::string_view kPowershellHook;
// bash: the content of <data>/bash-init.sh, read with --init-file.
extern const std::string_view kBashInitScript;

// The hook as PowerShell's -EncodedCommand wants it: UTF-16LE bytes in base64.
[[nodiscard]] std::string encoded_powershell_hook();

// program -NoLogo -NoExit -EncodedCommand <hook>.
[[nodiscard]] ShellCommand powershell_with_hook(std::string program);

// program --init-file <data>/bash-init.sh -i, writing the file when its text
// differs; program -i -l (no folder reports) when it cannot be put in place.
[[nodiscard]] ShellCommand git_bash_command(std::string program,
                                            const std::optional<std::filesystem::path>& data_dir);

} // namespace tallowin::platform
