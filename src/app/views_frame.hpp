#pragma once
// The frame steps of the keyboard views and the viewer's openings: file
// drops, the command palette (and its keyboard reference), the tile switcher
// and the quit dialog. Each reads what the user did while it draws and
// changes the tab list only after drawing.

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

// Step 5: the files dropped this frame, in order.
void file_drops_step(App& app, Frame& frame);
// Step 6: the palette's list or its keyboard reference, while open.
void palette_step(App& app, Frame& frame);
// Step 7: the switcher, while open.
void switcher_step(App& app, Frame& frame);
// Among the modal windows: the settings window and what its buttons ask for.
void settings_step(App& app, Frame& frame);
// Among the modal windows: the quit dialog, while it shows.
void quit_dialog_step(App& app, Frame& frame);

// Reads a picture or Markdown file and adds a viewer tab for it, with the
// file's folder as its working folder, made active. The error is the loader's
// "read <path>: <reason>".
base::Result<void> open_viewer_tab(App& app, const std::filesystem::path& path);

} // namespace tallowin::app
