#pragma once
// The Daemon tile's conversation: one header, body, tools row, explanation
// box and button row per message, and the composer under them. Drawn from a
// copy of the transcript; what the user asked for comes back in the outcome
// and the tile hands it to the Daemon after drawing.

#include "daemon/brain/chat_line.hpp"
#include "tab/payloads.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tallowin::views::daemon_view {

// What the tile keeps between frames, in memory only.
using TileState = tab::DaemonView;

struct BodyCommand {
    enum class Kind { OpenTab, Save } kind;
    std::string message_id;
};

struct TileOutcome {
    std::optional<std::string> submitted_line;
    std::optional<std::pair<std::string, std::string>> clicked_action; // message id, action id
    std::optional<BodyCommand> body_command;
};

// The messages, oldest first, in a scrolling child that fills the space left
// but `bottom_reserve` points (room for the composer under it).
void transcript(std::span<const daemon::ChatMessage> messages, std::string_view display_name, TileState& state,
                TileOutcome& outcome, float bottom_reserve = 0);

// The "_>" mark and the chat editor; Enter submits a non-blank line.
void composer(std::string_view display_name, TileState& state, TileOutcome& outcome);

} // namespace tallowin::views::daemon_view
