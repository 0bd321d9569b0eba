/*
 * Draws the kestrins window for one frame and hands back at most one action for the caller to
 * carry out. kestrins_window_ui lays out the heading, list, room field and buttons from top to
 * bottom and passes one `slot` through the list and the buttons, which fill it on a click;
 * otherwise it stays empty. The room text and the wish to close don't travel that way: they are
 * written straight into `state`, which the caller keeps between frames.
 */
#include "views/kestrins_window/kestrins_window.hpp"

#include "kestrin/verbs/catalog.hpp"
#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "ui/widgets.hpp"
#include "views/kestrin_store/modal.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <string>

namespace tallowin::views::kestrins_window {
namespace {

// Every channel of the premultiplied colour scaled: the accent at 14 %.
std::uint32_t highlight_of(app::Rgba neon) {
    // Made opaque first, so the accent's own alpha doesn't thin the highlight any further.
    return app::style::to_imgui(app::style::scaled(app::style::opaque(neon), 0.14f));
}

// `at` is in pixels but `points` is not: 14 points at a scale of 2 are drawn 28 pixels high.
void text_at(ImDrawList* painter, ImVec2 at, float points, app::Rgba color, std::string_view text) {
    painter->AddText(app::style::proportional(points), points * app::style::ui_scale(), at, app::style::to_imgui(color),
                     text.data(), text.data() + text.size());
}

void kestrins_window_list(std::optional<std::span<const ListedKestrin>> list, kestrin::KestrinsWindowState& state,
                          KestrinsWindowAction& slot) {
    const app::ThemeColors c = app::current_theme_colors();
    const float s = app::style::ui_scale();
    // No list means the first one hasn't arrived, which is different from a list that arrived
    // empty and gets the hint below.
    if (!list) {
        ui::text_label(c.text.fg_ghost, "looking…", 12);
        return;
    }
    if (list->empty()) {
        ui::text_label(c.text.fg_bright,
                       "No kestrins yet. Find some in the kestrin store, or put a kestrin's folder in the kestrins "
                       "folder.",
                       13, ImGui::GetContentRegionAvail().x);
        return;
    }
    // `state.selected` counts only rows that can be opened, not places in the list. With A, a
    // broken B and C, a selection of 1 means C.
    std::size_t openable = 0;
    for (std::size_t i = 0; i < list->size(); ++i) {
        // The pointer is followed without a check, so each entry must point at a kestrin that
        // lives through the call.
        const kestrin_runtime::LocalKestrin& k = *(*list)[i].kestrin;
        const bool can_open = !k.problem;
        // The rows share the label "##row", and the index keeps their ImGui ids apart.
        ImGui::PushID(static_cast<int>(i));
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float width = ImGui::GetContentRegionAvail().x;
        const float height = 46 * s;
        bool clicked = false;
        // A row with a problem takes the same space but is no button, so it can't be clicked,
        // hovered or selected.
        if (can_open)
            clicked = ImGui::InvisibleButton("##row", {width, height});
        else
            ImGui::Dummy({width, height});
        const bool hovered = can_open && ImGui::IsItemHovered();
        const bool selected = can_open && openable == state.selected;
        ImDrawList* painter = ImGui::GetWindowDrawList();
        if (selected || hovered)
            painter->AddRectFilled(at, {at.x + width, at.y + height}, highlight_of(c.accents.neon), 2 * s);
        std::string first = verbs::clean_text(k.title, 60);
        if (!k.version.empty()) {
            first += "  v";
            first += verbs::clean_text(k.version, 24);
        }
        text_at(painter, {at.x + 8 * s, at.y + 4 * s}, 14, can_open ? c.text.fg_bright : c.text.fg_muted, first);
        // The problem takes the place of the description on the second line.
        if (k.problem)
            text_at(painter, {at.x + 8 * s, at.y + 22 * s}, 12, c.accents.amber, verbs::clean_text(*k.problem, 110));
        else if (k.description)
            text_at(painter, {at.x + 8 * s, at.y + 22 * s}, 12, c.text.fg_muted,
                    verbs::clean_text(*k.description, 110));
        const kestrin::Badge badge = kestrin::origin_badge((*list)[i].origin, k.folder);
        // Measured at the scaled size, because text_at scales the badge's size itself; an unscaled
        // width would push the badge off the right margin on a scaled screen.
        const float badge_width = ui::text_width(app::style::proportional(badge.size), badge.size * s, badge.text);
        text_at(painter, {at.x + width - 8 * s - badge_width, at.y + 6 * s}, badge.size, c.text.fg_ghost, badge.text);
        // The folder is copied into the action, so the action stays valid after the list is gone.
        if (clicked) slot = OpenFolder{k.folder};
        // Raised only after the comparison with the selection, so the first row that opens is
        // number 0.
        if (can_open) ++openable;
        ImGui::PopID();
        // The highlight moved off screen by the keys comes back into view;
        // the wheel stays free otherwise.
        if (selected) ui::follow_selection(state.selected);
    }
}

void kestrins_window_room(kestrin::KestrinsWindowState& state) {
    const app::ThemeColors c = app::current_theme_colors();
    const float s = app::style::ui_scale();
    ui::text_label(c.text.fg_muted, "open in room", 12);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(220 * s);
    // Any edit drops the message about the earlier text, and the ghost hint takes its place again.
    if (ImGui::InputTextWithHint("##kestrin-room", "the one it used last", &state.room)) state.room_problem.reset();
    ImGui::SameLine();
    if (state.room_problem) ui::text_label(c.accents.amber, *state.room_problem, 11);
    else ui::text_label(c.text.fg_ghost, "tiles in one room share what they keep", 11);
}

void kestrins_window_buttons(kestrin::KestrinsWindowState& state, std::size_t updates, KestrinsWindowAction& slot) {
    if (ui::shortcut_label(kestrin::store_button_label(updates),
                           "find kestrins to install, and keep yours up to date (⌘⇧S)", 13)
            .clicked)
        slot = OpenStore{};
    ImGui::SameLine();
    if (ui::shortcut_label("show kestrins folder", "open the folder a kestrin of your own goes in", 13).clicked)
        slot = ShowKestrinsFolder{};
    // Closing goes into `state` and leaves `slot` as it is.
    if (kestrin_store::close_at_right()) state.open = false;
}

} // namespace

KestrinsWindowAction kestrins_window_ui(float screen_width, float screen_height,
                                        std::optional<std::span<const ListedKestrin>> list,
                                        kestrin::KestrinsWindowState& state, std::size_t updates,
                                        const std::optional<std::filesystem::path>& user_folder) {
    const float s = app::style::ui_scale();
    // modal_size works in points, so the screen's pixels are divided by the scale: 1600 pixels at
    // a scale of 2 are 800 points.
    const kestrin::ModalSize size =
        kestrin::modal_size(screen_width / s, screen_height / s, kestrin::kKestrinsWidth, kestrin::kKestrinsHeight);
    kestrin_store::begin_kestrin_modal("kestrins", screen_width, size, 80);
    kestrin_store::modal_heading("// kestrins", "Small apps that draw in a tile. Open one to run it here; a new build "
                                                "of one of your own swaps in as soon as it's saved.");
    // Room kept for the buttons and the two lines under them, so the window
    // itself never scrolls.
    const float footer = 12 * s + 5 * ImGui::GetStyle().ItemSpacing.y + 2 * ImGui::GetFrameHeightWithSpacing() +
                         2 * ImGui::GetTextLineHeightWithSpacing();
    KestrinsWindowAction slot;
    // The 80 is a floor for short windows: a height of 600 passes 450 on, while 200 passes 80 and
    // not 50.
    ImGui::BeginChild("##kestrins-list", {0, kestrin_store::list_height(std::max(size.height - 150, 80.0f), footer)});
    kestrins_window_list(list, state, slot);
    // Called whatever BeginChild returned, as ImGui demands for child windows.
    ImGui::EndChild();
    kestrins_window_room(state);
    kestrin_store::spaced_separator();
    kestrins_window_buttons(state, updates, slot);
    ui::text_label(app::current_theme_colors().text.fg_ghost, kestrin::making_a_kestrin_line(user_folder), 11,
                   ImGui::GetContentRegionAvail().x);
    kestrin_store::end_kestrin_modal();
    return slot;
}

} // namespace tallowin::views::kestrins_window
