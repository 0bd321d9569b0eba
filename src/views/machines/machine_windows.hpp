#pragma once
// The machine windows: "your machines" (attach a machine on one of the
// user's computers), "local machines" (boot one kept on this computer) and
// the new-local-machine dialog. The states and decisions are the machines
// models'; this draws them and hands back what the user chose.

#include <filesystem>
#include <optional>
#include <string>

namespace tallowin::machines {
struct MachinePicker;
struct LocalMachinesWindow;
struct NewLocalMachine;
} // namespace tallowin::machines

namespace tallowin::machine_windows {

// A window's size for a screen area (points): 24 less each way, held to
// 240 × 160 at least and `max_w` × `max_h` at most.
struct WindowSize {
    float w = 0, h = 0;
    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};
[[nodiscard]] WindowSize picker_size(float screen_w, float screen_h);
[[nodiscard]] WindowSize new_local_size(float screen_w, float screen_h);
// The most a picker's scroll area may take of a window `window_h` high.
[[nodiscard]] float list_height(float window_h);

// One frame of each open window; `escape` is the frame's Escape key. Each
// answers the machine chosen this frame, the window then closed.
[[nodiscard]] std::optional<std::string> machine_picker_window(machines::MachinePicker& picker, float display_w,
                                                               float display_h, bool escape);
[[nodiscard]] std::optional<std::string> local_machines_window(machines::LocalMachinesWindow& window,
                                                               float display_w, float display_h, bool escape);
// `folder` holds the local machines' disks, whose names are taken.
// The dialog's first lines: what a machine made now boots.
[[nodiscard]] std::string new_local_intro(bool pins_release);
[[nodiscard]] std::optional<std::string> new_local_machine_window(machines::NewLocalMachine& dialog,
                                                                  const std::filesystem::path& folder,
                                                                  float display_w, float display_h, bool escape);

} // namespace tallowin::machine_windows
