// The per-frame work that moves a terminal session's output into its grid.

#include "tab/tab.hpp"

#include "base/log.hpp"
#include "pty/output_scan.hpp"
#include "tab/titles.hpp"

#include <string>
#include <vector>

namespace tallowin::tab {
namespace {

using pty::Feed;

std::string_view text_of(const pty::Chunk& chunk) {
    return {reinterpret_cast<const char*>(chunk.data()), chunk.size()};
}

} // namespace

void Tab::replay_earlier_output() {
    pty::Pty* p = terminal();
    if (!p || !p->earlier_output) return;
    const std::string earlier = std::move(*p->earlier_output);
    p->earlier_output.reset();
    // The shell's own output is parsed only once the feed opens, after this.
    const auto lock = p->lock();
    p->term->feed(earlier);
    // What the old output asks of the terminal was answered in its own run.
    (void)p->term->take_events();
    p->term_events.clear();
    base::log::info("tallowin::tab", "tab {} :: put back {} bytes of earlier output", id, earlier.size());
}

void Tab::pump_output(bool drawn) {
    pty::Pty* p = terminal();
    if (!p) return;
    const auto now = Clock::now();

    if (p->replay_command && now >= p->replay_due) {
        const std::string command = std::move(*p->replay_command);
        p->replay_command.reset();
        base::log::info("tallowin::tab", "tab {} :: replaying last command ({} bytes)", id, command.size());
        // Ctrl+U clears what is typed; without Enter a restored command
        // waits for the user, with it a command the user asked for runs.
        // Controls inside the text could run or change it: never typed.
        const std::string shown = without_controls(command);
        std::string typed = "\x15";
        typed += shown;
        if (p->replay_runs) typed += '\r';
        p->write(typed);
        if (p->replay_runs) p->untouched_since_restore = false;
        else p->offered_command = shown;
    }
    p->flush_input();

    // Taken before the reports: the parser sets it after parsing its last block.
    const bool closed = p->closed_notice();
    const auto lock = p->lock();
    // Before the feed opens, so a sink attached with the tab misses no block.
    p->feed->want_outputs(p->event_sink != nullptr);
    p->feed->open();
    p->feed->set_drawn(drawn);
    std::string filtered;
    std::vector<ConsoleView::Event> frames;
    while (auto chunk = p->try_output()) {
        std::string_view bytes = text_of(*chunk);
        if (p->console_view) {
            filtered.clear();
            frames.clear();
            p->console_view->filter(bytes, filtered, frames);
            for (auto& frame : frames)
                p->console_view->apply(std::move(frame));
            bytes = filtered;
        }
        (void)p->feed->take(bytes);
    }
    Feed::Taken taken = p->feed->take_reports();
    if (taken.output) last_activity = now;
    // Output held back since is taken then, even if none follows.
    if (taken.output && !drawn && p->repaint.after) p->repaint.after(pty::kUndrawnFrameGap);
    if (taken.folder) cwd = std::move(taken.folder);
    if (p->event_sink)
        for (auto& output : taken.outputs) emit_event(p->event_sink, TabEvent{std::move(output)});
    // A synchronized update that never ends is applied when its time is up.
    if (auto deadline = p->term->sync_deadline()) {
        if (Clock::now() >= *deadline)
            p->term->flush_sync();
        else if (p->repaint.after)
            p->repaint.after(std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()));
    }

    if (closed && !exited) {
        base::log::info("tallowin::tab", "tab {} backend exited (shell ended / console closed)", id);
        exited = true;
    }

    p->collect_term_events();
    while (!p->term_events.empty()) {
        pty::TermEvent event = std::move(p->term_events.front());
        p->term_events.pop_front();
        if (auto* reply = std::get_if<vt::Reply>(&event))
            p->write(reply->bytes);
        else if (std::holds_alternative<vt::Bell>(event))
            bell_at = Clock::now();
        else if (auto* t = std::get_if<vt::Title>(&event))
            title = title_from_program(t->text);
    }
}

void Tab::pump() {
    replay_earlier_output();
    pump_output(false);
    // The per-frame state of the other kinds' views is theirs to reset.
    active_this_frame = false;
    if (pty::Pty* p = terminal(); p && p->console()) p->console()->set_active(false);
}

} // namespace tallowin::tab
