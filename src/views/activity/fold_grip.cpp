/*
 * Runs the draggable edge of a panel and applies what the drag decided. While the grip is held,
 * fold_grip stores the wanted width in the root window's storage under the drag key, where
 * dragged_in can read it by the panel's name; NaN there means no drag. On release the stored width
 * is cleared and becomes an outcome, which apply_fold writes into the caller's folded flag and
 * width.
 */
#include "views/activity/fold_grip.hpp"

#include "views/activity/dock_rules.hpp"
#include "views/activity/entry_paint.hpp"

#include "ui/fonts.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

namespace tallowin::activity_view {

void fold_grip(const GripSpec& spec) {
    const app::ThemeColors theme = app::current_theme_colors();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImRect area = window->ClipRect;
    const bool on_left = spec.side == ui::Side::Left;
    const float x = on_left ? area.Max.x : area.Min.x;
    // The line is drawn inside the panel, whichever edge it is on.
    const float inward = on_left ? -1.0f : 1.0f;
    // The strip reaches 4 points to each side of the edge, but the clip cuts off the outer half:
    // for a panel starting at x 700, the pointer catches it from 700 to 704.
    ImRect hit{{x - 4, area.Min.y}, {x + 4, area.Max.y}};
    hit.ClipWithFull(area);
    const ImGuiID id = window->GetID(spec.id);
    ImGui::ItemAdd(hit, id);
    bool hovered = false, held = false;
    ImGui::ButtonBehavior(hit, id, &hovered, &held);
    const bool double_clicked = hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    if (hovered || held) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    ImDrawList* dl = window->DrawList;
    dl->PushClipRect(area.Min, area.Max, false);
    if (held) dl->AddLine({x + inward, area.Min.y}, {x + inward, area.Max.y}, packed(theme.accents.neon), 2);
    else if (hovered) dl->AddLine({x + inward / 2, area.Min.y}, {x + inward / 2, area.Max.y}, packed(ui::dimmed(theme.accents.neon, 0.8f)), 1);
    else dl->AddLine({x + inward / 2, area.Min.y}, {x + inward / 2, area.Max.y}, packed(theme.borders.idle), 1);
    // The root window's storage is used because a child window has its own, which a lookup by the
    // panel's name would not reach.
    ImGuiStorage* memory = &window->RootWindow->StateStorage;
    // Read before this frame's width is stored, so that the frame of the release still knows a
    // drag was under way.
    const bool was_dragging = std::isfinite(memory->GetFloat(spec.drag_key, NAN));
    // A click or a double click moves nothing; a drag begins past the toolkit's threshold.
    if (held && ImGui::IsMousePosValid() && (was_dragging || ImGui::IsMouseDragging(ImGuiMouseButton_Left))) {
        // A panel on the left is as wide as from its outer edge to the pointer.
        const float mouse = ImGui::GetIO().MousePos.x;
        // For a panel on the right ending at x 1040, a pointer at 900 gives 140.
        const float d = on_left ? mouse - window->Pos.x : area.Max.x - mouse;
        memory->SetFloat(spec.drag_key, dragged_width(d));
        if (d < kRailBelow && !spec.folded) {
            const app::Rgba ink = ui::with_alpha(ui::lightened(theme.accents.neon, 0.35f), 255);
            ImFont* font = app::fonts::get(app::fonts::Family::Monospace, 10);
            const char* text = "release to fold";
            const float tw = ui::text_width(font, 10, text);
            dl->AddText(font, 10, {(area.Min.x + area.Max.x - tw) / 2, (area.Min.y + area.Max.y - 10) / 2}, packed(ink), text);
        }
    }
    dl->PopClipRect();
    if (was_dragging && !held) {
        const float stored = memory->GetFloat(spec.drag_key, NAN);
        // Cleared as soon as it is read, so one drag yields one outcome and dragged_in stops
        // reporting a width.
        memory->SetFloat(spec.drag_key, NAN);
        if (spec.fold) *spec.fold = release_outcome(stored, spec.folded, spec.width);
    } else if (double_clicked && spec.fold) {
        *spec.fold = double_click_outcome(spec.folded, spec.width);
    }
}

// Folding leaves the width alone, so a later double click can unfold to it: a dock folded at 340
// comes back at 340. An empty outcome changes nothing and returns none.
std::optional<FoldChange> apply_fold(const FoldOutcome& outcome, bool& folded, float& width) {
    if (std::holds_alternative<FoldOutcome::Fold>(outcome.value)) {
        folded = true;
        return FoldChange{"fold", false};
    }
    if (const auto* unfold = std::get_if<FoldOutcome::UnfoldTo>(&outcome.value)) {
        width = unfold->width;
        folded = false;
        return FoldChange{"fold", true};
    }
    if (const auto* resize = std::get_if<FoldOutcome::Resize>(&outcome.value)) {
        width = resize->width;
        return FoldChange{"width", true};
    }
    return std::nullopt;
}

std::optional<float> dragged_in(const char* panel, unsigned drag_key) {
    ImGuiWindow* window = ImGui::FindWindowByName(panel);
    // The lookup finds nothing until the window has been created, which counts as no drag.
    if (!window) return std::nullopt;
    const float v = window->StateStorage.GetFloat(drag_key, NAN);
    return std::isfinite(v) ? std::optional(v) : std::nullopt;
}

} // namespace tallowin::activity_view
