#pragma once
// The onboarding window: the welcome page with its four ways to start, and
// the interview that turns a few answers into a brief for the persona wizard.
// It edits only the onboarding state; the choice is carried out by the caller.

#include "onboarding/onboarding.hpp"
#include "ui/dialog_keys.hpp"
#include "views/settings/settings_window.hpp"

#include <optional>
#include <vector>

namespace tallowin::settingsview {

struct OnboardingFrame {
    std::optional<onboarding::OnboardingChoice> choice;
    // Where each button and option row was drawn, by its text.
    std::vector<Requests::Drawn> drawn;
};

// Draws the dimmed backdrop and the window for one frame. On the welcome
// page `keys` move the focus among its choices and take the focused one
// (Esc is the caller's).
[[nodiscard]] OnboardingFrame onboarding_window(onboarding::OnboardingState& state, float display_w, float display_h,
                                                const ui::DialogKeys& keys = {});

} // namespace tallowin::settingsview
