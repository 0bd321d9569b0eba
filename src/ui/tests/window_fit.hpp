#pragma once
// What of a drawn window lies past its edges, from Dear ImGui's own record of
// how far each window's contents reached in the frame before.

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

namespace tallowin::ui::testing {

// Empty when every line of the window, and of each window inside it, fits in
// its width, and the window's own contents fit in its height (a list inside
// it may scroll); else which window runs past which edge and by how much.
// Without `inner`, the windows inside it (a text field's own) are not looked at.
inline std::string overflow(const ImGuiWindow* root, bool inner = true) {
    if (root == nullptr) return "the window was not drawn";
    std::string out;
    const ImGuiContext& g = *GImGui;
    const auto within = [root](const ImGuiWindow* w) {
        for (; w != nullptr; w = w->ParentWindow)
            if (w == root) return true;
        return false;
    };
    for (const ImGuiWindow* w : g.Windows) {
        if (!w->WasActive || !within(w) || (!inner && w != root)) continue;
        const float past_right = w->ContentSize.x - w->ContentRegionRect.GetWidth();
        // Dear ImGui rounds a text's measured width up by under a pixel.
        if (past_right > 1.0f) out += std::string(w->Name) + " runs " + std::to_string(past_right) + " px past its right edge; ";
        if (w != root) continue;
        const float past_bottom = w->ContentSize.y - w->ContentRegionRect.GetHeight();
        if (past_bottom > 1.0f) out += std::string(w->Name) + " runs " + std::to_string(past_bottom) + " px past its bottom; ";
    }
    return out;
}

} // namespace tallowin::ui::testing
