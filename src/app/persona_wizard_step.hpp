#pragma once
// The persona wizard in the frame: its jobs' messages taken in, the window
// shown and closed, and a saved persona adopted with its drawn face.

#include "daemon/persona/wizard.hpp"

#include <filesystem>

namespace tallowin::app {

class App;
class Frame;

// The Daemon's avatar.zeln: its folder while it runs, else the default one.
[[nodiscard]] std::filesystem::path wizard_avatar_file(const App& app);

// Turns the Daemon on, has it adopt the persona and switches to the drawn face.
void adopt_persona(App& app, daemon::persona::AdoptRequest request);

void persona_wizard_step(App& app, Frame& frame);

} // namespace tallowin::app
