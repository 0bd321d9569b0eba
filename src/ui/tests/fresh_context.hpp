#pragma once
// A new Dear ImGui context made current. CreateContext makes its context
// current only when none is, so a test would otherwise draw into whatever
// context an earlier test left current and see that test's windows.

#include <imgui.h>

namespace tallowin::ui::testing {

inline ImGuiContext* fresh_context() {
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    return context;
}

// A window of `width` × `height` at 60 frames a second, with no ini file.
inline void headless_display(float width, float height) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {width, height};
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
}

// Bakes the fonts the last frames asked for, as the window host does before a frame.
template <class Rebuild>
void bake_fonts(Rebuild&& rebuild_if_needed) {
    if (rebuild_if_needed() || !ImGui::GetIO().Fonts->IsBuilt()) {
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
}

} // namespace tallowin::ui::testing
