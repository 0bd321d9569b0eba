/*
 * Draws the hub's sign-in section afresh on each call, from a copy of the state that the read hook
 * returns. hub_account_page_ui takes that copy, writes a status line and hands over to the body
 * for the current state: signed out, waiting for the browser, or signed in. The bodies never
 * change the state; their buttons call hooks, and the outcome shows when a later call reads again.
 * What is edited in place is the caller's address string, while signed out. A hook left empty
 * takes its button with it, and an empty read hook removes the whole section.
 */
#include "views/settings/hub_account.hpp"

#include "views/settings/page_widgets.hpp"

#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "ui/widgets.hpp"

#include "base/text.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>

namespace tallowin::settingsview {
namespace {

using State = HubSignIn::State;

bool hint_button(std::string_view label, std::string_view hint, float size, float min_w, float min_h) {
    return ui::shortcut_label(label, hint, size, min_w, true, min_h).clicked;
}

// Changes ASCII letters and nothing else, whatever the locale. Bytes of multi-byte UTF-8
// characters fall outside A to Z and pass through unharmed, so "ÉDITOR" becomes "Éditor".
std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
    return out;
}

void signed_out(const HubAccountHooks& hooks, std::string& address, const app::ThemeColors& c) {
    ImGui::PushStyleColor(ImGuiCol_Text, app::style::to_imgui(c.accents.neon));
    const bool open = ImGui::CollapsingHeader("// a different obrix");
    ImGui::PopStyleColor();
    // begin_grid is reached only with the header open, and end_grid only when it returned true.
    if (open && widgets::begin_grid("hub_address")) {
        widgets::row("address");
        ImGui::SetNextItemWidth(300 * app::style::ui_scale());
        // The default address appears as a grey hint while the field is empty; the string itself
        // stays empty until sign-in fills it.
        ImGui::InputTextWithHint("##hub_address", hooks.default_address.c_str(), &address);
        widgets::end_grid();
    }
    widgets::space(8);
    if (!hooks.sign_in) return;
    if (hint_button("sign in", "start the hub's device-code flow — the same one the obrix CLIs use", 13, 96, 26)) {
        const std::string_view trimmed = base::trim(address);
        // trimmed is a view into address, so the right-hand side is built as a string of its own
        // before the assignment replaces those characters; trimmed must not be used after it. "
        // hub.example.com " is stored without its spaces, and a blank field turns into the
        // default, so the caller ends up holding the address that was really used.
        address = trimmed.empty() ? hooks.default_address : std::string(trimmed);
        hooks.sign_in(address);
    }
    ui::settings_note("// opens your browser; approve the code there.");
}

void waiting(const HubAccountHooks& hooks, const HubSignIn& state, const app::ThemeColors& c) {
    // Sets the code at 30 units times the UI scale, whatever the current font. With a font size of
    // 26 at scale 2, 26 / 2 is 13 and 30 / 13 about 2.31, which makes 60 on screen. The floor of 1
    // keeps a tiny font size from blowing up the division.
    ImGui::SetWindowFontScale(30.0f / std::max(1.0f, ImGui::GetFontSize() / app::style::ui_scale()));
    app::Rgba code = ui::lightened(c.accents.neon, 0.35f);
    // Full opacity, whatever alpha the lightened colour came with.
    code.a = 255;
    ui::colored(code, state.user_code);
    // The font scale belongs to the window and isn't popped by anything, so without this the rest
    // of the page would be drawn at the code's size.
    ImGui::SetWindowFontScale(1.0f);
    widgets::space(2);
    ui::settings_note("// approve at " + state.verification_url);
    widgets::space(8);
    if (hooks.open_browser && hint_button("open browser", "open the approval page again", 13, 112, 26))
        hooks.open_browser(state.verification_url);
    ImGui::SameLine();
    if (hint_button("copy code", "copy the code to the clipboard", 13, 96, 26)) ImGui::SetClipboardText(state.user_code.c_str());
    if (hooks.cancel) {
        ImGui::SameLine();
        if (hint_button("cancel", "stop waiting on the browser", 13, 78, 26)) hooks.cancel();
    }
    ui::settings_note("// the browser page asks for this code, then asks you to approve.");
}

void meridel_row(const HubSignIn& state, const HubSignIn::Meridel& m, std::optional<std::string>& pick,
                 const app::ThemeColors& c) {
    // An empty optional equals no slug, so with nothing chosen each row is drawn as unchosen.
    const bool chosen = state.chosen_meridel == m.slug;
    ImGui::PushID(m.slug.c_str());
    ImGui::PushStyleColor(ImGuiCol_Text, app::style::to_imgui(chosen ? c.accents.neon : c.text.fg_bright));
    // The selected flag stays false because the circle in the label and the text colour already
    // mark the choice. A click goes into pick, and signed_in acts on it.
    if (ImGui::Selectable(meridel_label(m, state.chosen_meridel).c_str(), false, 0, {0, 0})) pick = m.slug;
    ImGui::PopStyleColor();
    widgets::hover("make this the Meridel tallowin talks to");
    if (!base::trim(m.role).empty()) {
        ImGui::SameLine();
        ui::colored(c.text.fg_muted, lower(m.role));
    }
    if (m.origin && !base::trim(*m.origin).empty()) {
        ImGui::SameLine();
        ui::colored(c.text.fg_ghost, *m.origin);
    }
    ImGui::PopID();
}

void signed_in(const HubAccountHooks& hooks, const HubSignIn& state, const app::ThemeColors& c) {
    ui::colored(c.text.fg_bright, signed_in_line(state));
    if (state.tokens_in_memory) ui::settings_note(kInMemoryNote);
    widgets::space(6);
    if (hooks.sign_out &&
        hint_button("sign out",
                    "forget both tokens on this machine — revokes nothing on the hub, the token list there is where "
                    "that happens",
                    13, 96, 26))
        hooks.sign_out();
    widgets::space(12);
    ui::settings_heading("meridel");
    if (state.meridels.empty()) ui::settings_note("// no meridels listed yet — press refresh, or check the hub url.");
    // The hook is called after the rows are drawn, at most once per frame. It also fires for the
    // Meridel already chosen.
    std::optional<std::string> pick;
    for (const auto& m : state.meridels) meridel_row(state, m, pick, c);
    if (pick && hooks.choose) hooks.choose(std::string(base::trim(*pick)));
    widgets::space(6);
    if (hooks.refresh && hint_button("refresh", "re-read /api/meridels/mine", 12, 80, 24)) hooks.refresh();
    widgets::space(12);
    // The order of these tests matters. The first two decide whether the button is drawn, and
    // chosen_meridel is looked at after the click, so the button stays visible with nothing chosen
    // but then does nothing.
    if (state.has_session && hooks.remint &&
        hint_button("re-mint token",
                    "throw away this Meridel's scoped token and mint a fresh one — the fix when torvane / gantrel / "
                    "parlen start answering 401 or 403",
                    12, 112, 24) &&
        state.chosen_meridel)
        hooks.remint();
}

} // namespace

std::string signed_in_line(const HubSignIn& state) {
    // Trimming is for the test alone: a name of spaces counts as blank, but any other is shown as
    // it came. Both arms are strings inside state, so the reference is good for as long as state
    // is.
    const std::string& name = base::trim(state.display_name).empty() ? state.username : state.display_name;
    return fmt::format("signed in as {} (@{}) at {}", name, state.username, state.hub_host);
}

std::string meridel_label(const HubSignIn::Meridel& m, const std::optional<std::string>& chosen) {
    const std::string& label = base::trim(m.name).empty() ? m.slug : m.name;
    return fmt::format("{} {}  ({})", chosen == m.slug ? "◉" : "○", label, m.slug);
}

void hub_account_page_ui(const HubAccountHooks& hooks, std::string& address) {
    if (!hooks.read) return;
    const app::ThemeColors c = app::current_theme_colors();
    // One copy serves both switches and the message below, so they describe the same moment even
    // if a button on this page starts something.
    const HubSignIn state = hooks.read();
    ui::settings_heading("obrix // sign in");
    switch (state.state) {
    case State::ReadingKeychain: ui::settings_note("// reading the keychain…"); break;
    case State::SignedOut: ui::settings_note("// not signed in"); break;
    case State::Waiting: ui::settings_note("// waiting on the browser to approve " + state.hub_host); break;
    case State::SignedIn: break;
    }
    widgets::space(6);
    // Like the switch above, this has no default: a new State needs a case in both, or its status
    // line or body would be left blank.
    switch (state.state) {
    case State::ReadingKeychain:
        ui::colored(c.text.fg_muted, "reading the keychain…");
        ui::settings_note("// the keychain read runs off the UI thread — this clears itself.");
        break;
    case State::SignedOut: signed_out(hooks, address, c); break;
    case State::Waiting: waiting(hooks, state, c); break;
    case State::SignedIn: signed_in(hooks, state, c); break;
    }
    // Outside the switch, so a failed sign-in can still explain itself after the state is back to
    // signed out.
    if (state.last_message) {
        widgets::space(8);
        ui::small_label(state.last_message_failed ? c.accents.danger : c.accents.cyan, *state.last_message);
    }
}

} // namespace tallowin::settingsview
