#pragma once
// The settings window's "save", tied to the running application.

#include "settings/draft.hpp"

#include <chrono>

namespace tallowin::app {

struct Preferences;
struct Workers;

// A fresh working copy from the running settings, the theme in use and config.toml.
[[nodiscard]] settings::SettingsDraft settings_draft_for(const Preferences& prefs);

// Writes the settings window's working copy into config.toml on a worker
// thread (the keychain and the file are no business of the window thread);
// false when a save is running already or none could start (the notice says
// so). The workers say whether the Daemon runs and who repaints when it is
// done; App::finish_settings_save (settings_save.cpp) takes the outcome.
bool start_settings_save(Preferences& prefs, const Workers& workers);

} // namespace tallowin::app
