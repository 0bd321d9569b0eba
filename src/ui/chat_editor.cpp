#include "ui/chat_editor.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

namespace tallowin::ui {

bool chat_editor(const char* id, std::string& text, const ImVec2& size, bool caret_to_end) {
    ImGuiIO& io = ImGui::GetIO();
    // The editor breaks the line on Ctrl+Enter only; Shift+Enter is read as
    // that chord for the one call (Dear ImGui checks that the merged
    // modifiers agree with the keys).
    const bool enter = ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_Enter]) ||
                       ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_KeyPadEnter]);
    const bool shift_enter = enter && io.KeyShift && !io.KeyCtrl;
    const ImGuiKeyModFlags mods = io.KeyMods;
    if (shift_enter) io.KeyCtrl = true, io.KeyMods |= ImGuiKeyModFlags_Ctrl;
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CtrlEnterForNewLine;
    if (caret_to_end) flags |= ImGuiInputTextFlags_CallbackAlways;
    const auto to_end = [](ImGuiInputTextCallbackData* data) {
        data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
        return 0;
    };
    const bool submitted = ImGui::InputTextMultiline(id, &text, size, flags, caret_to_end ? +to_end : nullptr);
    if (shift_enter) io.KeyCtrl = false, io.KeyMods = mods;
    return submitted;
}

} // namespace tallowin::ui
