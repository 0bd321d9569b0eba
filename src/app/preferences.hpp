#pragma once
// What the user chose: the [app] table as it stands now, the font size, the
// [fleet] values, the settings window's working copy, and the folder
// config.toml is written to.

#include "app/app_settings.hpp"
#include "app_config.hpp"
#include "base/error.hpp"
#include "settings/draft.hpp"

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string_view>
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
    // [app] as the file holds it as far as this run knows (AppConfig::to_table
    // form): a save writes only what differs from it.
    std::shared_ptr<const toml::table> written;

    // Writes the [app] keys that changed since the last save (or the start)
    // to config.toml in the configuration folder; nothing when none did.
    [[nodiscard]] base::Result<void> save_config();
    // The file now holds these [app] entries.
    void record_written(const toml::table& entries);
    // These keys' values in `config` are not the user's choice (the start
    // form of a narrow window): no save writes them unless they change again.
    void take_as_written(std::initializer_list<std::string_view> keys);
};

} // namespace tallowin::app
