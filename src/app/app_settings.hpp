#pragma once
// The settings the application reads once at start-up: the [app] table (with
// its environment overrides), the shell override handed to the platform, the
// deck preset as an index, and the three [fleet] values of the fleet worker.

#include "app_config.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::app {

struct FleetSettings {
    bool share = true;
    bool show = true;
    bool brief = false;  // `detail = "brief"`
    friend bool operator==(const FleetSettings&, const FleetSettings&) = default;
};

struct StartupSettings {
    AppConfig config;
    std::uint8_t deck_preset = 0;  // 0 ops, 1 focus, 2 even
    FleetSettings fleet;
    // A settings file there but unusable: the sentence naming it and why.
    std::optional<std::string> file_problem;
};

// "even" → 2, "focus" → 1, anything else → 0, after trimming and lower-casing.
[[nodiscard]] std::uint8_t deck_preset_index(std::string_view name);

// The [fleet] table of config.toml in the folder; defaults for a missing or
// broken file. A `share` or `show` that is not a boolean counts as true.
[[nodiscard]] FleetSettings read_fleet(const std::optional<std::filesystem::path>& config_dir);

// Reads everything from the folder and sets the shell override for new tabs.
[[nodiscard]] StartupSettings load_startup_settings(const std::optional<std::filesystem::path>& config_dir);

} // namespace tallowin::app
