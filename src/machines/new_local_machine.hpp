#pragma once
// The new-local-machine dialog's state and decisions: the name typed, whether
// a machine of that name is already on this computer, the line that says
// what is wrong with it, and what a frame's create or close does. The
// machine's disk is made by its first boot; the drawing is the view's.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::machines {

struct NewLocalMachine {
    std::string name;  // as typed, untrimmed
    bool open = false;
    bool exists = false;  // a local machine has the trimmed name
    bool name_focused = false;  // the field had the keyboard last frame
};

namespace new_local_machine {

inline constexpr std::string_view kNameRule = "a name is 1–32 of a-z 0-9 -";
inline constexpr std::string_view kAlreadyHere =
    "that machine is already on this computer — \"Open local machine…\" opens it";

// Shows the dialog with an empty name.
void open(NewLocalMachine& dialog);

// The field's text changed: whether a machine in `folder` has the trimmed name.
void name_changed(NewLocalMachine& dialog, const std::filesystem::path& folder);

// The one line under the field, when the name is wrong.
[[nodiscard]] std::optional<std::string_view> message(const NewLocalMachine& dialog);

// A valid name no local machine has: "boot" and Enter make it.
[[nodiscard]] bool allowed(const NewLocalMachine& dialog);

// After drawing: close (the button or Escape) wins over create; either closes
// the dialog. The trimmed name of the machine to boot, if any.
[[nodiscard]] std::optional<std::string> finish(NewLocalMachine& dialog, bool create, bool close);

} // namespace new_local_machine
} // namespace tallowin::machines
