#pragma once
// The settings window's "save", tied to the running application.

#include "settings/draft.hpp"

namespace tallowin::app {

class App;

// A fresh working copy from the running settings, the theme in use and config.toml.
[[nodiscard]] settings::SettingsDraft settings_draft_for(const App& app);

// Writes the draft into config.toml and applies what takes effect at once;
// the outcome goes to the draft's notice.
void save_settings(App& app, settings::SettingsDraft& draft);

} // namespace tallowin::app
