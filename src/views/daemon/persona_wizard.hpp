#pragma once
// The persona wizard's window: describe an agent, edit the drafted persona,
// draw its face, watch the preview and save.

#include "daemon/persona/wizard.hpp"

#include <chrono>
#include <filesystem>
#include <optional>

namespace tallowin::views::persona_wizard {

// What one frame of the window hands back.
struct WizardFrame {
    bool close = false;
    std::optional<daemon::persona::AdoptRequest> adopt;
    std::optional<std::chrono::milliseconds> repaint_after; // the preview's next frame
};

// The text of the critique line and whether it warns; none when nothing is shown.
struct CritiqueLine {
    std::string text;
    bool warns = false;
};
[[nodiscard]] std::optional<CritiqueLine> critique_line(const daemon::persona::FaceCritique& critique);
[[nodiscard]] const char* save_label(const std::optional<daemon::persona::FaceCritique>& critique);

// The dimmed, centred window over a screen of this size (pixels).
[[nodiscard]] WizardFrame window(float screen_width, float screen_height, daemon::persona::PersonaWizard& wizard,
                                 const std::filesystem::path& avatar_file);

} // namespace tallowin::views::persona_wizard
