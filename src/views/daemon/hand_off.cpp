/*
 * Passes one frame's user input from the tile's outcome to the Daemon. Requests are taken out of
 * the outcome as they are handled, so calling again with the same outcome does not repeat them.
 */
#include "views/daemon/hand_off.hpp"

#include "daemon/tile/rows.hpp"

#include <algorithm>
#include <chrono>

namespace tallowin::views::daemon_view {
namespace {

// Success and failure both end as a chat line, so the user sees the result in the transcript. One
// clock reading serves for both the snippet's stamp and the line's time.
void save_body(daemon::Daemon& daemon, const daemon::ChatMessage& message, const std::filesystem::path& folder) {
    const auto now = std::chrono::system_clock::now();
    auto saved = daemon::tile::save_snippet(folder, daemon::tile::snippet_stamp(now), message.body);
    daemon::ChatMessage line;
    line.id = daemon::new_uuid_v4();
    line.at = now;
    line.speaker = daemon::Speaker::System;
    line.body = saved ? "✓ saved to " + saved->string() : "⨯ save failed: " + saved.error().message;
    daemon.record_chat(std::move(line));
}

// A viewer tile of the body, opened by the window without taking the focus.
void open_in_tab(daemon::Daemon& daemon, const daemon::ChatMessage& message) {
    daemon::DaemonRequest::OpenTab request{
        .path = std::nullopt,
        .contents = message.body,
        .title = daemon::tile::tab_title(message.speaker, daemon.display_name(), message.body),
        .focus = false};
    // The request is built before the lock is taken, so the mutex is held just for the push.
    std::lock_guard lock(daemon.tab_requests->mutex);
    daemon.tab_requests->value.push_back({std::move(request)});
}

} // namespace

void hand_off(daemon::Daemon& daemon, TileOutcome& outcome, std::span<const daemon::ChatMessage> messages,
              const std::filesystem::path& snippet_folder) {
    // The exchange empties the field before the Daemon is called.
    if (auto line = std::exchange(outcome.submitted_line, std::nullopt)) daemon.send_operator_line(*line);
    if (auto action = std::exchange(outcome.clicked_action, std::nullopt))
        daemon.decide_action(action->first, action->second);
    if (const auto command = std::exchange(outcome.body_command, std::nullopt)) {
        // The command carries a message id, not the text. If that id is no longer among the
        // messages, the command is dropped.
        const auto it = std::ranges::find(messages, command->message_id, &daemon::ChatMessage::id);
        if (it == messages.end()) return;
        if (command->kind == BodyCommand::Kind::Save) save_body(daemon, *it, snippet_folder);
        else open_in_tab(daemon, *it);
    }
}

} // namespace tallowin::views::daemon_view
