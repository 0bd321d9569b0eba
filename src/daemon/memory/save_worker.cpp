/*
 * Turns one approved memory into a kept record or a skip message. save_memory_worker copies the
 * terminal text, takes a verdict from the gate or a fixed one when there is no gate, and hands it
 * with the memory to decide_memory_save. The outcome's text then goes to the transcript and, as a
 * tool result, to the event channel, where those handles are set.
 */
#include "daemon/memory/save_worker.hpp"

#include "daemon/brain/chat_line.hpp"
#include "daemon/turn/gates.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::daemon {

MemorySaveOutcome decide_memory_save(Knowledge& knowledge, std::string_view kind_text_in, std::string body,
                                     std::vector<std::string> tags, const gate::MemoryVerdict& verdict, float floor) {
    const MemoryKind kind = parse_memory_kind(kind_text_in);
    const std::string_view kind_name = kind_text(kind);
    if (!verdict.keep)
        return {fmt::format("⨯ skipped {} memory · gate said no · {}", kind_name, verdict.reason), false};
    // A salience equal to the floor passes: with a floor of 0.35, 0.35 is saved and 0.34 is
    // skipped.
    if (floor > verdict.salience)
        return {fmt::format("⨯ skipped {} memory · salience {:.2f} < floor {:.2f} · {}", kind_name, verdict.salience,
                            floor, verdict.reason),
                false};
    MemoryRecord record = MemoryRecord::fresh(kind_text_in, std::move(tags), std::move(body), verdict.salience);
    record.salience_reason = verdict.reason;
    // In use from the next prompt on whether or not it reached the store: a save all the same.
    const auto kept = knowledge.remember(std::move(record));
    // An error from remember does not turn the outcome into a failure; it only adds a note to the
    // text.
    return {fmt::format("✓ saved {} memory · salience {:.2f} · {}{}", kind_name, verdict.salience, verdict.reason,
                        kept ? std::string() : kept_until_close_note(kept.error())),
            true};
}

void save_memory_worker(MemorySaveJob job) {
    std::string terminal;
    if (job.terminal_context) {
        std::lock_guard lock(job.terminal_context->mutex);
        terminal = job.terminal_context->value;
    }
    // Runs after the lock is released, so nobody waits for the gate to get at the terminal text.
    // It must come before the next call, which moves body and tags out of the job. The verdict
    // used without a gate has salience 0.5, which clears the default floor of 0.35.
    const gate::MemoryVerdict verdict =
        job.gate ? gate::memory_verdict(*job.gate, job.kind_text, job.body, job.tags, terminal)
                 : gate::MemoryVerdict{"(gate disabled)", 0.5f, true};
    const MemorySaveOutcome outcome = decide_memory_save(*job.knowledge, job.kind_text, std::move(job.body),
                                                         std::move(job.tags), verdict, job.salience_floor);
    if (job.handles.view) Transcript::record(*job.handles.view, job.handles.chat_log, new_line(Speaker::Tool, outcome.text));
    if (job.handles.events)
        (void)job.handles.events->try_send(ObserverMsg{ToolResultMsg{job.title, outcome.text, outcome.saved, {}, false, false}});
    if (job.handles.repaint) job.handles.repaint();
}

} // namespace tallowin::daemon
