// The views' and modal windows' states: whether any holds the keyboard.

#include "app/view_states.hpp"

#include "ui/window.hpp"

namespace tallowin::app {

bool ViewStates::any_modal_open() const {
    return switcher.open || palette.open || quit_modal_open || settings_window.open || kestrin_windows.store.open ||
           kestrin_windows.kestrins.open || onboarding.open || persona_wizard.open || face_gallery.open ||
           machine_dialogs.picker.open || new_machine.open || machine_dialogs.new_local.open ||
           machine_dialogs.open_local.open || agent_picker.open ||
           (presence && presence->talk_typing);
}

void ask_for_rebuild(Frame& frame, const ui::KeptDrawing& drawing) {
    if (drawing.replayed() && !frame.for_readings_alone()) frame.request_repaint_after(drawing.rebuild_in());
}

// The dock's filter box records the frame it has the keyboard in.
bool ViewStates::keyboard_elsewhere() const {
    return any_modal_open() || rename.target.has_value() || activity.focus_frame.has_value();
}

} // namespace tallowin::app
