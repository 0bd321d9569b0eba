/*
 * Puts lines into the chat and messages into the observer's channel. A line goes to the chat log
 * first, if there is one, and then into the shared transcript under the view's mutex. Operator
 * input and reflection requests are also posted to the channel, where a full channel loses the
 * message but not the chat line. Proposed actions start in `held_action_message` and come back by
 * id to `decide_action`, while `forward_result` limits how long a chain of tool results can go on.
 */
#include "base/log.hpp"
#include "daemon/log_targets.hpp"
#include "base/text.hpp"
#include "daemon/daemon.hpp"
#include "daemon/turn/titles.hpp"
#include "plugins/util/text.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace tallowin::daemon {
namespace {


// Sends never wait, so the window thread never does: a full channel drops.
void post(ObserverChannel& events, ObserverMsg message) {
    // Only a full channel is reported; another failed result, such as that of a closed channel,
    // passes without a log line.
    if (events.try_send(std::move(message)) == base::SendResult::Full)
        base::log::warn(kDaemonLog, "daemon :: event channel full — dropped one message");
}

} // namespace

// The cast fixes the stamp's unit at nanoseconds, whatever the tick of the platform's system
// clock.
ChatMessage new_line(Speaker speaker, std::string body) {
    ChatMessage m;
    m.id = new_uuid_v4();
    m.at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    m.speaker = speaker;
    m.body = std::move(body);
    return m;
}

// Takes no lock itself, so the caller must hold the view's mutex when the transcript is shared.
void Transcript::push(ChatMessage message) {
    lines.push_back(std::move(message));
    if (lines.size() <= kTranscriptCap) return;
    const std::size_t drop = lines.size() - kTranscriptCap;
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(drop));
    // The count shrinks with the lines cut from the front, and `min` keeps the unsigned value from
    // wrapping: with 3 summarized and 5 cut it ends at 0, not at a huge number.
    summarized -= std::min(summarized, drop);
    dropped += drop;
}

void Transcript::record(SharedView& view, const std::shared_ptr<ChatLog>& log, ChatMessage message) {
    // The log comes first because the move below empties the message; it is also written outside
    // the lock.
    if (log) log->append(message);
    std::lock_guard lock(view.mutex);
    view.data.transcript.push(std::move(message));
}

// Unlike `Transcript::record`, this also notes when the Daemon last spoke and marks the chat
// unread while the view is not focused.
void Daemon::record_chat(ChatMessage message) {
    if (chat_log) chat_log->append(message);
    std::lock_guard lock(view->mutex);
    if (message.speaker == Speaker::Daemon) {
        view->data.last_daemon_at = std::chrono::steady_clock::now();
        if (!view->data.focused) view->data.unread = true;
    }
    view->data.transcript.push(std::move(message));
}

void Daemon::send_operator_line(std::string_view text) {
    const std::string_view trimmed = base::trim(text);
    if (trimmed.empty()) return;
    Transcript::record(*view, chat_log, new_line(Speaker::User, std::string(trimmed)));
    post(*events, ObserverMsg{ObserverMsg::OperatorLine{std::string(trimmed)}});
}

void Daemon::reflect_now() {
    {
        // The old time is cleared before the message goes out, and the inner scope frees the lock
        // before posting.
        std::lock_guard lock(last_reflection->mutex);
        last_reflection->value.reset();
    }
    post(*events, ObserverMsg{ObserverMsg::ReflectNow{}});
    record_chat(new_line(Speaker::System, "✦ reflecting…"));
}

// Everything needed is copied out under the lock and acted on after it, because `record_chat`
// takes the same mutex. An unknown line or action id changes nothing.
void Daemon::decide_action(std::string_view line_id, std::string_view action_id) {
    std::optional<ToolCall> call;
    std::optional<std::string> cwd;
    std::string outcome;
    {
        std::lock_guard lock(view->mutex);
        auto& lines = view->data.transcript.lines;
        const auto line = std::ranges::find(lines, line_id, &ChatMessage::id);
        if (line == lines.end()) return;
        const auto action = std::ranges::find(line->actions, action_id, &ProposedAction::id);
        if (action == line->actions.end()) return;
        line->resolved = true;
        if (action->kind == ActionKind::Dismiss) {
            outcome = "⨯ " + action->label;
        } else {
            outcome = "→ " + action->label;
            call = action->tool;
            if (action->cwd) {
                cwd = *action->cwd;
            } else {
                // Here the folder's mutex is taken while the view's is held; code that needs both
                // must keep this order or risk a deadlock.
                std::lock_guard folder(working_folder->mutex);
                cwd = working_folder->value;
            }
        }
    }
    // A call that runs writes its own "→" line, naming what it does.
    if (call && run_approved_call_) {
        run_approved_call_(*call, std::move(cwd));
        return;
    }
    record_chat(new_line(Speaker::System, std::move(outcome)));
}

// The action ids made here are what `decide_action` later looks up. The folder is fixed at the
// time of the proposal, so a later change of folder does not move the call; without one, the
// folder at the time of the click is used.
ChatMessage held_action_message(std::string body, const ToolCall& call, std::string_view card,
                                const std::optional<std::string>& working_folder) {
    const std::string label = short_label(call);
    ChatMessage line = new_line(Speaker::Daemon, std::move(body));
    line.consent = "▸ " + label + "\n" + std::string(card);
    ProposedAction run;
    run.id = new_uuid_v4();
    run.label = label;
    run.kind = ActionKind::Affirm;
    run.tool = call;
    run.cwd = working_folder;
    ProposedAction decline;
    decline.id = new_uuid_v4();
    decline.label = "Don't run";
    decline.kind = ActionKind::Dismiss;
    decline.cwd = working_folder;
    line.actions = {std::move(run), std::move(decline)};
    return line;
}

void forward_result(const WorkerHandles& handles, const TurnOrigin& origin, std::string_view label,
                    std::string output, bool ok, bool untrusted) {
    // The last depth that still goes out is `kChainCap` - 1. The origin is sent with its depth
    // unchanged; the + 1 appears only in the log line.
    if (origin.depth < kChainCap) {
        base::log::debug(kDaemonLog, "daemon effect :: forwarding `{}` (chain depth {} → {})", label, origin.depth,
                         origin.depth + 1);
        post(*handles.events,
             ObserverMsg{ToolResultMsg{std::string(label), std::move(output), ok, origin, true, untrusted}});
        return;
    }
    base::log::warn(kDaemonLog, "daemon effect :: chain depth {} hit the {} cap — not forwarding `{}`", origin.depth,
                    kChainCap, label);
    Transcript::record(*handles.view, handles.chat_log,
                       new_line(Speaker::System,
                                fmt::format("⏸ stopped after {} steps on my own — `{}` came back, but I won't act on "
                                            "it without you. Say \"go on\" to continue.",
                                            kChainCap, plugins::util::one_line(label, 120))));
    if (handles.repaint) handles.repaint();
}

} // namespace tallowin::daemon
