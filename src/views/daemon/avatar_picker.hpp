#pragma once
// The face gallery's contents: six animated faces in a grid, the chosen one's
// title and description, and the buttons that install it or hand its subject
// to the persona wizard. The host draws the window around it.

#include "daemon/face/picker_state.hpp"

#include <chrono>
#include <filesystem>
#include <optional>

namespace tallowin::views::daemon_view {

struct ContentSize {
    float width = 0, height = 0;
};

// One frame of the gallery's contents. `next_frame_in` gets the soonest time
// a preview shows its next frame; `outcome` what the user chose.
void avatar_picker_ui(ContentSize size, bool& close, std::optional<std::chrono::milliseconds>& next_frame_in,
                      daemon::face::AvatarPicker& picker, const std::filesystem::path& daemon_folder,
                      daemon::face::PickerOutcome& outcome);

// The "×" chip that closes a modal window; `clicked_elsewhere` is a click made
// without the pointer.
void close_chip_ui(bool& close, bool clicked_elsewhere = false);

} // namespace tallowin::views::daemon_view
