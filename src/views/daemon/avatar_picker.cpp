/*
 * Draws one frame of the gallery from top to bottom: heading, scrolling grid of presets, the
 * selected face's text, then the buttons. State that outlives the frame sits in the AvatarPicker
 * passed in, which holds the selection, the previews, the status text and the clicks made without
 * the pointer. Those pending clicks act like pointer clicks and are cleared as they are used. The
 * grid runs before the footer, so a face picked in this frame is already the one that the footer
 * installs or passes on. Results leave through the out-parameters.
 */
#include "views/daemon/avatar_picker.hpp"

#include "daemon/face/presets.hpp"
#include "views/daemon/face_painter.hpp"

#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

namespace tallowin::views::daemon_view {
namespace {

using daemon::face::AvatarPicker;
using daemon::face::PickerButton;
using Millis = std::chrono::milliseconds;

namespace style = app::style;

// Unscaled units, multiplied by the UI scale where they are used. The portrait is a square of the
// cell's width, so 152 - 132 = 20 units remain below it for the name.
constexpr float kCellWidth = 132, kCellHeight = 152, kGap = 12;

// A wrap position of 0 wraps at the right edge of the content region. The explicit end pointer
// means the view need not be null-terminated.
void text_in(ImFont* font, app::Rgba color, std::string_view text) {
    ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, style::to_imgui(color));
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

// Consumes the pending click when it names this button, so it acts once. A click meant for another
// button stays pending until that button's own call.
bool take_click(std::optional<PickerButton>& pending, PickerButton button) {
    if (pending != button) return false;
    pending.reset();
    return true;
}

// An empty `next` changes nothing: holding 120 ms, a still face leaves 120, and a face due in 80
// ms makes it 80.
void keep_soonest(std::optional<Millis>& soonest, std::optional<Millis> next) {
    if (next && (!soonest || *next < *soonest)) soonest = next;
}

void avatar_picker_header_ui(bool& close, AvatarPicker& picker) {
    const auto c = app::current_theme_colors();
    const float s = style::ui_scale();
    ImGui::PushStyleColor(ImGuiCol_Text, style::to_imgui(c.accents.magenta));
    ImGui::TextUnformatted("// choose a face");
    ImGui::PopStyleColor();
    ImGui::SameLine();
    const float chip_w = ui::text_width(style::proportional(13), 13 * s, "×") + 16 * s;
    // Right-aligned, but never left of where the heading ends, so a narrow window does not put the
    // chip over the text.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - chip_w));
    close_chip_ui(close, take_click(picker.click_button, PickerButton::Close));
}

// One face: its portrait square, its preview (or "?") and its name. The
// preview's time to its next frame, if it animates.
std::optional<Millis> cell_ui(std::size_t i, AvatarPicker& picker, std::optional<std::size_t>& clicked) {
    const auto c = app::current_theme_colors();
    const float s = style::ui_scale();
    // The index is not checked here; the caller's loop keeps it below kPresetCount.
    const auto preset = daemon::presets::all()[i];
    // Taken before the button, which moves the cursor. Everything below is painted at absolute
    // positions over the button's area.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The cells share the label "##face", so the index is what gives them different ids.
    ImGui::PushID(static_cast<int>(i));
    ImGui::InvisibleButton("##face", {kCellWidth * s, kCellHeight * s});
    const bool hovered = ImGui::IsItemHovered();
    // The click is reported, not applied: the selection changes after the whole grid is drawn, so
    // the highlight moves on the next frame.
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left) || picker.click_cell == i) clicked = i;
    ImGui::PopID();

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 square_end{at.x + kCellWidth * s, at.y + kCellWidth * s};
    dl->AddRectFilled(at, square_end, style::to_imgui(c.surfaces.bg_deep), 0);
    const bool selected = i == picker.selected;
    if (selected)
        dl->AddRect(at, square_end, style::to_imgui(c.accents.neon), 0, 0, 2);
    else if (hovered)
        dl->AddRect(at, square_end, style::to_imgui(c.text.fg_muted), 0, 0, 1);

    std::optional<Millis> next;
    // The previews may be fewer than the presets, or have an empty entry; in both cases the cell
    // shows "?".
    const auto* preview = i < picker.previews.size() && picker.previews[i] ? &*picker.previews[i] : nullptr;
    if (preview) {
        const float ppp = std::max(ImGui::GetIO().DisplayFramebufferScale.x, daemon::avatar_paint::kMinPixelsPerPoint);
        ImGuiFacePainter painter(*dl, ppp);
        const float inset = 8 * s;
        // Playing both paints the current frame and tells when the next is due. The 8-unit inset
        // keeps the portrait clear of the outline.
        next = preview->play(painter, {at.x + inset, at.y + inset, square_end.x - inset, square_end.y - inset});
    } else {
        ImFont* font = style::proportional(28);
        const float px = 28 * s;
        const float w = ui::text_width(font, px, "?");
        dl->AddText(font, px, {(at.x + square_end.x - w) / 2, (at.y + square_end.y - px) / 2},
                    style::to_imgui(c.text.fg_muted), "?");
    }

    ImFont* font = style::proportional(12);
    const float px = 12 * s;
    const std::string name(preset.name);
    const float w = ui::text_width(font, px, name);
    const float mid = at.x + kCellWidth * s / 2;
    // The name's middle lies 9 units under the square: 132 + 9 = 141, so 12-unit text spans about
    // 135 to 147, inside the 152-unit cell.
    const float line = square_end.y + 9 * s;
    dl->AddText(font, px, {mid - w / 2, line - px / 2}, style::to_imgui(selected ? c.accents.neon : c.text.fg_bright),
                name.c_str());
    return next;
}

std::optional<Millis> avatar_picker_cells_ui(AvatarPicker& picker, std::optional<std::size_t>& clicked) {
    const float s = style::ui_scale();
    std::optional<Millis> soonest;
    // Three faces a row: the row ends before the fourth.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {kGap * s, kGap * s});
    for (std::size_t i = 0; i < daemon::face::kPresetCount; ++i) {
        // Items start a new line unless told otherwise, so skipping 0 and 3 gives rows 0-1-2 and
        // 3-4-5.
        if (i != 0 && i != 3) ImGui::SameLine();
        keep_soonest(soonest, cell_ui(i, picker, clicked));
    }
    ImGui::PopStyleVar();
    return soonest;
}

void avatar_picker_grid_ui(AvatarPicker& picker, std::optional<Millis>& next_frame_in) {
    const auto c = app::current_theme_colors();
    const float s = style::ui_scale();
    // A fresh id with each opening: the scroll position starts at the top.
    ImGui::PushID("avatar_picker_grid");
    ImGui::PushID(static_cast<int>(picker.generation));
    std::optional<std::size_t> clicked;
    // Overwritten each frame, with nothing when no preview animates.
    next_frame_in = avatar_picker_cells_ui(picker, clicked);
    // Cleared after all the cells have compared themselves with it, so an index that matches no
    // cell is dropped too.
    picker.click_cell.reset();
    ImGui::PopID();
    ImGui::PopID();
    if (clicked) picker.selected = *clicked;

    ImGui::Dummy({0, 10 * s});
    ImGui::Dummy({0, 3 * s});
    // Draw-list lines take no room in the layout; the spacers around this one make the gap.
    const ImVec2 from = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine(from, {from.x + ImGui::GetContentRegionAvail().x, from.y},
                                        style::to_imgui(c.borders.idle));
    ImGui::Dummy({0, 3 * s});
    ImGui::Dummy({0, 6 * s});

    // The remainder keeps the index inside the table: with six faces, 7 reads entry 1.
    const auto& preset = daemon::presets::all()[picker.selected % daemon::face::kPresetCount];
    text_in(style::proportional(12), c.accents.cyan, preset.tagline);
    ImGui::Dummy({0, 2 * s});
    text_in(style::proportional(11), c.text.fg_bright, preset.description);
    if (picker.status) {
        ImGui::Dummy({0, 6 * s});
        text_in(style::proportional(11), c.accents.danger, *picker.status);
    }
}

void avatar_picker_keys_hint_ui() {
    const auto c = app::current_theme_colors();
    const float s = style::ui_scale();
    ImFont* font = style::proportional(10);
    const std::string hint = "←→ to browse · esc to close";
    const float w = ui::text_width(font, 10 * s, hint);
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - w));
    // Level with the middle of the 13-point chips beside it.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (13 + 8 - 10) / 2.0f * s);
    text_in(font, c.text.fg_muted, hint);
}

// A successful install or a request to describe one's own face sets the outcome and closes. A
// failed install leaves the gallery open with a status, which shows on the next frame because the
// grid has already drawn.
void avatar_picker_footer_ui(bool& close, AvatarPicker& picker, const std::filesystem::path& folder,
                             daemon::face::PickerOutcome& outcome) {
    const auto& preset = daemon::presets::all()[picker.selected % daemon::face::kPresetCount];
    const bool use = ui::shortcut_label("use this one", "install this face and switch to it", 13, 130.0f).clicked;
    // The pending click is tested first so that it is consumed even when the button was clicked in
    // the same frame; the other order would skip the call and leave it pending.
    if (take_click(picker.click_button, PickerButton::Use) || use) {
        if (auto path = daemon::presets::install(preset, folder)) {
            outcome = daemon::face::Installed{std::string(preset.name), std::move(*path)};
            close = true;
        } else {
            picker.status = "could not install: " + path.error().message;
        }
    }
    ImGui::SameLine();
    const bool describe =
        ui::shortcut_label("describe my own…", "open the persona wizard, seeded from this one", 13).clicked;
    if (take_click(picker.click_button, PickerButton::Describe) || describe) {
        outcome = daemon::face::Seed{std::string(preset.image_prompt)};
        close = true;
    }
    ImGui::SameLine();
    avatar_picker_keys_hint_ui();
}

} // namespace

// Sets `close` but never clears it, so the caller chooses the starting value.
void close_chip_ui(bool& close, bool clicked_elsewhere) {
    if (ui::shortcut_label("×", "close", 13).clicked || clicked_elsewhere) close = true;
}

// `size` is in unscaled units and is multiplied by the UI scale here.
void avatar_picker_ui(ContentSize size, bool& close, std::optional<Millis>& next_frame_in, AvatarPicker& picker,
                      const std::filesystem::path& daemon_folder, daemon::face::PickerOutcome& outcome) {
    const auto c = app::current_theme_colors();
    const float s = style::ui_scale();
    ImGui::PushItemWidth(size.width * s);
    avatar_picker_header_ui(close, picker);
    ImGui::Dummy({0, 2 * s});
    text_in(style::proportional(11), c.text.fg_muted,
            "these are drawn, not generated — pick one now and describe your own whenever you feel like it.");
    ImGui::Dummy({0, 10 * s});
    const float scroll_h = daemon::face::grid_scroll_height(size.height);
    // Just the grid and the selected face's text scroll; the heading and the buttons stay outside
    // this child and remain in view.
    ImGui::BeginChild("avatar_picker_scroll", {size.width * s, scroll_h * s}, false);
    ImGui::Dummy({64 * s, 0});
    avatar_picker_grid_ui(picker, next_frame_in);
    ImGui::EndChild();
    ImGui::Dummy({0, 10 * s});
    avatar_picker_footer_ui(close, picker, daemon_folder, outcome);
    ImGui::PopItemWidth();
}

} // namespace tallowin::views::daemon_view
