#pragma once
// After the tile has drawn, what the user did in it goes to the Daemon: the
// typed line first, then the clicked button, then a body to save.

#include "daemon/daemon.hpp"
#include "views/daemon/transcript.hpp"

#include <filesystem>
#include <span>

namespace tallowin::views::daemon_view {

// Saving a body records "✓ saved to {path}" or "⨯ save failed: {error}" as a
// system line; "open in tab" queues a viewer tile for the window.
void hand_off(daemon::Daemon& daemon, TileOutcome& outcome, std::span<const daemon::ChatMessage> messages,
              const std::filesystem::path& snippet_folder);

} // namespace tallowin::views::daemon_view
