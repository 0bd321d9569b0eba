#pragma once
// The places where keys, tokens and passwords are kept. What the Daemon does
// on its own never reads them, and a line that names one beside the network
// waits for the user. A file read and a command line are held by the same
// rules, so neither opens what the other keeps shut.

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

namespace tallowin::daemon {

// Below the home folder.
inline constexpr std::array<std::string_view, 12> kHomeSecretPlaces{
    ".ssh",           ".gnupg", ".aws",           ".netrc",
    ".git-credentials", ".kube", ".docker",        ".password-store",
    ".local/share/keyrings", ".local/share/kwalletd", "Library/Keychains", ".config/gh",
};

// The app's own settings and data folders, which hold its keys and what the
// user typed: those of them this process has.
[[nodiscard]] std::vector<std::filesystem::path> app_own_folders();

// Whether `path` is `root` or below it, part by part (both lexically normal;
// a trailing separator on `root` is ignored).
[[nodiscard]] bool path_within(const std::filesystem::path& root, const std::filesystem::path& path);

// Whether a file of this name holds secrets wherever it is: an environment
// file or a settings file.
[[nodiscard]] bool secret_file_name(std::string_view name);

// Whether an absolute, lexically normal path is one of the system's windows
// on other processes and devices: a process's environment, memory, command
// line or open files, or a device other than /dev/null. The few /proc files
// that only describe the machine are not.
[[nodiscard]] bool system_secret(const std::filesystem::path& path);

} // namespace tallowin::daemon
