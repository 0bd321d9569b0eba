// The page bodies. Every control edits the draft only, except the theme,
// which is applied the moment it is picked.

#include "views/settings/settings_window.hpp"
#include "views/settings/page_widgets.hpp"

#include "machines/builtin/builtin_machine.hpp"

#include "config.hpp"
#include "machines/net/machine_net.hpp"
#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "ui/widgets.hpp"

#include "base/log.hpp"
#include "base/text.hpp"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <imgui_stdlib.h>
#include <cmath>
#include <string>

namespace tallowin::settingsview {
namespace {

using settings::ResumeAgents;
using settings::SettingsDraft;
using settings::SettingsPage;

constexpr const char* kSettingsLog = "tallowin::app::settings";
// Shown when the stored accent does not parse as a hex colour. It is only displayed; the stored
// text stays until the user picks a colour.
constexpr app::Rgba kFallbackAccent{57, 255, 20, 255};
constexpr float kTextSizeMin = 8.0f, kTextSizeMax = 32.0f;

using widgets::begin_grid;
using widgets::end_grid;
using widgets::hover;
using widgets::row;
using widgets::space;

void u64_slider(const char* id, std::uint64_t& value, int low, int high, int step, const char* unit) {
    widgets::int_slider(id, value, low, high, step, unit);
}

// The theme is applied first and written to the draft only when that worked, so a failed switch
// leaves the draft's old name in place and hands the error text to the requests.
void theme_row(SettingsDraft& draft, const Hooks& hooks, Requests& requests) {
    // The hook's answer wins over the draft, so the list shows the theme really in use. Without
    // the hook the draft's name stands in for it.
    const std::string in_use = hooks.current_theme ? hooks.current_theme() : draft.theme;
    // A blank stored name is filled with the one in use, so the draft names a theme even if the
    // user picks none.
    if (base::trim(draft.theme).empty()) draft.theme = in_use;
    // Held until the list is closed, so the switch does not happen while the names are still being
    // drawn.
    std::optional<std::string> picked;
    ImGui::SetNextItemWidth(220 * app::style::ui_scale());
    if (ImGui::BeginCombo("##theme", in_use.c_str())) {
        for (const std::string& name : hooks.theme_names ? hooks.theme_names() : std::vector<std::string>{})
            if (ImGui::Selectable(name.c_str(), name == in_use)) picked = name;
        ImGui::EndCombo();
    }
    // Picking the theme already in use does nothing, and without an apply hook the list can be
    // opened but changes nothing.
    if (!picked || *picked == in_use || !hooks.apply_theme) return;
    if (auto applied = hooks.apply_theme(*picked); !applied) {
        base::log::warn(kSettingsLog, "settings :: theme switch to {} failed: {}", *picked, applied.error().message);
        requests.theme_error = applied.error().message;
        return;
    }
    base::log::info(kSettingsLog, "settings :: theme → {}", *picked);
    draft.theme = *picked;
}

void accent_row(SettingsDraft& draft) {
    const auto parsed = config::parse_hex_color(draft.app.accent_color);
    const app::Rgba shown = parsed ? app::Rgba{parsed->r, parsed->g, parsed->b, 255} : kFallbackAccent;
    float rgb[3] = {shown.r / 255.0f, shown.g / 255.0f, shown.b / 255.0f};
    if (ImGui::ColorEdit3("##accent", rgb, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel)) {
        // Rounds to the nearest of 0 to 255 where a plain cast would cut off: 0.5 becomes 127.5
        // and then 128. The clamp comes first, so the result cannot leave that range.
        auto channel = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
        draft.app.accent_color = accent_text(channel(rgb[0]), channel(rgb[1]), channel(rgb[2]));
    }
}

void look_section(SettingsDraft& draft, const Hooks& hooks, Requests& requests) {
    ui::settings_heading("look");
    if (!begin_grid("settings_look")) return;
    row("theme");
    theme_row(draft, hooks, requests);
    row("text size");
    ImGui::SetNextItemWidth(200 * app::style::ui_scale());
    // The slider moves a copy, so the draft changes only when the user moves it. The new size is
    // rounded to the nearest half: 13.3 doubles to 26.6, rounds to 27 and is stored as 13.5.
    float size = draft.app.font_size;
    // A typed value (Ctrl+click, Tab) is held to the range like a dragged one.
    if (ImGui::SliderFloat("##font_size", &size, kTextSizeMin, kTextSizeMax, "%.1f", ImGuiSliderFlags_AlwaysClamp))
        draft.app.font_size = std::clamp(std::round(size * 2) / 2, kTextSizeMin, kTextSizeMax);
    note_drawn(requests, "text size");
    // The note is tied to the value and not to the variable alone: it goes once the size differs
    // from the one set for this run, and returns if the user picks that size again.
    if (widgets::overridden(draft.app.font_size, draft.app.env_shadow.font_size))
        note_drawn(requests, widgets::override_note("FONT_SIZE"));
    row("accent color");
    accent_row(draft);
    if (widgets::overridden(draft.app.accent_color, draft.app.env_shadow.accent_color))
        note_drawn(requests, widgets::override_note("ACCENT"));
    end_grid();
    ui::settings_note("// a new accent color shows the next time tallowin starts.");
}

void tiles_section(SettingsDraft& draft) {
    ui::settings_heading("tiles");
    if (!begin_grid("settings_tiles")) return;
    row("earlier output");
    ImGui::Checkbox("a shell comes back showing what it showed before", &draft.app.restore_scrollback);
    hover("When tallowin starts again, each shell tile shows its earlier output above the new prompt. It is kept in "
          "a file on this computer. Turn this off to keep none and delete what is there.");
    row("agent sessions");
    // The draft holds a word, while the list works on the parsed value, so the label and the mark
    // always come from one of the known settings.
    const ResumeAgents current = settings::parse_resume_agents(draft.app.resume_agents);
    ImGui::SetNextItemWidth(280 * app::style::ui_scale());
    if (ImGui::BeginCombo("##resume_agents", std::string(settings::resume_agents_label(current)).c_str())) {
        for (ResumeAgents value : {ResumeAgents::Run, ResumeAgents::Type, ResumeAgents::Off}) {
            const std::string label(settings::resume_agents_label(value));
            // Selecting the entry already in force writes nothing, so the stored word stays
            // exactly as it was.
            if (ImGui::Selectable(label.c_str(), value == current) && value != current)
                draft.app.resume_agents = settings::resume_agents_word(value);
        }
        ImGui::EndCombo();
    }
    hover("A Claude Code session that was running in a tile when tallowin closed comes back in that tile.");
    row("closed tabs");
    // The slider runs in whole minutes from 0 to 60. A stored value above that is drawn at 60 and
    // kept until the slider is moved.
    u64_slider("##reopen_window_min", draft.app.reopen_window_min, 0, 60, 1, "min to bring one back");
    hover("A closed tab keeps running this long, so ⌘⇧T can bring it back. 0 closes tabs at once.");
    end_grid();
}

void around_section(SettingsDraft& draft) {
    ui::settings_heading("around the tiles");
    if (!begin_grid("settings_around")) return;
    const struct {
        const char* label;
        const char* text;
        // A pointer to a member, so each row names the setting it switches and one loop can draw
        // them all. A further panel needs only another line in the table.
        bool AppConfig::*key;
    } rows[] = {
        {"command bar", "a line for commands along the bottom (⌘⇧J)", &AppConfig::command_bar},
        {"agents", "what every agent is doing, down the left (⌘⇧A)", &AppConfig::agents_panel},
        {"activity", "every agent action, one a line, down the right (⌘⇧Y)", &AppConfig::activity_panel},
        {"meters", "CPU, GPU, memory, disk and network, down the right (⌘⇧U)", &AppConfig::metrics_panel},
    };
    for (const auto& r : rows) {
        row(r.label);
        ImGui::PushID(r.label);
        // The checkbox gets the address of the draft's own field, so a click changes it directly
        // with nothing to copy back.
        ImGui::Checkbox(ui::shown(r.text).c_str(), &(draft.app.*r.key));
        ImGui::PopID();
    }
    end_grid();
}

void fine_tuning_section(SettingsDraft& draft, Requests& requests) {
    const app::ThemeColors c = app::current_theme_colors();
    // Only the header line takes this colour. It is popped before the early return below, so a
    // closed section leaves the colour stack as it found it.
    ImGui::PushStyleColor(ImGuiCol_Text, app::style::to_imgui(c.accents.neon));
    const bool open = ImGui::CollapsingHeader("// fine-tuning");
    ImGui::PopStyleColor();
    if (!open) return;
    if (begin_grid("settings_fine_tuning")) {
        row("idle after");
        u64_slider("##idle_after_min", draft.app.idle_after_min, 1, 120, 1, "min");
        if (widgets::overridden(draft.app.idle_after_min, draft.app.env_shadow.idle_after_min))
            note_drawn(requests, widgets::override_note("IDLE_MIN"));
        row("bell flash");
        u64_slider("##bell_flash_ms", draft.app.bell_flash_ms, 0, 2000, 1, "ms");
        row("lines kept");
        // With earlier output turned off the number has no use, so it is greyed out but still
        // shown and kept. The begin and end calls run either way and must stay paired.
        ImGui::BeginDisabled(!draft.app.restore_scrollback);
        // Moves in steps of 100, rounded to the nearest: 1234 is stored as 1200 and 1250 as 1300.
        u64_slider("##scrollback_lines", draft.app.scrollback_lines, 100, 10000, 100, "per tile");
        ImGui::EndDisabled();
        end_grid();
    }
    ui::settings_note("// a tile idle this long counts as idle: the Daemon offers to put idle tiles away.");
}

std::string version_text(const machines::RuntimeVersion& v) { return fmt::format("{}.{}.{}", v.major, v.minor, v.patch); }

void machines_page(SettingsDraft& draft, const Hooks& hooks) {
    const app::ThemeColors c = app::current_theme_colors();
    ui::settings_heading("machines on this computer");
    ui::settings_note("// a local machine is a small computer of its own that runs inside tallowin. its files are "
                      "kept between launches.");
    space(6);
    ImGui::Checkbox("keep their system up to date", &draft.machines_auto_update);
    hover("Newer releases of vortel, the system a local machine runs, are fetched when they come out and used the "
          "next time a machine starts. Each machine's disk is copied first, and a release that will not start is set "
          "aside.");
    // Without the hook the status line is left out and the rest of the page is drawn as usual.
    if (hooks.machine_status) {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        ImGui::PushStyleColor(ImGuiCol_Text, app::style::to_imgui(c.text.fg_muted));
        // A clock set before 1970 would give a negative time, so it is held at 0. The status is
        // passed as an argument because it may hold text with percent signs.
        ImGui::TextWrapped("   %s", machine_status_text(hooks.machine_status(), std::max<std::int64_t>(now, 0)).c_str());
        ImGui::PopStyleColor();
    }
    space(8);
    if (begin_grid("settings_machines")) {
        row("sites it can reach");
        ImGui::SetNextItemWidth(320 * app::style::ui_scale());
        // Bound to the draft itself, so what is typed is kept even while it has problems; those
        // are listed under the field and do not stop the edit.
        ImGui::InputTextWithHint("##machine_sites", "none: no internet. e.g. example.com, git.example.com:22",
                                 &draft.app.machine_sites);
        // Read again as the user types.
        for (const std::string& problem : machines::MachineNet::site_entries(draft.app.machine_sites).problems)
            ui::colored_text(app::style::font(app::style::TextStyle::Body),
                             app::style::font_size(app::style::TextStyle::Body), c.accents.danger, problem, true);
        end_grid();
    }
    ui::settings_note("// a machine reaches these sites and nothing else. changes apply when a machine next starts.");
    // What follows appears only when the draft names an image of its own. A path of nothing but
    // blanks counts as none.
    const std::string image(base::trim(draft.app.machine_image));
    if (image.empty()) return;
    space(6);
    // Only the text on screen is shortened; the path in the draft stays as it was written.
    const std::string shown = hooks.tilde_path ? hooks.tilde_path(image) : image;
    ImGui::PushStyleColor(ImGuiCol_Text, app::style::to_imgui(c.accents.amber));
    // Chooses the wording of both the sentence and the button, so the two always name the same
    // system.
    const bool pins = machines::VortelLock::pinned().pins_release();
    ImGui::TextWrapped("Your settings file boots local machines from your own build (%s), not %s.", shown.c_str(),
                       pins ? "the published system" : "the built-in machine");
    ImGui::PopStyleColor();
    // A click clears the path in the draft, and the blank test above then hides this whole part
    // from the next frame on.
    if (ui::shortcut_label("use the published system",
                           pins ? "local machines boot the system obrix publishes, kept up to date"
                                : "local machines boot the built-in machine again, which comes with tallowin",
                           11)
            .clicked)
        draft.app.machine_image.clear();
}

// Draws a list from a choice that was built before the call. Picking an entry writes its value to
// the draft at once, while the face and the marks follow on the next frame, when the choice is
// built again.
void program_row(const char* id, std::string& stored, const ProgramChoice& choice) {
    ImGui::SetNextItemWidth(240 * app::style::ui_scale());
    if (!ImGui::BeginCombo(id, choice.face.c_str())) return;
    for (std::size_t i = 0; i < choice.entries.size(); ++i) {
        const auto& e = choice.entries[i];
        // ImGui takes an item's identity from its label, so the index is added to keep two entries
        // with the same label apart.
        ImGui::PushID(static_cast<int>(i));
        // The value differs from the label for the first entry, which stores an empty string
        // instead of its wording.
        if (ImGui::Selectable(e.label.c_str(), e.marked)) stored = e.value;
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

void opening_section(SettingsDraft& draft) {
    ui::settings_heading("opening things");
    if (!begin_grid("settings_opening")) return;
    row("text files");
    // The first entry names what automatic comes to right now: with EDITOR set to vim it reads
    // "automatic (vim)". The draft still stores an empty string for it, so a later change of the
    // variable is followed.
    program_row("##editor", draft.app.editor,
                program_choice(draft.app.editor, "automatic (" + automatic_editor() + ")", detected_editors()));
    row("new shells");
    program_row("##shell", draft.app.shell, program_choice(draft.app.shell, "the default shell", detected_shells()));
    end_grid();
    ui::settings_note("// pictures and markdown open in tallowin's own viewer; folders open a shell there.");
}

void general_page(SettingsDraft& draft, const Hooks& hooks, Requests& requests) {
    look_section(draft, hooks, requests);
    space(10);
    tiles_section(draft);
    space(10);
    around_section(draft);
    space(10);
    opening_section(draft);
    space(8);
    fine_tuning_section(draft, requests);
    space(2);
}

// The widgets of the page body take their colours from the theme's accent.
void push_page_style() {
    // Every colour pushed below is derived from this one, so hover, active and grab shades change
    // together with the theme.
    const app::Rgba neon = app::current_theme_colors().accents.neon;
    const auto col = [](app::Rgba c) { return app::style::to_imgui(c); };
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, col(ui::dimmed(neon, 0.45f)));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, col(ui::dimmed(neon, 0.65f)));
    ImGui::PushStyleColor(ImGuiCol_SliderGrab, col(neon));
    ImGui::PushStyleColor(ImGuiCol_SliderGrabActive, col(ui::lightened(neon, 0.35f)));
    ImGui::PushStyleColor(ImGuiCol_CheckMark, col(neon));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, col(ui::dimmed(neon, 0.45f)));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, col(ui::dimmed(neon, 0.65f)));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3);
}

// The counts must match the pushes above, one style variable and seven colours. A colour added
// there needs the number raised here.
void pop_page_style() {
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(7);
}

} // namespace

// Units are rounded down: 119 seconds give "1 min ago", and 7199 give "1 h ago". From 24 up to 48
// hours it says "a day ago", so the plural form starts at 2 days. A time in the future counts as
// no time passed and gives "just now".
std::string ago_text(std::int64_t now_s, std::int64_t then_s) {
    const std::int64_t elapsed = then_s > now_s ? 0 : now_s - then_s;
    if (elapsed < 60) return "just now";
    if (elapsed < 3600) return fmt::format("{} min ago", elapsed / 60);
    if (elapsed < 86400) return fmt::format("{} h ago", elapsed / 3600);
    if (elapsed < 172800) return "a day ago";
    return fmt::format("{} days ago", elapsed / 86400);
}

// Picks one line of status, and the order of the tests decides which: an earlier state hides the
// later ones. A check under way, for example, is shown in place of a version that is ready.
std::string machine_status_text(const machines::UpdatesFields& status, std::int64_t now_s) {
    if (!status.lock.pins_release())
        return fmt::format("local machines boot the built-in machine ({}), which comes with tallowin",
                           machines::builtin::kImageName);
    const machines::RuntimeVersion pinned = status.lock.pinned_version;
    machines::RuntimeVersion newest = pinned;
    // The highest of the pinned and the ready versions: pinned 1.4.0 with 1.3.9 and 1.4.2 ready
    // gives 1.4.2. With none ready it stays the pinned one.
    for (const auto& v : status.ready) newest = std::max(newest, v);
    const std::string n = version_text(newest);
    // Names the pinned version and not the newest ready one, unlike the lines after it.
    if (!status.auto_update) return fmt::format("vortel {} — automatic updates are off", version_text(pinned));
    if (status.check && !status.check->ended()) return fmt::format("vortel {} — looking for a newer one…", n);
    // One running machine on an older version is enough. With no machine running this is false,
    // and the result of the last check is shown instead.
    if (std::ranges::any_of(status.running, [&](const auto& run) { return run.second < newest; }))
        return fmt::format("vortel {} ready — applies when a machine next starts", n);
    if (!status.state) return fmt::format("vortel {} — not checked yet; a machine looks when it starts", n);
    // The stored time is unsigned, so it is capped before the cast; a larger number would turn
    // negative and read as long ago. A capped value lies in the future and gives "just now".
    const std::string ago = ago_text(now_s, static_cast<std::int64_t>(std::min<std::uint64_t>(status.state->checked_at, INT64_MAX)));
    if (status.state->ok) return fmt::format("vortel {} — up to date, checked {}", n, ago);
    return fmt::format("vortel {} — could not look for a newer one {} ({}); it tries again later", n, ago,
                       status.state->note);
}

// The style is pushed and popped around the switch, so a page body may return early without
// upsetting the style stack. Only the page named in the draft is drawn, and the two that report
// back also get the requests.
void settings_pages(SettingsDraft& draft, const Hooks& hooks, Requests& requests) {
    push_page_style();
    switch (draft.page) {
    case SettingsPage::General: general_page(draft, hooks, requests); break;
    case SettingsPage::Daemon: daemon_page(draft, hooks, requests); break;
    case SettingsPage::Machines: machines_page(draft, hooks); break;
    case SettingsPage::Account: account_page(draft, hooks); break;
    }
    pop_page_style();
}

} // namespace tallowin::settingsview
