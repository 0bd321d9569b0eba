// The account page's "your other computers": three choices that take effect
// and are written the moment they change.

#include "views/settings/settings_window.hpp"

#include "ui/style.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace tallowin::settingsview {

using Link = FleetStatus::Link;

// Phrases are gathered in a fixed order, sharing before watching, and joined with " · ". A failed
// share saying "hub refused" with two computers connected gives "hub refused · 2 other computers
// connected". An empty result means there is nothing to say, and account_page then draws no note.
std::string fleet_note(const FleetChoices& choices, const FleetStatus& status) {
    std::vector<std::string> phrases;
    if (choices.share) {
        if (status.sharing == Link::SignedOut) phrases.emplace_back("sign in above to share");
        if (status.sharing == Link::Failed) phrases.push_back(status.sharing_message);
    }
    if (choices.show) {
        switch (status.watching) {
        case Link::SignedOut:
            // With sharing on as well, the sign-in wording is left to the sharing half above, so
            // the note can't ask for it twice.
            if (!choices.share) phrases.emplace_back("sign in above to see them");
            break;
        case Link::Connecting: phrases.emplace_back("connecting…"); break;
        case Link::Connected:
            if (status.connected == 0) phrases.emplace_back("no other computer of yours is running tallowin");
            else if (status.connected == 1) phrases.emplace_back("1 other computer connected");
            else phrases.push_back(fmt::format("{} other computers connected", status.connected));
            break;
        case Link::Failed:
            // One cause can fail both links with the same text, which would then be printed twice.
            // It is dropped here only if sharing is on, both links failed and the messages are
            // equal; two different messages both appear.
            if (!(choices.share && status.sharing == Link::Failed && status.sharing_message == status.watching_message))
                phrases.push_back(status.watching_message);
            break;
        case Link::Other: break;
        }
    }
    std::string out;
    for (const auto& p : phrases) {
        if (!out.empty()) out += " · ";
        out += p;
    }
    return out;
}

void account_page(settings::SettingsDraft& draft, const Hooks& hooks) {
    hub_account_page_ui(hooks.hub, draft.hub_address);
    if (!hooks.fleet) return;
    FleetChoices& choices = *hooks.fleet;
    // Copied before any widget can write through the reference, since the end of the function
    // compares against it and hands it on as the old choices.
    const FleetChoices before = choices;
    const FleetStatus status = hooks.fleet_status ? hooks.fleet_status() : FleetStatus{};
    const float s = app::style::ui_scale();
    ImGui::Dummy({0, 12 * s});
    ui::settings_heading("obrix // your other computers");
    ui::settings_note(ui::shown("// each tallowin you sign in to tells the others what its agents are doing — the "
                                "agent panel (⌘⇧A) shows them, and the Daemon says when one is waiting on you."));
    ImGui::Dummy({0, 4 * s});
    const std::string name = status.computer_name.empty() ? "this computer" : status.computer_name;
    ImGui::Checkbox(("share " + name + "'s agents").c_str(), &choices.share);

    ImGui::Indent(22 * s);
    ImGui::BeginDisabled(!choices.share);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("detail");
    ImGui::SameLine();
    // Both radio buttons share one bool, drawn once negated and once plain. RadioButton here just
    // reports the click, so the assignment is what moves the mark.
    if (ImGui::RadioButton("everything", !choices.brief)) choices.brief = false;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("what each agent is doing, with your prompts and its replies");
    ImGui::SameLine();
    if (ImGui::RadioButton("status only", choices.brief)) choices.brief = true;
    // IsItemHovered speaks of the last item drawn, so it has to follow its own button. It is false
    // for disabled items, so with sharing off neither tooltip appears.
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("which agent, in which folder, working or waiting on you — nothing you typed and nothing "
                          "it wrote");
    ImGui::EndDisabled();
    ImGui::Unindent(22 * s);

    ImGui::Checkbox("show my other computers' agents", &choices.show);
    // Built after the checkboxes, so a click changes the note in the same frame.
    if (const std::string note = fleet_note(choices, status); !note.empty()) ui::settings_note("// " + note);
    if (choices != before && hooks.fleet_changed) hooks.fleet_changed(before);
}

} // namespace tallowin::settingsview
