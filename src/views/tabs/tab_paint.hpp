#pragma once
// Painting helpers the tab strip, the sidebar, the rail and the command bar
// share: texts in a family at a size, measured and placed by their box.

#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

#include <string>
#include <string_view>

namespace tallowin::app::tabpaint {

using fonts::Family;

inline ImU32 col(Rgba c) { return style::to_imgui(c); }

inline ImVec2 text_size(Family family, float px, std::string_view text) {
    ImFont* font = fonts::get(family, px);
    if (!font) return {0, px};
    return font->CalcTextSizeA(px, 1e9f, 0.0f, text.data(), text.data() + text.size());
}

// The text with its left edge at x, centred vertically on cy.
inline void text_left(ImDrawList* dl, Family family, float px, float x, float cy, Rgba color, std::string_view text) {
    if (text.empty()) return;
    dl->AddText(fonts::get(family, px), px, {x, cy - px / 2}, col(color), text.data(), text.data() + text.size());
}

// The text centred on (cx, cy).
inline void text_centred(ImDrawList* dl, Family family, float px, float cx, float cy, Rgba color,
                         std::string_view text) {
    if (text.empty()) return;
    const ImVec2 s = text_size(family, px, text);
    dl->AddText(fonts::get(family, px), px, {cx - s.x / 2, cy - px / 2}, col(color), text.data(),
                text.data() + text.size());
}

// A label in a text style and colour, wrapped at the window's wrap position.
inline void styled_text(style::TextStyle st, Rgba color, std::string_view text) {
    ImGui::PushFont(style::font(st));
    ImGui::PushStyleColor(ImGuiCol_Text, col(color));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

// Cut to a width with "…", measured in the family at px.
inline std::string fit(Family family, float px, std::string_view text, float width) {
    return ui::truncate_label_to_width(fonts::get(family, px), px, text, width);
}

}  // namespace tallowin::app::tabpaint
