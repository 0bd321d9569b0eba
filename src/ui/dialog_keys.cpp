/*
 * Gives dialogs their keyboard handling, in two ways. Simple dialogs take their keys from the
 * frame's input with take_dialog_keys and step their own focus index with moved_focus. The other
 * functions steer Dear ImGui's navigation by reading or changing its internal context, so they
 * depend on where they are called among the items of a window.
 */
#include "ui/dialog_keys.hpp"

#include "ui/style.hpp"
#include "ui/theme_colors.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <variant>

namespace tallowin::ui {

DialogKeys take_dialog_keys(app::InputFrame& input) {
    using app::Key;
    DialogKeys keys;
    bool space_taken = false;
    for (std::size_t i = 0; i < input.events.size(); ++i) {
        if (const auto* text = std::get_if<app::ev::Text>(&input.events[i])) {
            // A space arrives both as a key and as text. The text is taken only once the key has
            // been seen in this frame, and other typed text is left alone.
            if (space_taken && text->text == " ") input.consume(i);
            continue;
        }
        const auto* key = std::get_if<app::ev::Key>(&input.events[i]);
        if (!key || key->mods.ctrl || key->mods.alt || key->mods.mac_cmd) continue;
        int step = 0;
        switch (key->key) {
        case Key::Tab: step = key->mods.shift ? -1 : 1; break;
        case Key::Right: case Key::Down: step = 1; break;
        case Key::Left: case Key::Up: step = -1; break;
        case Key::Enter: break;
        case Key::Space: space_taken = true; break;
        case Key::Escape: break;
        // Continues the event loop, not just the switch, so an unlisted key is not consumed.
        default: continue;
        }
        // Releases are consumed below like presses but do nothing here, so one keystroke counts
        // once and its release does not reach what lies behind.
        if (key->pressed) {
            keys.move += step;
            keys.take = keys.take || key->key == Key::Enter || key->key == Key::Space;
            keys.cancel = keys.cancel || key->key == Key::Escape;
        }
        input.consume(i);
    }
    return keys;
}

std::size_t moved_focus(std::size_t focus, std::size_t count, int move) {
    if (count == 0) return 0;
    const auto n = static_cast<long long>(count);
    // C++ keeps the sign of a remainder, hence the added n: focus 0 of 3 moved by -1 gives (0 - 1
    // + 3) % 3 = 2. A focus left over from a longer list is first wrapped into range.
    const long long at = (static_cast<long long>(focus % count) + move % n + n) % n;
    return static_cast<std::size_t>(at);
}

void mark_focused_item() {
    const float s = app::style::ui_scale();
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddRect({a.x - 2 * s, a.y - 2 * s}, {b.x + 2 * s, b.y + 2 * s},
                                        app::style::to_imgui(app::current_theme_colors().accents.neon), 5 * s, 0,
                                        1.5f * s);
}

void navigate_every_item() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if ((g.IO.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard) == 0) return;
    // Items answer a tabbing request as they are submitted, so the request has to be altered
    // before the first of them.
    if (g.NavMoveScoringItems && (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) != 0) {
        g.NavMoveFlags |= ImGuiNavMoveFlags_FocusApi;
        // From an item that is not being edited: on to the next one, not back to the first.
        if (g.NavTabbingDir == 0 && g.NavId != 0) g.NavTabbingDir = +1;
    }
    const auto down = [](ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); };
    // With an active item, such as a field being edited, Return is left to that item. Key repeat
    // is off, so holding Return presses once.
    if (g.ActiveId == 0 && g.NavId != 0 && !g.NavDisableHighlight &&
        (down(ImGuiKey_Enter) || down(ImGuiKey_KeyPadEnter))) {
        // These are the ids Dear ImGui sets for its own activation, so the focused item sees a
        // normal press when it is submitted. PreferTweak is what Space uses; it keeps a slider
        // from opening as a text input.
        g.NavActivateId = g.NavActivateDownId = g.NavActivatePressedId = g.NavId;
        g.NavActivateFlags = ImGuiActivateFlags_PreferTweak;
    }
}

bool keyboard_focus_on_item() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // Items without an id report 0, and so does an empty focus; without the test for 0 they would
    // match each other.
    return (g.IO.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard) != 0 && !g.NavDisableHighlight &&
           g.NavId != 0 && g.NavId == g.LastItemData.ID;
}

void focus_field(const char* label) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // The id depends on the current id stack, so this must be called in the same window and id
    // scope as the field.
    const ImGuiID id = ImGui::GetID(label);
    // Dear ImGui keeps the last edited field's text, and would put it back.
    if (g.InputTextState.ID == id) {
        // The field has to stop being active before its state is disowned, or it would go on
        // editing the old text.
        if (g.ActiveId == id) ImGui::ClearActiveID();
        g.InputTextState.ID = 0;
    }
    ImGui::SetKeyboardFocusHere();
}

void tab_leaves_multiline_field() {
    const ImGuiIO& io = ImGui::GetIO();
    // Looks at the last item, so another item drawn in between would be asked instead.
    if (!ImGui::IsItemActive() || io.KeyCtrl || io.KeyShift || io.KeyAlt) return;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab))) ImGui::SetKeyboardFocusHere();
}

bool pressed_by_keyboard(bool pressed) {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // A mouse click makes `pressed` true as well, but does not make the item the navigation's
    // activated one.
    return pressed && g.NavActivateId != 0 && g.NavActivateId == g.LastItemData.ID;
}

} // namespace tallowin::ui
