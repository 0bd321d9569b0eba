/*
 * Draws the store window for one frame and returns the action its buttons asked for.
 * kestrin_store_ui opens the modal and a scrolling child. store_list fills that child with the
 * included kestrins and then both catalogs, and store_row draws one entry of any of them. The
 * action slot is passed down by reference, so a click in any row or status line ends up in the one
 * return value.
 */
#include "views/kestrin_store/store_window.hpp"

#include "views/kestrin_store/modal.hpp"

#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "ui/widgets.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <string>

namespace tallowin::views::kestrin_store {
namespace {

using kestrin::StoreAction;

// A later click in the same frame replaces an earlier one.
void choose(StoreAction& slot, StoreAction action) {
    // An empty action leaves the slot alone, so a press that leads to nothing cannot wipe out an
    // earlier choice.
    if (!std::holds_alternative<std::monostate>(action)) slot = std::move(action);
}

bool store_button(std::string_view label, std::string_view hover) {
    // The hover text doubles as the button's hint, at the same 12-point size the width sums in
    // store_row use.
    return ui::shortcut_label(label, hover, 12).clicked;
}

void note(std::string_view text) {
    ui::text_label(app::current_theme_colors().text.fg_ghost, text, 12, ImGui::GetContentRegionAvail().x);
}

bool message_with_button(std::string_view text, std::string_view button) {
    ui::text_label(app::current_theme_colors().text.fg_muted, text, 12);
    ImGui::SameLine();
    return store_button(button, button);
}

// One row; what its buttons asked for goes to `slot`.
void store_row(kestrin::KestrinStoreState& state, const kestrin::StoreRow& row, kestrin::RowScope scope,
               const std::optional<std::filesystem::path>& open_folder, StoreAction& slot) {
    // The ID joins title, repository and folder, so that two kestrins with the same title keep
    // separate buttons and separate remembered heights.
    std::string id = row.title;
    if (row.repository) {
        id += '|';
        id += *row.repository;
    }
    if (row.installed_folder) {
        id += '|';
        id += row.installed_folder->string();
    }
    ImGui::PushID(id.c_str());
    // A row scrolled out of sight takes the height it had when last drawn,
    // so a long catalog costs only the rows on screen.
    ImGuiStorage* heights = ImGui::GetStateStorage();
    // Made after PushID, so the key belongs to this row alone.
    const ImGuiID height_key = ImGui::GetID("##height");
    const float start = ImGui::GetCursorPosY();
    // A row with no height on record is always drawn, which is how its height first becomes known.
    if (const float known = heights->GetFloat(height_key, 0); known > 0 && !ImGui::IsRectVisible({1, known})) {
        // ImGui adds the item spacing after the dummy, so it is taken off here: for a known height
        // of 60 and a spacing of 4, the dummy is 56 and the cursor still moves 60. Without this
        // the list would change length as rows scroll out of sight.
        ImGui::Dummy({0, known - ImGui::GetStyle().ItemSpacing.y});
        ImGui::PopID();
        return;
    }
    const app::ThemeColors c = app::current_theme_colors();
    const float s = app::style::ui_scale();
    const kestrin::RowLook look = kestrin::row_look(state, row, scope, open_folder.has_value());
    ImGui::Dummy({0, 4 * s});
    const float width = ImGui::GetContentRegionAvail().x;
    // 230 points are kept for the buttons: a row 600 wide at scale 1 leaves 370 for text. Below
    // 430 the text column stops shrinking at 200.
    const float column = std::max(width - 230 * s, 200 * s);
    const float top = ImGui::GetCursorPosY();
    ImGui::BeginGroup();
    ui::text_label(c.text.fg_bright, look.title, 14);
    if (!look.version.empty()) {
        ImGui::SameLine();
        ui::text_label(c.text.fg_ghost, fmt::format("  {}", look.version), 11);
    }
    if (look.update_available) {
        ImGui::SameLine();
        ui::text_label(c.accents.cyan, "update available", 11);
    }
    if (look.description) ui::text_label(c.text.fg_muted, *look.description, 12, column);
    if (look.permissions.does) ui::text_label(c.text.fg_ghost, *look.permissions.does, 11, column);
    if (look.permissions.not_yet) ui::text_label(c.text.fg_ghost, *look.permissions.not_yet, 11, column);
    if (look.not_in_catalog) ui::text_label(c.text.fg_ghost, kestrin::kLeftTheCatalog, 11, column);
    if (look.confirming) ui::text_label(c.text.fg_muted, kestrin::kRemovalWarning, 11, column);
    if (look.failure) ui::text_label(c.accents.amber, *look.failure, 12, column);
    ImGui::EndGroup();
    // The end of the text is noted before the buttons move the cursor back up to `top`.
    const float bottom = ImGui::GetCursorPosY();
    // The buttons from the right edge leftwards.
    float right = ImGui::GetCursorPosX() + width;
    const float gap = 6 * s;
    if (look.installing) {
        const std::string_view text = "installing…";
        const float w = ui::text_width(app::style::proportional(12), 12 * s, text);
        ImGui::SetCursorPos({right - w, top});
        ui::text_label(c.text.fg_muted, text, 12);
    }
    for (const kestrin::RowButton& button : look.buttons) {
        // The width has to be known before the button is drawn, because it is placed by its left
        // edge. Text, frame padding on both sides and 2 points to spare make it up.
        const float w = ui::text_width(app::style::proportional(12), 12 * s, button.label) +
                        2 * ImGui::GetStyle().FramePadding.x + 2 * s;
        // The first button in the list ends up furthest right; each later one goes left of it by
        // its own width and the gap.
        right -= w;
        ImGui::SetCursorPos({right, top});
        if (store_button(button.label, button.hover))
            choose(slot, kestrin::press_row(state, row, scope, open_folder, button.press));
        right -= gap;
    }
    // Goes on below whichever reaches lower, the text or the buttons, so the next row overlaps
    // neither.
    ImGui::SetCursorPosY(std::max(bottom, ImGui::GetCursorPosY()));
    ImGui::Dummy({0, 4 * s});
    // Both 4-point pads are inside this height, so a skipped row takes exactly the space of a
    // drawn one.
    heights->SetFloat(height_key, ImGui::GetCursorPosY() - start);
    ImGui::PopID();
}

void store_list(std::span<const kestrin::IncludedKestrin> included, kestrin::KestrinStoreState& state,
                const std::filesystem::path& included_folder, StoreAction& slot) {
    const float s = app::style::ui_scale();
    ui::section_heading("included with tallowin");
    for (const kestrin::IncludedKestrin& kestrin : included) {
        const kestrin::StoreRow row = kestrin::included_row(kestrin);
        // Included kestrins have a folder to open, named after them under the included folder;
        // catalog rows pass none.
        store_row(state, row, kestrin::RowScope::BuiltIn, included_folder / std::string(kestrin.name), slot);
    }
    for (const kestrin::CatalogScope scope : {kestrin::CatalogScope::Workspace, kestrin::CatalogScope::Public}) {
        ImGui::Dummy({0, 10 * s});
        const kestrin::StoreSection section = kestrin::catalog_section(state, scope);
        ui::section_heading(section.title,
                            section.detail ? std::optional<std::string_view>(*section.detail) : std::nullopt);
        // The same kestrin may be listed in both catalogs, so each section gets an ID of its own.
        ImGui::PushID(static_cast<int>(scope));
        if (section.status) {
            if (!section.status->button)
                note(section.status->text);
            else if (message_with_button(section.status->text, *section.status->button))
                choose(slot, section.status->on_click);
        }
        // The cast relies on both scope enums giving the same numbers to the same catalogs;
        // changing one means changing the other.
        for (const kestrin::StoreRow& row : section.rows)
            store_row(state, row, static_cast<kestrin::RowScope>(scope), std::nullopt, slot);
        ImGui::PopID();
    }
}

} // namespace

StoreAction kestrin_store_ui(float screen_width, float screen_height,
                             std::span<const kestrin::IncludedKestrin> included, kestrin::KestrinStoreState& state,
                             const std::filesystem::path& included_folder) {
    const float s = app::style::ui_scale();
    // modal_size works in points, so the pixel size is divided by the scale; begin_kestrin_modal
    // multiplies it back.
    const kestrin::ModalSize size =
        kestrin::modal_size(screen_width / s, screen_height / s, kestrin::kStoreWidth, kestrin::kStoreHeight);
    begin_kestrin_modal("kestrin store", screen_width, size, 60);
    modal_heading("// kestrin store", "Small apps that run in a tile. Open one to try it; install one to keep it.");
    // Room kept for the footer, so the window itself never scrolls.
    const float footer = 12 * s + 3 * ImGui::GetStyle().ItemSpacing.y + ImGui::GetFrameHeightWithSpacing();
    StoreAction slot;
    // 110 points of the window's height are set aside for what surrounds the list, and list_height
    // may shorten it further to keep the footer in view.
    ImGui::BeginChild("##kestrin-store-list", {0, list_height(std::max(size.height - 110, 80.0f), footer)});
    store_list(included, state, included_folder, slot);
    ImGui::EndChild();
    spaced_separator();
    ui::text_label(app::current_theme_colors().text.fg_ghost,
                   "Kestrins you open from here keep what they save on this computer.", 11);
    if (close_at_right()) {
        state.open = false;
        // Closing also drops a removal waiting for its confirmation, so the window does not open
        // on that question next time.
        state.pending_removal.reset();
    }
    end_kestrin_modal();
    return slot;
}

} // namespace tallowin::views::kestrin_store
