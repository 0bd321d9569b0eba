// The views' and modal windows' states: whether any holds the keyboard.

#include "app/view_states.hpp"

#include "ui/window.hpp"

namespace tallowin::app {

bool ViewStates::window_in_front() const {
    return switcher.open || palette.open || quit_modal_open || kestrin_windows.store.open ||
           kestrin_windows.kestrins.open || persona_wizard.open || face_gallery.open || machine_dialogs.picker.open ||
           new_machine.open || machine_dialogs.new_local.open || machine_dialogs.open_local.open ||
           agent_picker.open || (presence && presence->talk_typing);
}

bool ViewStates::any_modal_open() const {
    return window_in_front() || settings_window.open || onboarding.open;
}

bool ViewStates::welcome_card_shown() const {
    return onboarding.open && !settings_window.open && !window_in_front() && !rename.target;
}

bool ViewStates::settings_shown() const { return settings_window.open && !window_in_front() && !rename.target; }

void ask_for_rebuild(Frame& frame, const ui::KeptDrawing& drawing) {
    if (drawing.replayed() && !frame.for_readings_alone()) frame.request_repaint_after(drawing.rebuild_in());
}

// The dock's filter box records the frame it has the keyboard in.
bool ViewStates::keyboard_elsewhere() const {
    return any_modal_open() || rename.target.has_value() || activity.focus_frame.has_value();
}

} // namespace tallowin::app
