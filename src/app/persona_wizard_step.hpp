#pragma once
// The persona wizard in the frame: its jobs' messages taken in, the window
// shown and closed, and a saved persona adopted with its drawn face. The
// step and the adoption are App's (App::persona_wizard_step,
// App::adopt_persona; persona_wizard_step.cpp).

#include <filesystem>

namespace tallowin::app {

struct FaceHandoff;
struct Workers;

// The Daemon's avatar.zeln: its folder while it runs, else the default one.
[[nodiscard]] std::filesystem::path wizard_avatar_file(const Workers& workers, const FaceHandoff& face);

} // namespace tallowin::app
