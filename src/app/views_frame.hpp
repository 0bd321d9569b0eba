#pragma once
// What the keyboard views' frame steps share. The steps themselves (file
// drops, the command palette and its keyboard reference, the tile switcher,
// the quit dialog; views_frame.cpp) are App's: each reads what the user did
// while it draws and changes the tab list only after drawing.

#include "base/error.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tallowin::app {

class App;
class Frame;
struct InputFrame;

// Takes this frame's Enter and Escape presses out of the input: they ended or
// chose something, and whatever takes the keyboard next in the same frame (a
// tile, a rename field) must not see them.
void take_enter_and_escape(InputFrame& input);

} // namespace tallowin::app
