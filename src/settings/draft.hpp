#pragma once
// The settings window's working copy: everything the pages edit, and what the
// last save wrote, so a save writes only what changed where that matters.
// Nothing here reaches config.toml until the user saves.

#include "ai/settings.hpp"
#include "app_config.hpp"
#include "daemon/config.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tallowin::settings {

enum class SettingsPage : std::uint8_t { General, Daemon, Machines, Account };

struct SettingsDraft {
    std::string theme;
    // The theme name the file holds as far as the window knows.
    std::string saved_theme;
    AppConfig app;
    ai::ProviderSettings provider;
    ai::AiSettings ai;
    ai::ProviderSettings saved_provider;
    ai::AiSettings saved_ai;
    daemon::DaemonConfig daemon;
    bool machines_auto_update = true;
    std::optional<std::string> notice;
    SettingsPage page = SettingsPage::General;
};

} // namespace tallowin::settings
