// The talk box's lines: one card per line, its consent note and the buttons
// of the actions the Daemon proposed.

#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "ui/widgets.hpp"
#include "views/presence/presence_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>

namespace tallowin::views::presence_view {
namespace {

using daemon::ChatMessage;
using daemon::Speaker;

constexpr float kBodySize = 12, kButtonSize = 11, kShare = 0.82f;
constexpr float kCardAcross = 8, kCardDown = 5;

// Estimated before the button is drawn, because the caller must choose between this row and the
// next first. A label measuring 40 at scale 1 counts as 56.
float button_width(std::string_view label) {
    const float s = app::style::ui_scale();
    return ui::text_width(app::style::proportional(kButtonSize), kButtonSize * s, ui::shown(label)) + 16 * s;
}

// How wide the card's contents come out: the wrapped body, the note when shown.
float content_width(const ChatMessage& line, float limit) {
    const float s = app::style::ui_scale();
    ImFont* font = app::style::proportional(kBodySize);
    const float px = kBodySize * s;
    // With a wrap limit this returns the widest wrapped line, so a short body gets a narrow card
    // instead of the full limit.
    float w = font->CalcTextSizeA(px, FLT_MAX, limit, line.body.data(), line.body.data() + line.body.size()).x;
    if (!line.consent.empty() && !line.resolved) {
        // The note wraps 16 scaled points narrower and gets them back below, so the sum still fits
        // the limit.
        const float note = font->CalcTextSizeA(px, FLT_MAX, limit - 16 * s, line.consent.data(),
                                               line.consent.data() + line.consent.size())
                               .x;
        w = std::max(w, note + 16 * s);
    }
    return std::min(w, limit);
}

} // namespace

// x is the width already used on the current row. With width 200, gap 8 and buttons of 80, 90 and
// 60, the second ends at 178 and stays; the third would end at 246 and starts a new row. decision
// is written on a click and otherwise left as it was.
void presence_consent_buttons_ui(float width, const ChatMessage& line, std::optional<Decision>& decision) {
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    float x = 0;
    for (const auto& action : line.actions) {
        const float w = button_width(action.label);
        // The x > 0 test lets a button wider than the whole row stand on a row of its own.
        if (x > 0 && x + w <= width)
            ImGui::SameLine();
        else
            x = 0;
        // Keeps the buttons of one line distinct when two actions share a label.
        ImGui::PushID(action.id.c_str());
        if (ui::shortcut_label(action.label, action.tool ? "go ahead" : "say no", kButtonSize).clicked)
            decision = Decision{line.id, action.id};
        ImGui::PopID();
        x += w + gap;
    }
}

void presence_message_card_ui(float width, const ChatMessage& line, bool own, std::optional<Decision>& decision) {
    const app::ThemeColors theme = app::current_theme_colors();
    const float limit = kShare * width;
    ui::text_label(theme.text.fg_bright, line.body, kBodySize, limit);
    if (!line.consent.empty() && !line.resolved) ui::themed_label(line.consent, limit);
    if (!own && !line.resolved && !line.actions.empty()) presence_consent_buttons_ui(limit, line, decision);
}

void presence_message_list_ui(std::span<const ChatMessage> lines, float width, std::optional<Decision>& decision,
                              bool thinking) {
    const app::ThemeColors theme = app::current_theme_colors();
    const float s = app::style::ui_scale();
    const float across = kCardAcross * s, down = kCardDown * s;
    if (lines.empty()) ui::text_label(theme.text.fg_muted, "say something \u2014 it's listening.", kBodySize, width);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Each card's fill goes under its contents, drawn after them.
    ImDrawListSplitter layers;
    for (const auto& line : lines) {
        const bool own = line.speaker == Speaker::User;
        ImGui::PushID(line.id.c_str());
        // The card takes kShare of this same width, so text wraps exactly where content_width
        // measured it. At width 300 and scale 1, inner is 284 and the limit about 233.
        const float inner = width - 2 * across;
        // The user's lines stand against the right edge, the Daemon's against the left.
        const float card = content_width(line, kShare * inner) + 2 * across;
        const float x = own ? std::max(0.0f, width - card) : 0.0f;
        const ImVec2 row = ImGui::GetCursorScreenPos();
        const ImVec2 start{row.x + x, row.y};
        // The fill's size is known only after the contents are laid out, so they go to the upper
        // channel first.
        layers.Split(dl, 2);
        layers.SetCurrentChannel(dl, 1);
        ImGui::SetCursorScreenPos({start.x + across, start.y + down});
        ImGui::BeginGroup();
        presence_message_card_ui(inner, line, own, decision);
        ImGui::EndGroup();
        // content_width does not measure the buttons, so a row of them may reach past the card;
        // the larger right edge wins.
        const ImVec2 end{std::max(ImGui::GetItemRectMax().x, start.x + card - across) + across,
                         ImGui::GetItemRectMax().y + down};
        layers.SetCurrentChannel(dl, 0);
        const app::Rgba fill = own ? ui::with_alpha(theme.accents.neon, 31) : theme.surfaces.bg_panel;
        dl->AddRectFilled(start, end, app::style::to_imgui(fill), 3);
        layers.Merge(dl);
        // Going back to the row's start and reserving the whole card moves the layout past its
        // lower padding too.
        ImGui::SetCursorScreenPos(row);
        ImGui::Dummy({end.x - row.x, end.y - row.y});
        ImGui::Dummy({0, 4 * s});
        ImGui::PopID();
    }
    if (thinking) ui::text_label(theme.text.fg_muted, "thinking\u2026", kBodySize);
}

} // namespace tallowin::views::presence_view
