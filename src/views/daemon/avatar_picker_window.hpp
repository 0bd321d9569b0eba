#pragma once
// The face gallery's window: modal, in the middle of the display over a
// veil, sized for the display, with the gallery's contents inside.

#include "views/daemon/avatar_picker.hpp"

namespace tallowin::views::daemon_view {

// One frame of the gallery's window; the out-parameters are avatar_picker_ui's.
void avatar_picker_window(bool& close, std::optional<std::chrono::milliseconds>& next_frame_in,
                          daemon::face::AvatarPicker& picker, const std::filesystem::path& daemon_folder,
                          daemon::face::PickerOutcome& outcome);

}  // namespace tallowin::views::daemon_view
