#pragma once
// The onboarding window in the frame: opened at the first start and by the
// palette, drawn while open, and the user's choice carried out.

#include "onboarding/onboarding.hpp"

namespace tallowin::app {

class App;
class Frame;

// Starts the window afresh, looking for a Daemon left on this computer.
void open_onboarding(App& app);

// Among the modal windows, after the settings window.
void onboarding_step(App& app, Frame& frame);

// Closes the window, remembers that the user decided, and does what they chose.
void carry_out_onboarding(App& app, const onboarding::OnboardingChoice& choice);

} // namespace tallowin::app
