#pragma once
// The settings window's "save", tied to the running application.

#include "settings/draft.hpp"

namespace tallowin::app {

class App;

// Writes the draft into config.toml and applies what takes effect at once;
// the outcome goes to the draft's notice.
void save_settings(App& app, settings::SettingsDraft& draft);

} // namespace tallowin::app
