#pragma once
// The persona wizard's window: describe an agent, edit the drafted persona,
// draw its face, watch the preview and save.

#include "daemon/persona/wizard.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::views::persona_wizard {

// Where a button of the row under the preview was drawn (pixels).
struct DrawnButton {
    std::string label;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool enabled = false;
};

// What one frame of the window hands back.
struct WizardFrame {
    bool close = false;
    std::optional<daemon::persona::AdoptRequest> adopt;
    std::optional<std::chrono::milliseconds> repaint_after; // the preview's next frame
    std::vector<DrawnButton> buttons;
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
