// The views' and modal windows' states: whether any holds the keyboard.

#include "app/view_states.hpp"

#include "ui/window.hpp"

#include <algorithm>

namespace tallowin::app {

bool ViewStates::is_open(FrontWindow window) const {
    using W = FrontWindow;
    // There is no default, so a compiler can warn when a new FrontWindow value has no case. The
    // return after the switch covers values outside the enum.
    switch (window) {
    case W::WelcomeCard: return onboarding.open;
    case W::Settings: return settings_window.open;
    case W::Palette: return palette.open;
    case W::Switcher: return switcher.open;
    case W::Quit: return quit_modal_open;
    case W::Kestrins: return kestrin_windows.kestrins.open;
    case W::KestrinStore: return kestrin_windows.store.open;
    case W::PersonaWizard: return persona_wizard.open;
    case W::FaceGallery: return face_gallery.open;
    case W::MachinePicker: return machine_dialogs.picker.open;
    case W::NewMachine: return new_machine.open;
    case W::NewLocalMachine: return machine_dialogs.new_local.open;
    case W::OpenLocalMachine: return machine_dialogs.open_local.open;
    case W::AgentPicker: return agent_picker.open;
    }
    return false;
}

namespace {

// Relies on AgentPicker being the last enumerator and on values that run from 0 without gaps. A
// window added after it would be skipped by the loops below.
constexpr auto kWindowCount = static_cast<std::size_t>(FrontWindow::AgentPicker) + 1;

FrontWindow nth_window(std::size_t n) { return static_cast<FrontWindow>(n); }

} // namespace

bool ViewStates::any_modal_open() const {
    for (std::size_t n = 0; n < kWindowCount; ++n)
        if (is_open(nth_window(n))) return true;
    // Typing in the talk field counts as modal although it is not a FrontWindow.
    return presence && presence->talk_typing;
}

// Brings window_order up to date and then answers for one window. The order runs from oldest to
// newest, and windows that opened since the last call are added in enum order.
bool ViewStates::in_front(FrontWindow window) {
    const auto forget_closed = [this] { std::erase_if(window_order, [this](FrontWindow w) { return !is_open(w); }); };
    forget_closed();
    for (std::size_t n = 0; n < kWindowCount; ++n) {
        const FrontWindow opened = nth_window(n);
        if (!is_open(opened) || std::ranges::find(window_order, opened) != window_order.end()) continue;
        // The palette and the switcher do not stay beneath another window. With [Palette] in the
        // order, opening Settings closes the palette and gives [Palette, Settings]; the second
        // forget_closed leaves [Settings].
        if (!window_order.empty() && window_order.back() == FrontWindow::Palette) palette.open = palette.reference = false;
        if (!window_order.empty() && window_order.back() == FrontWindow::Switcher) switcher.open = false;
        // A field that had the keyboard lets it go.
        rename = {};
        if (presence) presence->talk_typing = false;
        window_order.push_back(opened);
    }
    forget_closed();
    if (window_order.empty() || window_order.back() != window) return false;
    // A field that took the keyboard after the window opened keeps it from the welcome card and
    // the settings, but not from other windows.
    const bool field_has_keys = rename.target || (presence && presence->talk_typing);
    return !(field_has_keys && (window == FrontWindow::WelcomeCard || window == FrontWindow::Settings));
}

void ask_for_rebuild(Frame& frame, const ui::KeptDrawing& drawing) {
    // Only a replayed drawing needs a later frame to be rebuilt in.
    if (drawing.replayed() && !frame.for_readings_alone()) frame.request_repaint_after(drawing.rebuild_in());
}

// The dock's filter box records the frame it has the keyboard in.
bool ViewStates::keyboard_elsewhere() const {
    return any_modal_open() || rename.target.has_value() || activity.focus_frame.has_value();
}

void ViewStates::one_field_at_a_time() {
    const bool talk = presence && presence->talk_typing;
    // The newcomer wins: talk that has just started ends a rename, and a rename that is new or has
    // moved to another target ends the talk. If both start at once, talk stays.
    if (talk && !talk_was_typing && rename.target) {
        rename = {};
    } else if (talk && rename.target && rename.target != rename_was) {
        presence->talk_typing = false;
        presence->talk_focus = false;
    }
    // Stored after the choice above, so the next call compares with the settled state.
    talk_was_typing = presence && presence->talk_typing;
    rename_was = rename.target;
}

KeyboardOwner ViewStates::keyboard_owner(bool command_bar_live) const {
    // any_modal_open would not do here, since it also counts talk typing, which has to come out as
    // Field and not Window.
    for (std::size_t n = 0; n < kWindowCount; ++n)
        if (is_open(nth_window(n))) return KeyboardOwner::Window;
    if (keyboard_elsewhere()) return KeyboardOwner::Field;
    return command_bar_live ? KeyboardOwner::CommandBar : KeyboardOwner::Tile;
}

} // namespace tallowin::app
