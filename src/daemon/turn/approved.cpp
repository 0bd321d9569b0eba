/*
 * Carries out a call after the operator's click, choosing by its type between work done at once on
 * the window thread and a named worker thread. Tab requests are queued under their own mutex for
 * the window to pick up, while shell, terminal, memory and other tools run on workers that own
 * copies of what they need. Each path first writes an arrow line to the transcript, so the result
 * line follows it. Results return as follow-up messages: workers use the plain send, the window
 * thread a non-waiting one that drops on a full channel.
 */
#include "daemon/turn/approved.hpp"
#include "daemon/log_targets.hpp"

#include "daemon/memory/save_worker.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "daemon/brain/context.hpp"
#include "daemon/text.hpp"
#include "daemon/tile/rows.hpp"
#include "daemon/tools/command.hpp"
#include "daemon/tools/toolbelt.hpp"
#include "daemon/turn/gates.hpp"
#include "daemon/turn/read_batch.hpp"
#include "daemon/turn/titles.hpp"

#include <fmt/format.h>

#include <cctype>

namespace tallowin::daemon {
namespace {

constexpr std::uint8_t kWatching = 2;

// A fresh chain: the operator's click is where it starts.
ObserverMsg follow_up(std::string label, std::string output, bool ok, bool untrusted = false, bool web_page = false) {
    return ObserverMsg{ToolResultMsg{std::move(label), std::move(output), ok, TurnOrigin{}, false, untrusted, web_page}};
}

// From the window thread: never waits on a full channel.
void post(const EffectHandles& handles, ObserverMsg message) {
    // Only a full channel is logged; a missing channel or another send result passes silently.
    if (handles.events && handles.events->try_send(std::move(message)) == base::SendResult::Full)
        base::log::warn(kDaemonLog, "daemon :: event channel full — dropped one message");
}

void arrow_line(const EffectHandles& handles, std::string_view call_title) {
    Transcript::record(*handles.view, handles.chat_log, new_line(Speaker::System, "→ " + std::string(call_title)));
}

void set_watching(const EffectHandles& handles) {
    // The lock covers just this one write, and callers go on to lock the same view again in
    // `show_activity`, so it must be released on return.
    std::lock_guard lock(handles.view->mutex);
    handles.view->data.status = kWatching;
}

std::string command_status(const std::optional<std::string>& purpose, std::string_view verb, std::string_view command) {
    // A stated purpose replaces the command text. Without one, verb "running" and command "make
    // test" read as "running `make test`", cut to the first line and 80 characters.
    if (purpose) return *purpose;
    return fmt::format("{} `{}`", verb, first_line_cut(command, 80));
}

void remember(EffectHandles handles, SaveMemory call, std::string call_title) {
    // Without a memory store the save fails visibly: the operator gets a transcript line and the
    // brain gets the same text as a failed result. The text is moved only in the second step.
    if (!handles.memory) {
        std::string text = fmt::format("✗ save {} memory: no memory store in this run",
                                       kind_text(parse_memory_kind(call.memory_kind)));
        Transcript::record(*handles.view, handles.chat_log, new_line(Speaker::Tool, text));
        if (handles.events) (void)handles.events->send(follow_up(std::move(call_title), std::move(text), false));
        return;
    }
    save_memory_worker(MemorySaveJob{handles.workers(), std::move(call.memory_kind), std::move(call.body),
                                     std::move(call.tags), std::move(call_title), handles.terminal_context, handles.gate,
                                     handles.memory, handles.memory_salience_floor});
}

void run_shell_call(EffectHandles handles, Shell call, std::optional<std::string> folder, std::string call_title) {
    // The destructive gate pointer is null when the handles carry no gate. The request is marked
    // as the operator's, since it comes from a click.
    const GateUse use{handles.gate ? handles.gate->destructive.get() : nullptr, Requester::Operator};
    const ToolOutcome outcome = run_shell(call.command, folder, call.purpose, use);
    Transcript::record(*handles.view, handles.chat_log,
                       new_line(Speaker::Tool, command_head(call_title, outcome) + "\n\n" + outcome.text));
    // Comes after the transcript line because it moves the title, which that line still needs.
    if (handles.events) (void)handles.events->send(follow_up(std::move(call_title), outcome.text, outcome.ok));
}

void run_terminal_call(EffectHandles handles, CommandRequest request, std::string call_title) {
    const GateUse use{handles.gate ? handles.gate->destructive.get() : nullptr, Requester::Operator};
    const ToolOutcome outcome = run_command(request, use);
    Transcript::record(*handles.view, handles.chat_log,
                       new_line(Speaker::Tool, command_head(call_title, outcome) + "\n\n" + outcome.text));
    if (handles.events) (void)handles.events->send(follow_up(std::move(call_title), outcome.text, outcome.ok));
}

void run_approved_tool(EffectHandles handles, ToolCall call, std::optional<std::string> folder) {
    // `folder` is moved into the context here and must not be read afterwards.
    const ToolContext context = handles.tool_context(Requester::Operator, std::move(folder));
    const ToolOutcome outcome = Toolbelt::execute(call, context);
    const std::string call_title = title(call);
    // A web page is outside text as much as a plug-in's answer is.
    const bool web_page = call.as<BrowseWeb>() != nullptr;
    // Both flags go on the transcript line and on the follow-up, so the chat and the brain treat
    // the same output alike.
    const bool untrusted = call.as<Plugin>() != nullptr || web_page;
    ChatMessage line = new_line(Speaker::Tool, call_title + "\n\n" + outcome.text);
    line.untrusted = untrusted;
    line.web_page = web_page;
    Transcript::record(*handles.view, handles.chat_log, std::move(line));
    // These two calls can change the persona, so the view is given its current revision. The
    // number is read under the persona lock and written under the view lock, one after the other;
    // holding both would create a lock order that other code has to respect.
    if (call.as<AdjustTraits>() || call.as<UpdateUserModel>()) {
        std::uint64_t revision = 0;
        {
            std::lock_guard lock(handles.persona->mutex);
            revision = handles.persona->snapshot.revision;
        }
        std::lock_guard lock(handles.view->mutex);
        handles.view->data.persona_revision = revision;
    }
    if (call.as<ReflectNow>()) {
        {
            std::lock_guard lock(handles.last_reflection->mutex);
            // The last reflection is cleared before the event goes out, so whoever handles the
            // event does not meet the old value.
            handles.last_reflection->value.reset();
        }
        if (handles.events) (void)handles.events->send(ObserverMsg{ObserverMsg::ReflectNow{}});
        Transcript::record(*handles.view, handles.chat_log, new_line(Speaker::System, "✦ reflecting…"));
        // No ordinary follow-up is sent for this call; the reflection event takes its place.
        return;
    }
    std::string output = outcome.text;
    // Only the copy for the brain is clipped, and only for plug-in answers; the transcript line
    // above keeps the full text.
    if (call.as<Plugin>() && tile::char_count(output) > kReadShare) output = clip_text(output, kReadShare);
    if (handles.events)
        (void)handles.events->send(follow_up(call_title, std::move(output), outcome.ok, untrusted, web_page));
}

} // namespace

void show_activity(SharedView& view, std::string_view word, std::optional<std::string_view> detail) {
    const std::string_view trimmed = base::trim(word);
    // A blank word also leaves the detail untouched, even when one was passed.
    if (trimmed.empty()) return;
    std::lock_guard lock(view.mutex);
    if (view.data.activity != trimmed) view.data.activity = std::string(trimmed);
    // An empty detail clears the old one, whereas no detail at all keeps it.
    if (detail) view.data.activity_detail = std::string(base::trim(*detail));
}

std::string open_tab_status(const OpenTab& call) {
    if (call.purpose) return *call.purpose;
    return call.path ? "opening " + *call.path : std::string("sharing a tab");
}

void Daemon::show_activity(std::string_view word, std::optional<std::string_view> detail) {
    daemon::show_activity(*view, word, detail);
}

void run_approved_call(const EffectHandles& handles, ToolCall call, std::optional<std::string> folder) {
    // Taken before the visit, as every branch shows this title and the workers receive a copy of
    // it.
    const std::string call_title = title(call);
    std::visit(
        [&](auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, SaveMemory>) {
                // Written before the worker starts, so its result cannot appear above the arrow.
                // The worker's closure copies the handles, because the reference parameter may be
                // gone by the time the thread runs.
                arrow_line(handles, call_title);
                set_watching(handles);
                show_activity(*handles.view, "watching");
                (void)handles.spawn("daemon-mem-gate",
                                    [handles, c, call_title] { remember(handles, c, call_title); });
            } else if constexpr (std::is_same_v<T, Shell>) {
                arrow_line(handles, call_title);
                set_watching(handles);
                show_activity(*handles.view, "working", command_status(c.purpose, "running", c.command));
                (void)handles.spawn("daemon-shell", [handles, c, folder, call_title] {
                    run_shell_call(handles, c, folder, call_title);
                });
            } else if constexpr (std::is_same_v<T, Terminal>) {
                // The request is built here from the call and the folder, so the worker needs
                // neither.
                CommandRequest request = terminal_request(c, folder);
                arrow_line(handles, call_title);
                set_watching(handles);
                show_activity(*handles.view, "working", command_status(c.purpose, "running", c.command));
                (void)handles.spawn("daemon-terminal", [handles, request, call_title] {
                    run_terminal_call(handles, request, call_title);
                });
            } else if constexpr (std::is_same_v<T, RunInTab>) {
                arrow_line(handles, call_title);
                show_activity(*handles.view, "proposing", command_status(c.purpose, "queueing", c.command));
                // The window says how it went once it has typed, or found no terminal.
                std::lock_guard lock(handles.tab_requests->mutex);
                // `show_activity` has already released the view's mutex at this point, so the two
                // locks are not nested.
                handles.tab_requests->value.emplace_back(DaemonRequest::TypeIntoTerminal{c.command, c.purpose, call_title});
            } else if constexpr (std::is_same_v<T, SetActivity>) {
                arrow_line(handles, call_title);
                if (c.flavor)
                    show_activity(*handles.view, c.activity, *c.flavor);
                else
                    show_activity(*handles.view, c.activity);
                // Nothing is left to wait for, so success is reported straight from the window
                // thread.
                post(handles, follow_up(call_title, "now showing as: " + c.activity, true));
            } else if constexpr (std::is_same_v<T, OpenTab>) {
                arrow_line(handles, call_title);
                show_activity(*handles.view, "proposing", open_tab_status(c));
                {
                    // The inner block releases the queue before the follow-up is posted.
                    std::lock_guard lock(handles.tab_requests->mutex);
                    // The fields are copied and not moved, since the message below still reads the
                    // path and the contents.
                    handles.tab_requests->value.emplace_back(DaemonRequest::OpenTab{c.path, c.contents, c.title, c.focus});
                }
                std::string output =
                    c.path ? fmt::format("queued tab over `{}` (focus={})", *c.path, c.focus)
                           : fmt::format("queued in-memory tab ({} chars, focus={})", c.contents ? c.contents->size() : 0,
                                         c.focus);
                post(handles, follow_up(call_title, std::move(output), true));
            } else {
                arrow_line(handles, call_title);
                (void)handles.spawn("daemon-tool", [handles, call, folder]() mutable {
                    // The closure is mutable so that its own copies can be moved on into the tool
                    // run.
                    run_approved_tool(std::move(handles), std::move(call), std::move(folder));
                });
            }
        },
        call.call);
}

void report_typed(const WorkerHandles& handles, std::string_view label, std::string_view command,
                  const std::optional<std::string>& tile) {
    // With no tile the operator gets a transcript line and a repaint, and no follow-up is sent to
    // the brain. With a tile it is the other way round: a follow-up and no line from here.
    if (!tile) {
        Transcript::record(*handles.view, handles.chat_log,
                           new_line(Speaker::Tool, std::string(label) +
                                                       "\n\nnot typed: there is no terminal tile to type into — "
                                                       "click into one and ask again"));
        if (handles.repaint) handles.repaint();
        return;
    }
    const std::string text = fmt::format("typed into the tile \"{}\" for review: `{}`", *tile, first_line_cut(command, 200));
    if (handles.events &&
        handles.events->try_send(follow_up(std::string(label), text, true)) == base::SendResult::Full)
        base::log::warn(kDaemonLog, "daemon :: event channel full — dropped one message");
}

} // namespace tallowin::daemon
