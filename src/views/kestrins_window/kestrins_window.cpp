#include "views/kestrins_window/kestrins_window.hpp"

#include "kestrin/verbs/catalog.hpp"
#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "ui/veil.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace tallowin::views::kestrins_window {
namespace {

app::Rgba highlight_of(app::Rgba neon) {
    const auto scaled = [](std::uint8_t v) { return static_cast<std::uint8_t>(std::lround(v * 0.14f)); };
    return {scaled(neon.r), scaled(neon.g), scaled(neon.b), scaled(neon.a)};
}

void text_at(ImDrawList* painter, ImVec2 at, float points, app::Rgba color, std::string_view text) {
    painter->AddText(app::style::proportional(points), points * app::style::ui_scale(), at, app::style::to_imgui(color),
                     text.data(), text.data() + text.size());
}

void kestrins_window_list(std::optional<std::span<const ListedKestrin>> list, kestrin::KestrinsWindowState& state,
                          KestrinsWindowAction& slot) {
    const app::ThemeColors c = app::current_theme_colors();
    const float s = app::style::ui_scale();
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
    std::size_t openable = 0;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const kestrin_runtime::LocalKestrin& k = *(*list)[i].kestrin;
        const bool can_open = !k.problem;
        ImGui::PushID(static_cast<int>(i));
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float width = ImGui::GetContentRegionAvail().x;
        const float height = 46 * s;
        bool clicked = false;
        if (can_open) clicked = ImGui::InvisibleButton("##row", {width, height});
        else ImGui::Dummy({width, height});
        const bool hovered = can_open && ImGui::IsItemHovered();
        const bool selected = can_open && openable == state.selected;
        ImDrawList* painter = ImGui::GetWindowDrawList();
        if (selected || hovered)
            painter->AddRectFilled(at, {at.x + width, at.y + height}, app::style::to_imgui(highlight_of(c.accents.neon)),
                                   2 * s);
        std::string first = verbs::clean_text(k.title, 60);
        if (!k.version.empty()) first += "  v" + k.version;
        text_at(painter, {at.x + 8 * s, at.y + 4 * s}, 14, can_open ? c.text.fg_bright : c.text.fg_muted, first);
        if (k.problem) text_at(painter, {at.x + 8 * s, at.y + 22 * s}, 12, c.accents.amber,
                               verbs::clean_text(*k.problem, 110));
        else if (k.description)
            text_at(painter, {at.x + 8 * s, at.y + 22 * s}, 12, c.text.fg_muted, verbs::clean_text(*k.description, 110));
        const kestrin::Badge badge = kestrin::origin_badge((*list)[i].origin, k.folder);
        const float badge_width = ui::text_width(app::style::proportional(badge.size), badge.size * s, badge.text);
        text_at(painter, {at.x + width - 8 * s - badge_width, at.y + 6 * s}, badge.size, c.text.fg_ghost, badge.text);
        if (selected) ImGui::SetScrollHereY();
        if (clicked) slot = OpenFolder{k.folder};
        if (can_open) ++openable;
        ImGui::PopID();
    }
}

void kestrins_window_buttons(kestrin::KestrinsWindowState& state, std::size_t updates, KestrinsWindowAction& slot) {
    if (ui::shortcut_label(kestrin::store_button_label(updates),
                           "find kestrins to install, and keep yours up to date (⌘⇧S)", 13)
            .clicked)
        slot = OpenStore{};
    ImGui::SameLine();
    if (ui::shortcut_label("show kestrins folder", "open the folder a kestrin of your own goes in", 13).clicked)
        slot = ShowKestrinsFolder{};
    const float s = app::style::ui_scale();
    const float close_width =
        ui::text_width(app::style::proportional(13), 13 * s, "close") + 2 * ImGui::GetStyle().FramePadding.x + 2 * s;
    ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - close_width, 0.0f));
    if (ui::shortcut_label("close", "esc", 13).clicked) state.open = false;
}

} // namespace

KestrinsWindowAction kestrins_window_ui(float screen_width, float screen_height,
                                        std::optional<std::span<const ListedKestrin>> list,
                                        kestrin::KestrinsWindowState& state, std::size_t updates,
                                        const std::optional<std::filesystem::path>& user_folder) {
    const app::ThemeColors c = app::current_theme_colors();
    const float s = app::style::ui_scale();
    const kestrin::ModalSize size =
        kestrin::modal_size(screen_width / s, screen_height / s, kestrin::kKestrinsWidth, kestrin::kKestrinsHeight);
    app::paint_veil("##kestrins-veil");
    ImGui::SetNextWindowPos({screen_width / 2, 80 * s}, ImGuiCond_Always, {0.5f, 0});
    ImGui::SetNextWindowSize({size.width * s, size.height * s}, ImGuiCond_Always);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, app::style::to_imgui(c.surfaces.bg_modal));
    ImGui::PushStyleColor(ImGuiCol_Border, app::style::to_imgui(c.accents.neon));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.5f);
    KestrinsWindowAction slot;
    ImGui::Begin("kestrins", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    ui::colored(c.accents.magenta, "// kestrins");
    ui::text_label(c.text.fg_muted,
                   "Small apps that draw in a tile. Open one to run it here; a new build of one of your own swaps in "
                   "as soon as it's saved.",
                   12, ImGui::GetContentRegionAvail().x);
    ImGui::Dummy({0, 6 * s});
    ImGui::Separator();
    ImGui::Dummy({0, 6 * s});
    // Room kept for the buttons and the two lines under them, so the window
    // itself never scrolls.
    const float footer = 12 * s + 4 * ImGui::GetStyle().ItemSpacing.y + ImGui::GetFrameHeightWithSpacing() +
                         2 * ImGui::GetTextLineHeightWithSpacing();
    const float list_height =
        std::max(std::min(std::max(size.height - 150, 80.0f) * s, ImGui::GetContentRegionAvail().y - footer), 80 * s);
    ImGui::BeginChild("##kestrins-list", {0, list_height});
    kestrins_window_list(list, state, slot);
    ImGui::EndChild();
    ImGui::Dummy({0, 6 * s});
    ImGui::Separator();
    ImGui::Dummy({0, 6 * s});
    kestrins_window_buttons(state, updates, slot);
    ui::text_label(c.text.fg_ghost, kestrin::making_a_kestrin_line(user_folder), 11, ImGui::GetContentRegionAvail().x);
    ImGui::End();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);
    return slot;
}

} // namespace tallowin::views::kestrins_window
