#include "ui/left_out_modals.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace tallowin::ui {

void close_left_out_modals() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.BeginPopupStack.Size > 0) return;
    for (int level = 0; level < g.OpenPopupStack.Size; ++level) {
        const ImGuiWindow* window = g.OpenPopupStack[level].Window;
        // A popup opened this frame and not yet begun has no window: it shows next frame.
        if (window == nullptr || (window->Flags & ImGuiWindowFlags_Modal) == 0) continue;
        if (window->LastFrameActive == g.FrameCount) continue;
        // The popups opened over it go with it.
        ImGui::ClosePopupToLevel(level, false);
        return;
    }
}

} // namespace tallowin::ui
