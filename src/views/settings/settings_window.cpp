/*
 * Draws one frame of a modal ImGui window and records what the user did in it. settings_window
 * sizes the modal, then runs the header, the page tabs, the scrolling page body and the footer in
 * that order, so a tab click has already changed draft.page when the body is drawn. Edits go into
 * the draft, while the save, cancel and reset buttons just raise flags in Requests. The height of
 * the footer and the page last shown are kept in ImGui's per-window storage, because the next
 * frame's layout needs them.
 */
#include "views/settings/settings_window.hpp"

#include "config.hpp"
#include "ui/dialog_keys.hpp"
#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "ui/widgets.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>

namespace tallowin::settingsview {
namespace {

namespace fs = std::filesystem;
using settings::SettingsPage;

// Both lengths are unscaled; the drawing code multiplies them by the ui scale.
constexpr float kHeaderHeight = 44;
constexpr float kMargin = 18;

// The title is the drawn text, the ImGui id of the tab's button and the label given to note_drawn,
// so no two tabs may share one.
struct PageTab {
    SettingsPage page;
    const char* title;
    const char* hover;
};
constexpr std::array<PageTab, 4> kPages{{
    {SettingsPage::General, "general", "look, tiles, and what opens your files"},
    {SettingsPage::Daemon, "daemon", "your OBRIX Daemon: where it thinks, its face, what it does on its own"},
    {SettingsPage::Machines, "machines", "machines that run on this computer"},
    {SettingsPage::Account, "account", "sign in, your Meridel, your other computers"},
}};

// The size is the final one: callers have already multiplied it by the ui scale.
ImFont* mono(float size) { return app::fonts::get(app::fonts::Family::Monospace, size); }


void header(const app::ThemeColors& c, float s) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    const float width = ImGui::GetWindowWidth();
    const float band = kHeaderHeight * s;
    const float title_size = 15 * s, hint_size = 11 * s;
    const char* title = "// tallowin :: settings";
    const char* hint = "esc to close";
    draw->AddText(mono(title_size), title_size, {origin.x + kMargin * s, origin.y + (band - title_size) / 2},
                  app::style::to_imgui(c.accents.neon), title);
    // Measured first so that the hint can end exactly at the right margin.
    const float hint_w = ui::text_width(mono(hint_size), hint_size, hint);
    draw->AddText(mono(hint_size), hint_size,
                  {origin.x + width - kMargin * s - hint_w, origin.y + (band - hint_size) / 2},
                  app::style::to_imgui(c.text.fg_ghost), hint);
    draw->AddLine({origin.x + 12 * s, origin.y + band - 1}, {origin.x + width - 12 * s, origin.y + band - 1},
                  app::style::to_imgui(ui::dimmed(c.accents.neon, 0.55f)), 1.0f);
    // Draw list calls don't move the layout cursor, so it is set below the band by hand; otherwise
    // the tabs would land on top of the title.
    ImGui::SetCursorScreenPos({origin.x + kMargin * s, origin.y + band});
}

// Each tab is an invisible button with its look painted over it by hand. A click changes the page
// after the tab is painted, so the body switches in this frame and the clicked tab lights up in
// the next.
void page_tabs(settings::SettingsDraft& draft, Requests& requests, const app::ThemeColors& c, float s) {
    const float size = 14 * s;
    bool first = true;
    for (const PageTab& tab : kPages) {
        if (!first) ImGui::SameLine(0, 4 * s);
        first = false;
        const float text_w = ui::text_width(mono(size), size, tab.title);
        const ImVec2 box{text_w + 28 * s, size + 16 * s};
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // All the buttons are called "tab"; the pushed title is what keeps their ids apart.
        ImGui::PushID(tab.title);
        const bool clicked = ImGui::InvisibleButton("tab", box);
        const bool hovered = ImGui::IsItemHovered();
        note_drawn(requests, tab.title);
        ImGui::PopID();
        if (hovered) ImGui::SetTooltip("%s", tab.hover);
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const ImVec2 end{at.x + box.x, at.y + box.y};
        const bool selected = draft.page == tab.page;
        app::Rgba text = c.text.fg_muted;
        if (selected) {
            draw->AddRectFilled(at, end, app::style::to_imgui(ui::dimmed(c.accents.neon, 0.12f)), 3);
            draw->AddRect(at, end, app::style::to_imgui(c.accents.neon), 3);
            draw->AddLine(at, {at.x, end.y}, app::style::to_imgui(c.accents.cyan), 2);
            text = c.accents.neon;
        } else if (hovered) {
            draw->AddRectFilled(at, end, app::style::to_imgui(ui::dimmed(c.accents.neon, 0.06f)), 3);
            draw->AddRect(at, end, app::style::to_imgui(ui::dimmed(c.accents.neon, 0.45f)), 3);
            text = c.text.fg_bright;
        }
        draw->AddText(mono(size), size, {at.x + (box.x - text_w) / 2, at.y + (box.y - size) / 2},
                      app::style::to_imgui(text), tab.title);
        if (clicked) {
            draft.page = tab.page;
            // A notice belongs to what was done before the switch, so it goes even when the tab
            // clicked is the current one.
            draft.notice.reset();
        }
    }
}

// The text goes through "%s" so that a percent sign in a message is printed and not read as a
// format. Wrapping follows the position that settings_window pushes around the footer.
void colored_line(const std::string& text, app::Rgba color) {
    ImGui::PushStyleColor(ImGuiCol_Text, app::style::to_imgui(color));
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
}

void check_line(settings::ModelCheck& check, const app::ThemeColors& c) {
    // The qualified name picks the settings function that words the result, not this one. Without
    // a result no line is drawn, and the footer is shorter by that much.
    const auto line = settings::check_line(check);
    if (!line) return;
    using Kind = settings::CheckLine::Kind;
    colored_line(line->text, line->kind == Kind::Checking   ? c.text.fg_muted
                             : line->kind == Kind::Answered ? c.accents.neon
                                                            : c.accents.danger);
}

void buttons(settings::SettingsDraft& draft, const Hooks& hooks, Requests& requests, float s) {
    if (ui::shortcut_label("save", "keep the changes on every page", 13).clicked) requests.save = true;
    note_drawn(requests, "save");
    ImGui::SameLine();
    if (ui::shortcut_label("cancel", "close without keeping changes", 13).clicked) requests.cancel = true;
    note_drawn(requests, "cancel");
    // The account page offers no reset, so requests.reset is not raised from here while it is
    // open.
    if (draft.page != SettingsPage::Account) {
        ImGui::SameLine();
        if (ui::shortcut_label("reset", "put this page back to its defaults (not saved)", 13).clicked)
            requests.reset = true;
        note_drawn(requests, "reset");
    }
    ImGui::SameLine(0, 12 * s);
    ImGui::BeginGroup();
    // Level with the button labels, which sit in the middle of their chips.
    const float chip_h = (13 + 8) * s;
    // With a scale of 1 and a line height of 13, the chip is 21 high and the text moves down by
    // (21 - 13) / 2 = 4. Text taller than the chip is not moved up.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, (chip_h - ImGui::GetTextLineHeight()) / 2));
    // A button under the words, so that Tab reaches it and Return presses it.
    constexpr const char* kOpenFile = "open the settings file";
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool pressed = ImGui::InvisibleButton("##open-settings-file", ImGui::CalcTextSize(kOpenFile));
    // The mouse counts on the press, but an ImGui button reports a mouse click on release. Using
    // its result unfiltered would open the file twice for one click.
    const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left) || ui::pressed_by_keyboard(pressed);
    note_drawn(requests, kOpenFile);
    ImGui::GetWindowDrawList()->AddText(at, app::style::to_imgui(app::current_theme_colors().accents.cyan), kOpenFile);
    if (ImGui::IsItemHovered()) {
        ImGui::GetWindowDrawList()->AddLine({ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y},
                                            ImGui::GetItemRectMax(),
                                            app::style::to_imgui(app::current_theme_colors().accents.cyan));
        ImGui::SetTooltip("for the things this window doesn't show");
    }
    // Both hooks are optional, and calling an empty std::function throws, so without either of
    // them the click does nothing.
    if (clicked && hooks.config_dir && hooks.open_path) hooks.open_path((*hooks.config_dir / "config.toml").string());
    ImGui::EndGroup();
}

void footer(settings::SettingsDraft& draft, const Hooks& hooks, Requests& requests, const app::ThemeColors& c,
            float s) {
    // Asked again on every frame the footer is drawn, so the warning follows the file while the
    // window is open.
    if (auto warning = settings_file_warning(hooks.config_dir)) colored_line(*warning, c.accents.danger);
    // A notice of something that failed starts with the cross, and reads as an error.
    if (draft.notice) colored_line(*draft.notice, draft.notice->starts_with("⨯") ? c.accents.danger : c.accents.cyan);
    check_line(draft.check, c);
    ImGui::Dummy({0, 4 * s});
    buttons(draft, hooks, requests, s);
}

} // namespace

// Reads the rectangle of ImGui's last item, so it must be called right after the item it labels,
// before another is submitted. It just appends: the caller has to start each frame with an empty
// list.
void note_drawn(Requests& requests, std::string_view label) {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    requests.drawn.push_back({std::string(label), a.x, a.y, b.x, b.y});
}

// An 800 × 600 application gives 776 × 576, held to 660 × 560; 500 × 400 gives 476 × 376. At 200 ×
// 150 the lower limits win and the window is larger than the application's.
WindowSize window_size(float app_w, float app_h) {
    return {std::clamp(app_w - 24, 240.0f, 660.0f), std::clamp(app_h - 24, 160.0f, 560.0f)};
}

std::optional<std::string> settings_file_warning(const std::optional<fs::path>& config_dir) {
    if (!config_dir) return std::nullopt;
    const fs::path file = *config_dir / "config.toml";
    // A problem the file has now comes first; the advice to restart is for a file that has none
    // any more.
    if (auto problem = config::check_file(file))
        return fmt::format("⨯ the settings file {}. Nothing here is saved, and local machines have no internet, until "
                           "it is fixed or moved away (then tallowin starts a new one).",
                           *problem);
    std::error_code ec;
    // With the error code a failed lookup counts as a missing file instead of throwing. A file
    // that has since been removed gives no warning.
    if (config::unreadable_at_start(file) && fs::exists(file, ec))
        return "⨯ the settings file could not be read earlier and reads now. Start tallowin again to use what is in "
               "it: until then nothing here is saved, so what you fixed is kept.";
    return std::nullopt;
}

// Clamping keeps each channel at two digits: 300, 10, -5 becomes "#ff0a00".
std::string accent_text(int r, int g, int b) {
    return fmt::format("#{:02x}{:02x}{:02x}", std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
}

void settings_window(settings::SettingsDraft& draft, const Hooks& hooks, Requests& requests, float display_w,
                     float display_h) {
    const app::ThemeColors c = app::current_theme_colors();
    const float s = app::style::ui_scale();
    const WindowSize size = window_size(display_w, display_h);
    // Set on every frame, so the window stays centred and fits when the application is resized.
    ImGui::SetNextWindowPos({display_w / 2, display_h / 2}, ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::SetNextWindowSize({size.w, size.h}, ImGuiCond_Always);
    // A real modal: it stays above the panels and tiles drawn after it and
    // takes every click, while the whole window behind it is dimmed.
    constexpr const char* kId = "tallowin_settings_modal";
    // The popup is opened whenever it is found closed, so the window stays for as long as the
    // caller keeps calling this. After a cancel the caller must stop, or the next frame opens it
    // again.
    if (!ImGui::IsPopupOpen(kId)) ImGui::OpenPopup(kId);
    ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, IM_COL32(0, 0, 0, 140));
    ImGui::PushStyleColor(ImGuiCol_PopupBg, app::style::to_imgui(c.surfaces.bg_modal));
    ImGui::PushStyleColor(ImGuiCol_Border, app::style::to_imgui(c.accents.neon));
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1.5f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    const bool shown = ImGui::BeginPopupModal(kId, nullptr,
                                              ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                                  ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                                  ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                                                  ImGuiWindowFlags_NoScrollWithMouse);
    // The padding is read when the window begins. Popping it here keeps the zero padding away from
    // tooltips and child windows; the border size and the three colours stay until the end.
    ImGui::PopStyleVar();
    // EndPopup may be called only when the popup began, so this way out just pops the styles still
    // pushed.
    if (!shown) {
        ImGui::PopStyleVar();
        ImGui::PopStyleColor(3);
        return;
    }
    ui::navigate_every_item();
    header(c, s);
    ImGui::Dummy({0, 8 * s});
    ImGui::SetCursorPosX(kMargin * s);
    page_tabs(draft, requests, c, s);
    ImGui::Dummy({0, 6 * s});

    // The body gives way to the footer, whose height (warnings and notice
    // wrap) is known from the last frame.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID footer_key = ImGui::GetID("settings_footer_height");
    // The first frame has no measured footer and assumes 60. After that a footer that grows or
    // shrinks is one frame ahead of the body.
    const float footer_h = storage->GetFloat(footer_key, 60 * s);
    const float room = size.h - ImGui::GetCursorPosY() - footer_h - 24 * s;
    // At scale 1, with a height of 560, the cursor at 110 and a footer of 60, room is 560 - 110 -
    // 60 - 24 = 366, which is below 420 and is used. In a window 160 high room is negative, and
    // the body keeps 80.
    const float body_h = std::max(std::min(size.h - 140 * s, room), 80 * s);
    ImGui::SetCursorPosX(kMargin * s);
    // Each page opens at its top, not where the page before it was scrolled to.
    const ImGuiID page_key = ImGui::GetID("settings_body_page");
    const int page = static_cast<int>(draft.page);
    // Must come before BeginChild, since it applies to the next window begun. The appearing test
    // covers a window reopened on the page it was closed on.
    if (ImGui::IsWindowAppearing() || storage->GetInt(page_key, -1) != page) ImGui::SetNextWindowScroll({0, 0});
    storage->SetInt(page_key, page);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 10 * s});
    // Flattened: the keyboard's focus goes from the page tabs into the page and on to the buttons.
    ImGui::BeginChild("settings_body", {size.w - 2 * kMargin * s, body_h}, false,
                      ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NavFlattened);
    ImGui::PopStyleVar();
    ImGui::PushItemWidth(-1);
    settings_pages(draft, hooks, requests);
    ImGui::PopItemWidth();
    ImGui::EndChild();

    ImGui::Dummy({0, 4 * s});
    ImGui::Separator();
    ImGui::Dummy({0, 2 * s});
    ImGui::SetCursorPosX(kMargin * s);
    ImGui::BeginGroup();
    // The modal has no padding of its own, so the right margin for wrapped text is given here.
    ImGui::PushTextWrapPos(size.w - kMargin * s);
    footer(draft, hooks, requests, c, s);
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    // After EndGroup the last item is the whole group, so this is the full footer height, wrapped
    // lines included. Another item in between would be measured instead.
    storage->SetFloat(footer_key, ImGui::GetItemRectSize().y);
    // Has to happen before EndPopup, while the modal is still the current popup.
    if (requests.cancel) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(3);
}

} // namespace tallowin::settingsview
