/*
 * Draws the edit field of a pending tab rename and turns the frame's Enter or Escape into a
 * request. The keys come from the input events, not from the ImGui field, so the decision can also
 * be made without drawing. Typing changes the caller's string directly; acting on the request is
 * left to the caller.
 */
#include "views/tabs/rename_field.hpp"

#include "ui/style.hpp"
#include "ui/theme_colors.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

namespace tallowin::app {

RenameRequest rename_keys(const InputFrame& input, RenameKeys keys) {
    bool enter = false, escape = false;
    // All events are read before deciding, so the order of the presses does not matter: with both
    // keys down, EnterFirst gives Commit and EscapeFirst gives Cancel.
    for (const auto& e : input.events) {
        const auto* k = std::get_if<ev::Key>(&e);
        if (!k || !k->pressed) continue;
        enter = enter || k->key == Key::Enter;
        escape = escape || k->key == Key::Escape;
    }
    if (keys == RenameKeys::EnterFirst && enter) return RenameRequest::Commit;
    if (escape) return RenameRequest::Cancel;
    if (enter) return RenameRequest::Commit;
    return RenameRequest::None;
}

RenameRequest tab_rename_field_ui(const InputFrame& input, std::uint64_t tab_id, std::string& text, float width,
                                  const char* salt, RenameKeys keys) {
    ImGui::PushID(salt);
    ImGui::PushID(static_cast<int>(tab_id));
    // A fixed 13 points: the field does not follow the text scale.
    ImFont* font = style::monospace(13);
    ImGui::PushFont(font);
    // Corrects for a font loaded at another size: one of 26 is scaled by 0.5. The scale belongs to
    // the window, not to the font stack, so it is reset by hand below.
    ImGui::SetWindowFontScale(font->FontSize > 0 ? 13 / font->FontSize : 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, style::to_imgui(current_theme_colors().accents.neon));
    ImGui::SetNextItemWidth(width);
    // Must be taken under the same pushed ids as the field, or it would never equal the active id.
    // The −1 below means the item just drawn, so nothing may come between it and the field.
    const ImGuiID id = ImGui::GetID("##rename");
    ImGui::InputTextWithHint("##rename", "(empty = use shell title)", &text,
                             ImGuiInputTextFlags_AutoSelectAll);  // typing replaces the old title
    // While the rename is pending the field keeps the keyboard.
    if (ImGui::GetActiveID() != id) ImGui::SetKeyboardFocusHere(-1);
    ImGui::PopStyleColor();
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopFont();
    ImGui::PopID();
    ImGui::PopID();
    return rename_keys(input, keys);
}

}  // namespace tallowin::app
