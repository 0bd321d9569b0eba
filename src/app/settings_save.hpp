#pragma once
// The settings window's "save", tied to the running application.

#include "settings/draft.hpp"

#include <chrono>

namespace tallowin::app {

class App;
struct Preferences;

// A fresh working copy from the running settings, the theme in use and config.toml.
[[nodiscard]] settings::SettingsDraft settings_draft_for(const Preferences& prefs);

// Writes the settings window's working copy into config.toml on a worker
// thread (the keychain and the file are no business of the window thread);
// false when a save is running already or none could start (the notice says so).
bool start_settings_save(App& app);
// On the window thread, each frame: once the save is done, what takes effect
// at once reaches the running program and the outcome the window's notice.
// Waits at most `wait`; true while the save still runs.
bool finish_settings_save(App& app, std::chrono::milliseconds wait = std::chrono::milliseconds(0));

} // namespace tallowin::app
