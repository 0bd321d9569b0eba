#pragma once
// The shell that new terminal tabs run. The choice comes from the `[app] shell`
// override, then Windows Terminal's default profile (when its files exist),
// then the user's own shell: $SHELL, the passwd entry, /bin/bash, /bin/sh.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::platform {

struct ShellCommand {
    std::string program;
    std::vector<std::string> args;
    bool is_powershell = false;
    friend bool operator==(const ShellCommand&, const ShellCommand&) = default;
};

// Stores the `[app] shell` setting (AppConfig::shell), trimmed; an empty or blank text clears it.
void set_shell_override(std::string_view text);
[[nodiscard]] std::string shell_override();

// Never fails. bash's prompt hook file lives in the data folder (paths::data_dir).
[[nodiscard]] ShellCommand resolve_shell();
// The same with the data folder given (may be none).
[[nodiscard]] ShellCommand resolve_shell(const std::optional<std::filesystem::path>& data_dir);

// A command line (a Windows Terminal profile's, or the override) to the shell it
// starts; none for programs that are not shells tallowin knows how to run.
[[nodiscard]] std::optional<ShellCommand> shell_from_commandline(std::string_view commandline,
                                                                 const std::optional<std::filesystem::path>& data_dir);

// A token with a folder separator must name an executable file; a bare one is
// looked up on PATH by its key.
[[nodiscard]] std::optional<std::string> resolve_program(std::string_view token, std::string_view key);

// The first executable file of that exact name in the folders of PATH.
[[nodiscard]] std::optional<std::string> find_on_path(std::string_view file_name);

// PowerShell 7 (`pwsh`) from PATH with the prompt hook; none when not installed.
[[nodiscard]] std::optional<ShellCommand> powershell_command();

// The bash tabs run (Git for Windows' bash on Windows): bash on PATH, else /bin/bash.
[[nodiscard]] std::optional<std::string> find_git_bash();

// The user's own shell when nothing else decides: $SHELL, the passwd entry,
// /bin/bash, then /bin/sh, each taken only when it is an executable file.
[[nodiscard]] ShellCommand default_shell(const std::optional<std::filesystem::path>& data_dir);

} // namespace tallowin::platform
