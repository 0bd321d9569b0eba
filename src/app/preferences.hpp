#pragma once
// What the user chose: the [app] table as it stands now, the font size, the
// [fleet] values, the settings window's working copy, and the folder
// config.toml is written to.

#include "app/app_settings.hpp"
#include "app_config.hpp"
#include "base/error.hpp"
#include "settings/draft.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace tallowin::app {

struct PendingSettingsSave;

struct Preferences {
    AppConfig config;
    float font_size = 16.0f;
    FleetSettings fleet;
    // The settings window's working copy, while the window is open.
    settings::SettingsDraft draft;
    std::optional<std::filesystem::path> config_dir;
    // A settings save running on its worker (settings_save.cpp).
    std::shared_ptr<PendingSettingsSave> pending_save;

    // Writes [app] to config.toml in the configuration folder.
    [[nodiscard]] base::Result<void> save_config() const;
};

} // namespace tallowin::app
