#pragma once
// The onboarding window in the frame: opened at the first start and by the
// palette, drawn while open, and the user's choice carried out.

#include "onboarding/onboarding.hpp"

namespace tallowin::app {

struct Preferences;
struct Workers;

// Starts the window afresh, looking for a Daemon left on this computer: the
// running one's files, else those config.toml in the settings' folder names.
// Drawing it and the user's choice are App::onboarding_step and
// App::carry_out_onboarding (onboarding.cpp).
void open_onboarding(onboarding::OnboardingState& state, const Workers& workers, const Preferences& prefs);

} // namespace tallowin::app
