#pragma once
// Whether a display server could answer the window system, asked before any
// library tries one and writes its own complaint.

#include <string>

namespace tallowin::platform {

// False only when no display can answer: no Wayland socket takes a connection
// and DISPLAY is unset or names a local X server whose socket refuses one. A
// display on another host, or a form this does not know, counts as answering
// (the window system then says for itself whether it does).
[[nodiscard]] bool display_may_answer();

// The sentence for a start with no display.
inline const std::string kNoDisplaySentence =
    "the window system could not be started: no display answered (is DISPLAY or WAYLAND_DISPLAY set to a "
    "running one?)";

} // namespace tallowin::platform
