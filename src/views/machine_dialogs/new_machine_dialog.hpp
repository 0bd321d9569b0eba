#pragma once
// The new-machine dialog: a label, a device from the user's eligible ones,
// and "create + attach". The state and its decisions are the hub's
// (hub/new_machine.hpp); this draws them and hands back the machine made.

#include "hub/new_machine.hpp"

#include <optional>

namespace tallowin::machine_dialogs {

// What the body reads besides the state, fixed for one frame.
struct NewMachineFrame {
    float width = 0;   // the dialog's, in points
    float height = 0;
    bool creating = false;
};

// The body, inside the dialog's window: label row, device list, action row.
// `cancel` is set when the cancel button was clicked.
void show(hub::NewMachineState& state, const hub::HubClient& client, const NewMachineFrame& frame, bool& cancel,
          const hub::ThreadStarter& start = {});
void label_row(hub::NewMachineState& state, const NewMachineFrame& frame, bool& submit);
void device_list(hub::NewMachineState& state, const NewMachineFrame& frame);
void action_row(hub::NewMachineState& state, const hub::HubClient& client, const NewMachineFrame& frame,
                bool submit, bool& cancel, const hub::ThreadStarter& start = {});

// The dialog's size for a screen area: 24 points less each way, held to
// 240..460 by 160..300.
struct DialogSize {
    float w = 0, h = 0;
};
[[nodiscard]] DialogSize dialog_size(float screen_w, float screen_h);

// One frame of the open dialog: the workers' replies, the window, then cancel
// or Escape. The machine just created, once; the dialog is closed then.
[[nodiscard]] std::optional<hub::Machine> new_machine_window(hub::NewMachineState& state, const hub::HubClient& client,
                                                            float display_w, float display_h, bool escape);

} // namespace tallowin::machine_dialogs
