/*
 * Lays out the command bar inside the current ImGui window: frame, status text, a hide button at
 * the right, and a child region filling the height left below. The live flag only picks colours
 * and texts through the model, and keyboard is handed on to draw_terminal. Clicks return in
 * BarOutcome for the caller to act on.
 */
#include "views/command_bar/command_bar.hpp"

#include "views/command_bar/command_bar_model.hpp"
#include "views/tabs/tab_paint.hpp"
#include "ui/widgets.hpp"

#include <algorithm>

namespace tallowin::app::command_bar {

BarOutcome command_bar_frame(bool live, bool keyboard, const std::function<bool(bool keyboard)>& draw_terminal) {
    const ThemeColors c = current_theme_colors();
    const ImVec2 wpos = ImGui::GetWindowPos();
    const ImVec2 wsize = ImGui::GetWindowSize();
    const float L = wpos.x, T = wpos.y, R = wpos.x + wsize.x, B = wpos.y + wsize.y;
    // The frame's title sits on its top edge; keep it inside the panel.
    const float fl = L + 14, ft = T + 10, fr = R - 14, fb = B - 10;
    const FrameLook look = frame_look(c, live);
    hud::panel_frame(fl, ft, fr, fb, look.outline, look.bracket, look.title, look.highlighted, look.title_text);

    BarOutcome out;
    const float cl = fl + 10, ct = ft + 14, cr = fr - 10, cb = fb - 10;
    ImGui::SetCursorScreenPos({cl, ct});
    const Status st = status(c, live);
    const float px = style::font_size(style::TextStyle::Small);
    tabpaint::styled_text(style::TextStyle::Small, st.color, st.text);
    const float row_bottom = ImGui::GetItemRectMax().y;
    // Predicts the button's width before it is drawn, so it can be right-aligned.
    const float hide_w = ui::text_width(style::proportional(12), 12 * style::ui_scale(), "hide") +
                         16 * style::ui_scale();
    // Raises the button to centre it on the status text: at scale 1 with px 14, (12 + 8 - 14) / 2
    // = 3 points. In a narrow panel the left edge stops at cl.
    ImGui::SetCursorScreenPos({std::max(cl, cr - hide_w), ct - std::max(0.0f, (12 * style::ui_scale() + 8 - px) / 2)});
    if (ui::shortcut_label("hide", "⌘⇧J — hide the command bar", 12).clicked) out.hide = true;
    const float term_top = std::max(row_bottom, ImGui::GetItemRectMax().y) + 4;
    ImGui::SetCursorScreenPos({cl, term_top});
    // ImGui reads a zero or negative child size as relative to the space available, so both sides
    // stay at 1 or more.
    ImGui::BeginChild("bar-terminal", {std::max(1.0f, cr - cl), std::max(1.0f, cb - term_top)}, false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    // Calling an empty std::function throws, so it is tested first.
    if (draw_terminal && draw_terminal(keyboard)) out.terminal_clicked = true;
    ImGui::EndChild();
    return out;
}

}  // namespace tallowin::app::command_bar
