#pragma once
// The configuration and data folders. Nothing here creates a folder: each
// writer creates the folder it is about to write into.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace tallowin::paths {

inline constexpr std::string_view kProgramFolder = "tallowin";

// TALLOWIN_HOME, read once per process on first use (an empty value is unset).
[[nodiscard]] const std::optional<std::filesystem::path>& home_override();

// With the override: <override>/config/tallowin and <override>/data/tallowin.
// Without: $XDG_CONFIG_HOME (else ~/.config) and $XDG_DATA_HOME (else
// ~/.local/share), each followed by "tallowin". None when no folder can be found.
[[nodiscard]] std::optional<std::filesystem::path> config_dir();
[[nodiscard]] std::optional<std::filesystem::path> data_dir();
// Things that can be made again: <override>/cache/tallowin with the override,
// else $XDG_CACHE_HOME (else ~/.cache) followed by "tallowin".
[[nodiscard]] std::optional<std::filesystem::path> cache_dir();
// data_dir()/"daemon", or "./tallowin-daemon" without a data folder.
[[nodiscard]] std::filesystem::path daemon_dir();
// data_dir()/"machines", or "./tallowin-machines".
[[nodiscard]] std::filesystem::path machines_dir();
// (images folder, machines folder): data_dir()/"images" or "./tallowin-images", and machines_dir().
[[nodiscard]] std::pair<std::filesystem::path, std::filesystem::path> machine_store_dirs();

// The rules above over a given environment lookup, for tests and for the
// process-wide functions (which pass the real environment and the override).
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
struct Folders {
    std::optional<std::filesystem::path> config;
    std::optional<std::filesystem::path> data;
};
[[nodiscard]] Folders folders_for(const std::optional<std::filesystem::path>& home, const EnvLookup& env);

} // namespace tallowin::paths
