// The Daemon's page: on or off, today's spend, where it thinks, its face,
// what it does on its own, its safety rules and its fine-tuning numbers.
// Only the draft is edited; the buttons that act at once hand an action back.

#include "views/settings/page_widgets.hpp"
#include "views/settings/settings_window.hpp"

#include "ui/display.hpp"
#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

namespace tallowin::settingsview {
namespace {

using settings::DaemonPageAction;
using settings::DaemonPageStatus;
using settings::ProviderChoice;
using settings::SettingsDraft;
using namespace widgets;

// The "%s" keeps a percent sign in the text from being read as a format.
void wrapped(app::Rgba color, const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, app::style::to_imgui(color));
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
}

// A button of this page: drawn, noted for the caller, and its action kept when clicked.
void button(Requests& requests, std::string_view label, std::string_view hint, float size, DaemonPageAction action,
            std::optional<float> min_width = std::nullopt, std::optional<float> min_height = std::nullopt) {
    const bool clicked = ui::shortcut_label(label, hint, size, min_width, true, min_height).clicked;
    // Noted on each draw, clicked or not.
    note_drawn(requests, label);
    // The click only fills a field; nothing is started from here. Without a click the field is
    // left alone, so drawing the buttons further down doesn't wipe the action of one above.
    if (clicked) requests.daemon_action = action;
}

// Button and word both follow status.running, not the click, so pressing "turn off" leaves "on" in
// place until a later status says otherwise.
void title_line(const DaemonPageStatus& status, Requests& requests, const app::ThemeColors& c) {
    ImGui::AlignTextToFramePadding();
    ui::colored(c.accents.neon, settings::daemon_title(status.name));
    ImGui::SameLine(0, 14 * app::style::ui_scale());
    if (status.running)
        button(requests, "turn off", "stop it now; tallowin stays a plain terminal until you turn it on again", 12,
               DaemonPageAction::TurnOff);
    else
        button(requests, "turn on", "start it now", 12, DaemonPageAction::TurnOn);
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    if (status.running)
        ui::colored(c.accents.neon, "on");
    else
        ui::colored(c.text.fg_muted, "off");
}

void budget_line(const DaemonPageStatus& status, Requests& requests, const app::ThemeColors& c) {
    // Without figures the reset button goes too, not just the text.
    if (!status.budget) return;
    const settings::BudgetFigures& b = *status.budget;
    const std::string summary = budget::summary_text(
        {b.spent_usd, b.daily_cap_usd, b.calls_this_hour, b.hourly_cap, b.cost_unknown});
    ImGui::AlignTextToFramePadding();
    ui::colored(settings::budget_is_amber(b) ? c.accents.amber : c.accents.cyan, "today :: " + summary);
    ImGui::SameLine();
    button(requests, "start the day over", "clear today's spend and this hour's count", 11,
           DaemonPageAction::ResetBudget);
}

// True just in the frame of the click. It changes no value itself: the caller owns the selection
// and must store it.
bool radio(Requests& requests, const char* label, bool selected, std::string_view hint) {
    const bool clicked = ImGui::RadioButton(label, selected);
    note_drawn(requests, label);
    hover(hint);
    return clicked;
}

// Taking the body as a function lets it return early, as gateway_line and meridel_note do, and
// still reach the Unindent. A bare return between the two calls would leave the rest of the page
// shifted to the right.
void indented(const std::function<void()>& body) {
    const float s = app::style::ui_scale();
    ImGui::Indent(18 * s);
    body();
    ImGui::Unindent(18 * s);
}

void gateway_line(const DaemonPageStatus& status, Requests& requests, const app::ThemeColors& c) {
    indented([&] {
        // No value yet means the answer is still awaited, which is different from a gateway that
        // answered badly: that case falls through to the amber line and its button.
        if (!status.gateway) {
            ui::colored(c.text.fg_muted, "asking nexary…");
            return;
        }
        const std::string line = settings::gateway_line(*status.gateway);
        if (std::holds_alternative<ai::NexaryReady>(*status.gateway)) {
            ui::colored(c.accents.neon, line);
            return;
        }
        ImGui::AlignTextToFramePadding();
        ui::colored(c.accents.amber, line);
        ImGui::SameLine();
        button(requests, "look again", "ask nexary again", 11, DaemonPageAction::AskGatewayAgain);
    });
}

void meridel_note(const DaemonPageStatus& status, Requests& requests, const app::ThemeColors& c) {
    indented([&] {
        if (status.signed_in) {
            ui::colored(c.text.fg_muted,
                        "Your Meridel's AI can't be reached from tallowin yet. The Daemon uses the model "
                        "on this computer until it can.");
            return;
        }
        ImGui::AlignTextToFramePadding();
        ui::colored(c.text.fg_muted, "sign in to use your Meridel's AI.");
        ImGui::SameLine();
        button(requests, "sign in…", "the account page", 11, DaemonPageAction::OpenAccount);
    });
}

void model_row(SettingsDraft& draft, const ai::NexaryReady& ready, const std::string& model) {
    space(4);
    // end_grid belongs to a begin_grid that returned true, so this exit must skip it.
    if (!begin_grid("daemon_model")) return;
    row("model");
    const settings::ModelChoices choices = settings::model_choices(ready, model);
    ImGui::SetNextItemWidth(320 * app::style::ui_scale());
    if (ImGui::BeginCombo("##daemon_model", choices.face.c_str())) {
        for (std::size_t i = 0; i < choices.entries.size(); ++i) {
            const auto& e = choices.entries[i];
            // The index serves as ID, so two entries with the same label remain separate items to
            // ImGui.
            ImGui::PushID(static_cast<int>(i));
            // The entries were built before the loop, so the selected mark moves on the next
            // frame, once the draft's new model has been read back.
            if (ImGui::Selectable(e.label.c_str(), e.selected)) settings::choose_model(draft, e.value);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    end_grid();
}

// The three radio buttons are drawn from top to bottom against value, which a click changes at
// once, so the notes below it already follow the new choice. From ThisComputer, a click on
// "automatic" shows its note, the Meridel line and the gateway line in that same frame, and "this
// computer" is drawn unselected. The draft is written once, after all three.
void where_it_thinks(SettingsDraft& draft, const DaemonPageStatus& status, Requests& requests,
                     const app::ThemeColors& c) {
    // What the brain runs, which a role of its own decides over [ai].
    const settings::BrainPlace place = settings::brain_place(draft);
    const ProviderChoice at_start = place.choice;
    ProviderChoice value = at_start;
    std::optional<ProviderChoice> clicked;
    if (radio(requests, "automatic", value == ProviderChoice::Automatic,
              "Your Meridel's AI when you're signed in and it can be reached; otherwise the model on this computer."))
        clicked = value = ProviderChoice::Automatic;
    if (value == ProviderChoice::Automatic) ui::settings_note("//   using this computer right now");
    if (radio(requests, "your Meridel", value == ProviderChoice::Meridel,
              "The models your Meridel offers, paid from your Vesks. Nothing to set up on this computer."))
        clicked = value = ProviderChoice::Meridel;
    if (value == ProviderChoice::Automatic || value == ProviderChoice::Meridel) meridel_note(status, requests, c);
    if (radio(requests, "this computer", value == ProviderChoice::ThisComputer,
              "A model nexary keeps on this computer. Free, private, and works offline."))
        clicked = value = ProviderChoice::ThisComputer;
    if (value == ProviderChoice::Automatic || value == ProviderChoice::ThisComputer)
        gateway_line(status, requests, c);
    // This choice matches none of the three radio buttons, so none is marked and the amber line
    // tells what is in force instead.
    if (at_start == ProviderChoice::SettingsFile) {
        space(2);
        wrapped(c.accents.amber, settings::settings_file_line(place.provider, place.model));
    }
    // Clicking the choice that is already in force writes nothing. A plain write on each click
    // could replace provider or model settings for no change.
    if (clicked && *clicked != at_start) settings::choose_place(draft, *clicked);
    // Read again after a click, because choose_place has just edited the draft and the model row
    // must go by the new provider, not the one at the top.
    const settings::BrainPlace now = clicked ? settings::brain_place(draft) : place;
    // The dereference and the std::get both lean on shows_model_row: it may say yes only when the
    // gateway has answered with NexaryReady. Loosen it and std::get throws, or an empty optional
    // is read.
    if (settings::shows_model_row(now.provider, status.gateway))
        model_row(draft, std::get<ai::NexaryReady>(*status.gateway), now.model);
    // The pairs carry pointers to the draft's own fields, so the check sees the provider and model
    // as they stand after any click above.
    for (auto [field, value] :
         {std::pair{"provider", &draft.provider.provider}, std::pair{"model", &draft.provider.model}})
        if (const ai::AiOverride* o = ai::live_override(draft.ai.env_shadow, field, *value))
            note_drawn(requests, variable_note(o->variable));
}

void face_section(SettingsDraft& draft, Requests& requests) {
    ui::settings_heading("its face");
    if (begin_grid("daemon_face")) {
        row("float");
        ImGui::Checkbox("over the deck", &draft.app.face_floats);
        hover("Its face floats over your tiles and tells you when an agent is waiting on you. Off, it lives in its own "
              "tile instead.");
        row("size");
        // The size applies to the floating face, so it is greyed out without floating but keeps
        // its value.
        ImGui::BeginDisabled(!draft.app.face_floats);
        // A local copy takes the slider's movement, so the draft keeps its number until the user
        // moves it.
        float size = draft.app.face_size;
        ImGui::SetNextItemWidth(200 * app::style::ui_scale());
        // Sizes snap to steps of 24: 100 / 24 is about 4.17, rounds to 4 and is stored as 96,
        // while 110 becomes 120. Both ends, 48 and 288, are themselves multiples of 24, so they
        // stay reachable. AlwaysClamp holds typed numbers to the range too.
        if (ImGui::SliderFloat("##face_size", &size, 48, 288, "%.0f", ImGuiSliderFlags_AlwaysClamp))
            draft.app.face_size = std::clamp(std::round(size / 24) * 24, 48.0f, 288.0f);
        ImGui::SameLine();
        ImGui::TextUnformatted("pt");
        ImGui::EndDisabled();
        end_grid();
    }
    button(requests, "choose a face…", "six drawn faces, or describe a new one", 12, DaemonPageAction::ChooseFace);
}

void watched_folders(SettingsDraft& draft, const Hooks& hooks, Requests& requests, const app::ThemeColors& c) {
    auto& paths = draft.daemon.watch_paths;
    if (paths.empty()) return;
    ui::settings_note("// also these folders, from your settings file:");
    // A click is remembered and carried out after the loop. Erasing inside it would shift the
    // later folders down by one while their indexes and IDs are still in use.
    std::optional<std::size_t> removed;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string path = paths[i].string();
        // Each row's button has the same "✕" label; without the index as ID, ImGui could not tell
        // them apart.
        ImGui::PushID(static_cast<int>(i));
        ImGui::AlignTextToFramePadding();
        // The shortened path is for display; the list keeps the full one.
        ui::colored(c.text.fg_muted, "  " + (hooks.tilde_path ? hooks.tilde_path(path) : path));
        ImGui::SameLine();
        if (ui::shortcut_label("✕", "stop watching this folder", 11).clicked) removed = i;
        note_drawn(requests, "✕");
        ImGui::PopID();
    }
    if (removed) paths.erase(paths.begin() + static_cast<std::ptrdiff_t>(*removed));
}

void own_section(SettingsDraft& draft, const Hooks& hooks, Requests& requests, const app::ThemeColors& c) {
    auto& d = draft.daemon;
    ui::settings_heading("on its own");
    ImGui::Checkbox("watch what's happening and check in without being asked", &d.ambient_enabled);
    // Asked after the checkbox, so it judges the value the user has just set.
    if (widgets::overridden(d.ambient_enabled, d.env_shadow.ambient_enabled))
        note_drawn(requests, override_note("DAEMON_AMBIENT"));
    ui::settings_note("// off, it only answers when you talk to it. on, it can cost Vesks or money while you work.");
    if (begin_grid("daemon_own")) {
        row("spend at most");
        // The clamp is for the slider alone. A budget of 80 in the draft is shown as 50 and
        // remains 80 until the slider is moved.
        float spend = static_cast<float>(std::clamp(d.daily_cost_budget_usd, 0.0, 50.0));
        ImGui::SetNextItemWidth(200 * app::style::ui_scale());
        // Rounded to whole cents: 12.347 becomes 1234.7, then 1235, then 12.35. Widening to double
        // before the arithmetic keeps the float's rounding tail out of the stored number.
        if (ImGui::SliderFloat("##daily_cost", &spend, 0, 50, "$%.2f", ImGuiSliderFlags_AlwaysClamp))
            d.daily_cost_budget_usd = std::round(static_cast<double>(spend) * 100) / 100;
        ImGui::SameLine();
        ImGui::TextUnformatted("a day (0 = no limit)");
        row("and at most");
        int_slider("##hourly_calls", d.hourly_call_budget, 0, 120, 1, "thoughts an hour (0 = no limit)");
        row("notice");
        ImGui::Checkbox("changes to files in the projects your tiles are open in", &d.watch_tiles);
        end_grid();
    }
    watched_folders(draft, hooks, requests, c);
}

// The two flags are independent, so neither box is greyed out by the other. Both are edited
// directly in the draft.
void safety_section(SettingsDraft& draft) {
    ui::settings_heading("safety");
    ImGui::Checkbox("look at every command it suggests before it can run", &draft.daemon.destructive_gate_enabled);
    ImGui::Checkbox("refuse commands aimed at a project's root, a force-push, or wiping containers",
                    &draft.daemon.escalation_enabled);
    ui::settings_note("// `rm -rf /` and its kind are always refused, whatever these say.");
}

void fine_tuning(SettingsDraft& draft, const app::ThemeColors& c) {
    auto& d = draft.daemon;
    ImGui::PushStyleColor(ImGuiCol_Text, app::style::to_imgui(c.accents.neon));
    // What follows "##" is part of the ID and isn't displayed, so another header may carry the
    // same visible words. The colour is popped before the early return, which keeps ImGui's style
    // stack balanced when the section is closed.
    const bool open = ImGui::CollapsingHeader("// fine-tuning##daemon");
    ImGui::PopStyleColor();
    if (!open) return;
    if (begin_grid("daemon_fine_tuning")) {
        row("creativity");
        float temperature = std::clamp(d.temperature, 0.0f, 1.0f);
        ImGui::SetNextItemWidth(200 * app::style::ui_scale());
        // Snaps to steps of 0.05: 0.33 * 20 is 6.6, rounds to 7 and is stored as 0.35. As with the
        // spending limit, a value outside the range is clamped for display and stays in the draft
        // until the slider moves.
        if (ImGui::SliderFloat("##temperature", &temperature, 0, 1, "%.2f", ImGuiSliderFlags_AlwaysClamp))
            d.temperature = std::round(temperature * 20) / 20;
        row("check in every");
        int_slider("##heartbeat", d.heartbeat_min, 0, 120, 1, "min (0 = never)");
        row("look back every");
        int_slider("##reflect", d.reflect_cadence_min, 0, 240, 1, "min (0 = never)");
        row("terminal lines read");
        int_slider("##daemon_scrollback", d.scrollback_lines, 0, 1000, 1, "");
        row("longest answer");
        int_slider("##respond_tokens", d.respond_max_tokens, 256, 64000, 1, "tokens");
        row("wait for an answer");
        int_slider("##respond_timeout", d.respond_timeout_secs, 30, 900, 1, "s");
        row("fold older chat at");
        int_slider("##compaction", d.compaction_budget_tokens, 5000, 200000, 1, "tokens");
        row("quick look timeout");
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d.gate_timeout).count();
        // A negative count cast straight to unsigned would wrap round to an enormous number, so it
        // is shown as 0.
        std::uint64_t shown = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
        const std::uint64_t before = shown;
        int_slider("##gate_timeout", shown, 1000, 60000, 1, "ms");
        // Written back only when int_slider changed the number. A stored timeout that the
        // conversion altered, such as a negative one shown as 0, is therefore not replaced by the
        // round trip alone.
        if (shown != before) d.gate_timeout = std::chrono::milliseconds(shown);
        end_grid();
    }
    ui::settings_note("// the more terminal it reads, the more each thought costs. 120 lines is plenty.");
    ui::settings_note("// most of these apply the next time it starts.");
}

// The draft keeps the provider apart from the other AI settings, while gate_note wants them in one
// object. This joins them in a copy, leaving the draft as it is.
ai::AiSettings effective_ai(const SettingsDraft& draft) {
    ai::AiSettings ai = draft.ai;
    ai.provider = draft.provider;
    return ai;
}

} // namespace

void daemon_page(SettingsDraft& draft, const Hooks& hooks, Requests& requests) {
    const app::ThemeColors c = app::current_theme_colors();
    // Read once and passed to the sections that need it, so the title, budget and gateway lines
    // can't disagree within a frame. Without the hook a default status stands in and the page
    // still draws.
    const DaemonPageStatus status = hooks.daemon_status ? hooks.daemon_status() : DaemonPageStatus{};
    title_line(status, requests, c);
    // On or off for this run only: the next start follows the file.
    if (draft.daemon.env_shadow.enabled && draft.daemon.env_shadow.enabled->first == status.running)
        note_drawn(requests, override_note("DAEMON_ENABLED"));
    budget_line(status, requests, c);
    if (status.memory_line) ui::colored(c.text.fg_muted, *status.memory_line);
    if (status.sandbox_line) ui::colored(c.text.fg_muted, *status.sandbox_line);
    space(10);
    ui::settings_heading("where it thinks");
    // Comes before the gate note further down, which reads the same draft: a new choice made here
    // is described there in the same frame.
    where_it_thinks(draft, status, requests, c);
    space(4);
    // The last two numbers are the button's least width and height.
    button(requests, "check", "send one small message and see that an answer comes back", 12, DaemonPageAction::Check,
           70, 22);
    ui::settings_note(settings::gate_note(effective_ai(draft)));
    space(10);
    face_section(draft, requests);
    space(10);
    own_section(draft, hooks, requests, c);
    space(10);
    safety_section(draft);
    space(8);
    fine_tuning(draft, c);
    space(2);
}

} // namespace tallowin::settingsview
