/*
 * Draws the deck pass in a borderless window that fills the given room, and gives each tile's
 * painter a child window placed on the tile's body. The caller's hooks are copied, with the body
 * painter wrapped, before deck_ui runs. The colour and three style variables pushed before Begin
 * are popped after End.
 */
#include "views/deck/deck_window.hpp"
#include "views/deck/deck_view_geometry.hpp"

#include "ui/style.hpp"
#include "ui/theme_colors.hpp"

#include <imgui.h>

#include <algorithm>

namespace tallowin::app::deckview {
DeckFrame deck_window_ui(Rect room, DeckState& state, const DeckHooks& hooks) {
    const ThemeColors colors = current_theme_colors();
    ImGui::SetNextWindowPos({room.min_x, room.min_y});
    ImGui::SetNextWindowSize({room.width(), room.height()});
    ImGui::PushStyleColor(ImGuiCol_WindowBg, style::to_imgui(colors.surfaces.bg_deep));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::Begin("##deck", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // The far edges stay at least one margin from the origin, so a tiny room gives an empty area,
    // not an inverted one.
    const Rect area{origin.x + kDeckMarginX, origin.y + kDeckMarginY,
                    origin.x + std::max(avail.x - kDeckMarginX, kDeckMarginX),
                    origin.y + std::max(avail.y - kDeckMarginY, kDeckMarginY)};

    DeckHooks framed = hooks;
    // The wrapper holds the caller's hooks by reference, so `framed` must not outlive this call.
    framed.draw_body = [&hooks](const DeckTab& shown, Rect body, bool focused, bool keyboard) {
        ImGui::SetCursorScreenPos({body.min_x, body.min_y});
        ImGui::PushID(static_cast<int>(shown.id));
        // ImGui reads a child size of 0 as "the rest of the window", hence the minimum of 1.
        ImGui::BeginChild("tile", {std::max(1.0f, body.width()), std::max(1.0f, body.height())}, false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        hooks.draw_body(shown, body, focused, keyboard);
        ImGui::EndChild();
        ImGui::PopID();
    };
    const DeckFrame out = deck_ui(state, framed, area);
    ImGui::End();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
    return out;
}

}  // namespace tallowin::app::deckview
