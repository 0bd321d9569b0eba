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

} // namespace tallowin::ui::testing
