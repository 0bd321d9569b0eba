/*
 * Draws the onboarding modal for one frame and reports the choice made in it, if there was one.
 * The entry point opens the popup, styles it and hands over to a body that shows either the
 * welcome choices or the interview, depending on the interview flag in the caller's state.
 * Answers, focus and the current page live in that state between frames; the returned frame holds
 * only this frame's choice and the places where things were drawn. Picking a choice closes the
 * popup, while moving between the two pages only flips the flag and shows from the next frame.
 */
#include "views/settings/onboarding_window.hpp"

#include "ui/dialog_keys.hpp"
#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "ui/widgets.hpp"
#include "views/settings/page_widgets.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <string>

namespace tallowin::settingsview {
namespace {

using onboarding::ChoiceKind;
using onboarding::OnboardingChoice;
using onboarding::OnboardingState;
using widgets::space;

// In unscaled points; each use multiplies it by the interface scale.
constexpr float kOnboardingMargin = 18;

// Reads the rectangle of ImGui's last item, so it must come right after the item it records and
// before anything else is drawn. The corners are in screen coordinates, and the label is copied,
// so a temporary string may be passed.
void keep_drawn(OnboardingFrame& out, std::string_view label) {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    out.drawn.push_back({std::string(label), a.x, a.y, b.x, b.y});
}

// Clicked, or focused when Enter or Space went down this frame.
bool chosen(const ui::Response& r) {
    if (r.clicked) return true;
    // Named keys go through the key map: their own numbers are other keys' places.
    const auto down = [](ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); };
    // The focus test comes first so that one key press picks one item and not every item drawn
    // this frame. Key repeat is off, so holding Enter down counts once.
    return ImGui::IsItemFocused() && (down(ImGuiKey_Enter) || down(ImGuiKey_KeyPadEnter) || down(ImGuiKey_Space));
}

void text_in(app::Rgba color, std::string_view text, bool wrap = false) {
    ImGui::PushStyleColor(ImGuiCol_Text, app::style::to_imgui(color));
    // A string_view need not end in a null, so the length goes along with it. The text is an
    // argument and not the format, which lets it contain percent signs.
    if (wrap) ImGui::TextWrapped("%.*s", static_cast<int>(text.size()), text.data());
    else ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

void heading(std::string_view text, const app::ThemeColors& c) {
    ImFont* font = app::fonts::get(app::fonts::Family::Monospace, 15 * app::style::ui_scale());
    // A missing font leaves the current one in place; the pop below has the same test so that the
    // font stack stays balanced.
    if (font != nullptr) ImGui::PushFont(font);
    text_in(c.accents.magenta, text);
    if (font != nullptr) ImGui::PopFont();
}

// A choice as wide as the page, its label at the left edge like the others',
// and what it does written under it rather than only in a hover. Taken when
// clicked, or by the keys while it has the focus.
struct CardKeys {
    // Held by reference, so the keys must outlive the card; it is built and used within one call
    // of the welcome page.
    const ui::DialogKeys& keys;
    std::size_t focus;
    std::size_t next = 0;  // the index of the choice drawn next
};

// Each call takes the next index, so the choices are numbered in the order they are drawn. The
// index must advance once per button, drawn or not picked, or the focus would land on the wrong
// one.
bool choice_button(OnboardingFrame& out, CardKeys& card, std::string_view label, std::string_view about) {
    // The available width is in pixels and the button takes unscaled points, so the scale is
    // divided out: 600 pixels at scale 1.5 are passed as 400.
    const float width = ImGui::GetContentRegionAvail().x / app::style::ui_scale();
    const bool focused = card.next++ == card.focus;
    const bool picked = chosen(ui::shortcut_label(label, "", 15, width, true, 34, ui::LabelAlign::Left));
    if (focused) ui::mark_focused_item();
    keep_drawn(out, label);
    ImGui::Indent(8 * app::style::ui_scale());
    text_in(app::current_theme_colors().text.fg_muted, ui::shown(about), true);
    ImGui::Unindent(8 * app::style::ui_scale());
    // Two ways in: the item itself was clicked or took a key while ImGui had it focused, or the
    // dialog's own focus is on it and the take key came this frame.
    return picked || (focused && card.keys.take);
}

void welcome_page(OnboardingState& state, OnboardingFrame& out, const app::ThemeColors& c, const ui::DialogKeys& keys) {
    // The count must match the buttons drawn below, because it bounds the focus index. The
    // reconnect choice is there only with a previous name, so "pick a face" has index 2 with it
    // and index 1 without.
    state.focus = ui::moved_focus(state.focus, state.previous_name ? 4 : 3, keys.move);
    CardKeys card{keys, state.focus};
    text_in(c.text.fg_bright,
            "tallowin comes with your OBRIX Daemon: a character with a face that sits beside your terminals, keeps an "
            "eye on what your agents are doing, answers questions, and suggests commands you look over before they "
            "run.\n\nIt's entirely up to you. A couple of questions shape one that fits how you work, or skip it and "
            "keep a plain, very fast terminal.",
            true);
    space(18);
    // Taking this makes no choice for the caller. The rest of this page is still drawn, and the
    // interview takes its place on the next frame.
    if (choice_button(out, card, "▸ set up my Daemon",
                      "a short interview, then a character and a drawn face you can change"))
        state.interview = true;
    if (state.previous_name) {
        space(4);
        if (choice_button(out, card, onboarding::reconnect_label(*state.previous_name),
                          "the Daemon you had before is still on this computer — bring it back"))
            out.choice = OnboardingChoice{ChoiceKind::Reconnect};
    }
    space(4);
    if (choice_button(out, card, "▸ pick a face, skip the questions",
                      "start it now and choose from six drawn faces — you can give it a personality whenever you like"))
        out.choice = OnboardingChoice{ChoiceKind::PickFace};
    space(4);
    if (choice_button(out, card, "▸ just a terminal",
                      "no Daemon — you can change your mind later from the command palette (⌘K)"))
        out.choice = OnboardingChoice{ChoiceKind::PlainTerminal};
    space(14);
    text_in(c.text.fg_ghost, "esc — decide next launch");
}

bool option_row(OnboardingFrame& out, bool selected, std::string_view name, std::string_view line) {
    const bool picked = chosen(ui::choice_row(selected, name, line));
    keep_drawn(out, name);
    return picked;
}

// A two-line field as wide as the page, with a hint while it is empty.
void two_line_field(const char* id, std::string& text, std::string_view hint, const app::ThemeColors& c) {
    // Two lines of text plus the padding above and below: with a line height of 14 and a padding
    // of 3 that is 34 pixels.
    const float height = ImGui::GetTextLineHeight() * 2 + ImGui::GetStyle().FramePadding.y * 2;
    ImGui::InputTextMultiline(id, &text, {-1, height});
    ui::tab_leaves_multiline_field();
    // The hint goes away as soon as the field is being edited, even while it is still empty, so it
    // never lies under the cursor.
    if (!text.empty() || ImGui::IsItemActive()) return;
    const ImVec2 at = ImGui::GetItemRectMin();
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    // Drawn straight into the draw list, which adds no ImGui item. The field therefore stays the
    // last item, and the caller can record its rectangle afterwards.
    ImGui::GetWindowDrawList()->AddText({at.x + pad.x, at.y + pad.y}, app::style::to_imgui(c.text.fg_ghost),
                                        hint.data(), hint.data() + hint.size());
}

void interview_page(OnboardingState& state, OnboardingFrame& out, const app::ThemeColors& c, bool opening) {
    const float s = app::style::ui_scale();
    text_in(c.text.fg_bright, "what should it call you? (optional)");
    ImGui::SetNextItemWidth(280 * s);
    // The page opens with the keyboard in its first field.
    if (opening) ui::focus_field("##callsign");
    ImGui::InputTextWithHint("##callsign", "callsign / handle", &state.callsign);
    keep_drawn(out, "callsign");

    space(12);
    text_in(c.text.fg_bright, "how present should it be?");
    // The two rows show one flag from both sides, so exactly one is marked when the frame starts.
    if (option_row(out, !state.ambient, "quiet observer", "answers what you ask, and nothing else — costs nothing idle"))
        state.ambient = false;
    if (option_row(out, state.ambient, "active copilot",
                   "watches the terminal and checks in unprompted — uses tokens while idle"))
        state.ambient = true;
    text_in(c.text.fg_ghost, onboarding::presence_note(state.ambient), true);

    space(12);
    text_in(c.text.fg_bright, "what kind of character?");
    for (std::uint8_t i = 0; i < onboarding::kPresetCount; ++i) {
        const auto& p = onboarding::preset(i);
        // The choice is compared by value, kind and index together: with Preset{2} stored, only
        // the third row is marked. Picking a row overwrites the whole choice.
        const onboarding::CharacterChoice mine = onboarding::Preset{i};
        if (option_row(out, state.character == mine, p.name, p.shown)) state.character = mine;
    }
    const onboarding::CharacterChoice own = onboarding::SomethingElse{};
    if (option_row(out, state.character == own, "something else", "describe it yourself")) state.character = own;
    // Tested after the row above, so the field appears in the same frame "something else" is
    // picked. Picking a preset later hides the field but leaves its text in the state.
    if (state.character == own) {
        two_line_field("##character_description", state.character_description,
                       "e.g. a weary noir detective who has seen every segfault twice", c);
        keep_drawn(out, "description");
    }

    space(12);
    text_in(c.text.fg_bright, "anything else about how you work? (optional)");
    two_line_field("##about", state.about, "stack, hours, pet peeves, what \"help\" means to you…", c);
    keep_drawn(out, "about");
}

constexpr std::string_view kDraftAbout = "write it up from your answers, then draw its face; you approve both";

void interview_footer(OnboardingState& state, OnboardingFrame& out) {
    // Read once, so the button's look and the test further down agree within the frame.
    const bool ready = onboarding::ready(state);
    text_in(app::current_theme_colors().text.fg_muted, ui::shown(kDraftAbout), true);
    const bool draft = chosen(ui::shortcut_label("draft my Daemon →", "", 14, 200, ready, 30));
    keep_drawn(out, "draft my Daemon →");
    ImGui::SameLine();
    const bool back = chosen(ui::shortcut_label("← back", "", 13, 80, true, 30));
    keep_drawn(out, "← back");
    // The readiness is tested again because a focused item also answers to Enter and Space,
    // whatever its look. The brief is built only here, from the answers as they stand in this
    // frame.
    if (draft && ready) out.choice = OnboardingChoice{ChoiceKind::Draft, onboarding::brief(state), state.ambient};
    // Only the page changes; the answers stay in the state and are there again when the interview
    // is reopened.
    if (back) state.interview = false;
}

void window_body(OnboardingState& state, OnboardingFrame& out, float inner_w, float inner_h,
                 const ui::DialogKeys& keys) {
    const app::ThemeColors c = app::current_theme_colors();
    const float s = app::style::ui_scale();
    // The window has no horizontal padding of its own, so the margin is set by hand. The group
    // makes the following lines start at this x too, not at the window's edge.
    ImGui::SetCursorPos({kOnboardingMargin * s, ImGui::GetCursorPosY()});
    ImGui::BeginGroup();
    // The margin comes off both sides: a window 600 wide at scale 1 leaves 564.
    const float width = inner_w - 2 * kOnboardingMargin * s;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    space(6);
    if (!state.interview) {
        heading("// tallowin :: welcome, operator", c);
        space(10);
        // Leaves 60 points for the heading and the space around it, but is never lower than 80: an
        // inner height of 500 at scale 1 gives 440, and one of 100 gives 80.
        ImGui::BeginChild("onboarding_welcome", {width, std::max(inner_h - 60 * s, 80 * s)});
        welcome_page(state, out, c, keys);
        ImGui::EndChild();
    } else {
        // Tab, the arrows and Return move through its fields and choices.
        ui::navigate_every_item();
        // Must be read before BeginChild, since inside the child the same call answers for the
        // child. Comparing the two tells a page that has just opened from a whole window that has
        // just reappeared.
        const bool card_appearing = ImGui::IsWindowAppearing();
        heading(fmt::format("// setting up your {}", "OBRIX Daemon"), c);
        space(8);
        // The footer below: what drafting does, then its buttons.
        const float about = ImGui::CalcTextSize(kDraftAbout.data(), kDraftAbout.data() + kDraftAbout.size(), false,
                                                width).y + ImGui::GetStyle().ItemSpacing.y;
        // Flattened: the keyboard's focus goes on from the page to its buttons.
        ImGui::BeginChild("onboarding_interview", {width, std::max(inner_h - 120 * s - about, 80 * s)}, false,
                          ImGuiWindowFlags_NavFlattened);
        // Come from the welcome page, not back from behind a window that covered the card.
        interview_page(state, out, c, ImGui::IsWindowAppearing() && !card_appearing);
        ImGui::EndChild();
        space(10);
        interview_footer(state, out);
    }
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
}

} // namespace

OnboardingFrame onboarding_window(OnboardingState& state, float display_w, float display_h,
                                  const ui::DialogKeys& keys) {
    OnboardingFrame out;
    const app::ThemeColors c = app::current_theme_colors();
    const onboarding::Size size = onboarding::window_size(display_w, display_h);
    // The pivot of one half puts the window's centre, not its corner, on the middle of the
    // display. Position and size are set each frame, so the window follows when the display is
    // resized.
    ImGui::SetNextWindowPos({display_w / 2, display_h / 2}, ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::SetNextWindowSize({size.w, size.h}, ImGuiCond_Always);
    constexpr const char* kId = "tallowin_onboarding";
    // Shown from the next frame: at start-up the first frame lays out the
    // panels alone.
    if (!ImGui::IsPopupOpen(kId)) {
        // A call made while the popup is closed opens it. After a choice closes it, the caller
        // must therefore stop calling, or the window comes back.
        ImGui::OpenPopup(kId);
        return out;
    }
    // Pushed before the modal begins, because its backdrop, background and border are drawn with
    // them.
    ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, IM_COL32(0, 0, 0, 140));
    ImGui::PushStyleColor(ImGuiCol_PopupBg, app::style::to_imgui(c.surfaces.bg_modal));
    ImGui::PushStyleColor(ImGuiCol_Border, app::style::to_imgui(c.accents.neon));
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1.5f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 8});
    const bool shown = ImGui::BeginPopupModal(kId, nullptr,
                                              ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                                  ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                                  ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                                                  ImGuiWindowFlags_NoScrollWithMouse);
    // The padding and border width are for the modal alone; popping them here keeps them from the
    // child windows and tooltips inside it.
    ImGui::PopStyleVar(2);
    if (shown) {
        const ImVec2 inner = ImGui::GetContentRegionAvail();
        window_body(state, out, size.w, inner.y, keys);
        // Has to run between begin and end, where this modal is the current popup.
        if (out.choice) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    // Outside the test above, so the three colours come off whether or not the modal was shown.
    ImGui::PopStyleColor(3);
    return out;
}

} // namespace tallowin::settingsview
