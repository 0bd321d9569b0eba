#pragma once
// The [kestrins] section of config.toml: extra folders to watch and how many
// kestrins may run at once. Read once at start; a bad file keeps the defaults.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::kestrin {

inline constexpr std::size_t kMaxExtraFolders = 64;
inline constexpr unsigned kDefaultMaxRunning = 8;

struct KestrinSettings {
    std::vector<std::string> folders; // rooted, distinct, as written
    unsigned max_running = kDefaultMaxRunning;
    friend bool operator==(const KestrinSettings&, const KestrinSettings&) = default;
};

// A path that does not depend on the working folder.
[[nodiscard]] bool is_rooted(std::string_view path);

[[nodiscard]] KestrinSettings parse_kestrin_settings(std::string_view toml_text);
// config.toml in the folder; defaults when there is none or it does not read.
[[nodiscard]] KestrinSettings read_kestrin_settings(const std::optional<std::filesystem::path>& config_dir);

} // namespace tallowin::kestrin
