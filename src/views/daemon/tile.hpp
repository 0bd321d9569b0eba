#pragma once
// The Daemon tile: one frame of the face, the panel, the conversation and the
// composer, drawn from a copy of the Daemon's state taken under its lock.
// What the user typed or clicked goes to the Daemon after drawing.

#include "tab/payloads.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

namespace tallowin::views::daemon_view {

struct TileFrame {
    // When the tile wants the next frame (a face animation, the flash, an
    // idle line); none: only on other events.
    std::optional<std::chrono::milliseconds> repaint;
};

// Where "save .md" writes, asked only when a body is saved.
using SnippetFolder = std::function<std::filesystem::path()>;

// Draws the tile into the space left in the current window.
TileFrame daemon_view_ui(tab::DaemonView& view, const SnippetFolder& snippet_folder);

} // namespace tallowin::views::daemon_view
