/*
 * Joins a terminal grid and its parser to what supplies the output, a local shell or a machine's
 * console, and steers input and resizes to whichever `backend` holds. A local shell's output
 * reaches the feed through callbacks handed over at spawn, while a console's is polled with
 * `try_output`. A local session may exist before its shell does: input is then held and size
 * changes go nowhere, until `take_shell` moves in a shell that `start_shell` made. Input a shell
 * is slow to take is retried from `flush_input`, driven by delayed frame requests.
 */
#include "pty/pty.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/helpers.hpp"
#include "platform/text.hpp"
#include "term_colors.hpp"

#include <filesystem>

#include <fmt/format.h>

namespace tallowin::pty {
namespace {

std::shared_ptr<Feed> new_feed(const Repaint& gui, std::size_t history_lines) {
    return std::make_shared<Feed>(
        std::make_shared<vt::Terminal>(vt::Config{.cols = kStartCols, .rows = kStartRows, .history = history_lines}),
        gui.now, gui.after, gui.typed);
}

} // namespace

// `feed_stop` owns no memory: it holds the raw pointer only so that its deleter calls `stop()`. It
// therefore relies on `feed` being declared before it, which makes `feed` both ready first here
// and destroyed later.
Pty::Pty(Repaint gui, std::shared_ptr<Feed> feed_, PtyBackend backend_)
    : feed(std::move(feed_)), feed_stop(feed.get()), backend(std::move(backend_)), colors(app::current_term_colors()),
      repaint(std::move(gui)) {
    term = feed->terminal();
}

base::Result<Pty> Pty::start_shell(Repaint gui, const std::optional<std::string>& folder,
                                   const std::optional<std::string>& replay_command,
                                   const platform::ShellCommand& shell, std::size_t history_lines) {
    // A folder that is gone is no error: the shell starts at home (at the
    // root when home is gone too) and the tab shows the given folder until the
    // shell reports its own.
    std::optional<std::filesystem::path> start;
    // The error-code overload keeps `is_directory` from throwing, so a folder that cannot be
    // examined counts as missing. With no home set either, `start` stays empty and the spawn call
    // gets no folder.
    std::error_code ec;
    if (folder && std::filesystem::is_directory(*folder, ec)) start = std::filesystem::path(*folder);
    const auto home = platform::home_env();
    if (!start && home) start = std::filesystem::is_directory(*home, ec) ? *home : std::filesystem::path("/");

    // The callbacks below capture this shared pointer by value, so the feed stays alive for as
    // long as the session keeps them, even if the tab has let go of it.
    auto feed = new_feed(gui, history_lines);
    // The scan runs on the reader thread, so the parsing thread only parses.
    auto session = TALLOWIN_TRY(LocalSession::spawn(
        shell, start, {kStartRows, kStartCols}, gui.now,
        [feed](std::string_view bytes, OutputScan scan) { return feed->take(bytes, std::move(scan)); },
        [feed](std::string_view bytes) { return feed->scan(bytes); }, [feed] { feed->stop(); }));
    // The writer has to be fetched before the next statement moves `session` into the backend.
    // `gui` is copied there rather than moved, because its `after` is still needed below.
    feed->answer_with(session->writer());
    Pty pty(gui, std::move(feed), LocalBackend{std::move(session), shell.is_powershell});
    if (replay_command && !base::trim(*replay_command).empty()) {
        pty.replay_command = *replay_command;
        pty.replay_due = std::chrono::steady_clock::now() + kReplayDelay;
        // Nothing else may ask for a frame once the prompt is drawn.
        if (gui.after) gui.after(kReplayDelay);
    }

    return pty;
}

Pty Pty::awaiting_shell(Repaint gui, std::size_t history_lines) {
    // Built in its own statement because the next one moves `gui` away.
    auto feed = new_feed(gui, history_lines);
    return Pty(std::move(gui), std::move(feed), LocalBackend{});
}

// Does nothing unless this session is a local one still without a shell and `started` brings one.
// On that early return `started` is left untouched, and its shell stays with the caller.
void Pty::take_shell(Pty&& started, std::uint16_t rows, std::uint16_t cols) {
    auto* local = std::get_if<LocalBackend>(&backend);
    auto* given = std::get_if<LocalBackend>(&started.backend);
    if (!local || local->session || !given || !given->session) return;
    // Taken out first, since assigning the whole backend below overwrites `held_input`.
    std::string held = std::move(local->held_input);
    // The started shell's parser feeds its own feed, not yet open: point that
    // feed at this tab's grid, which may already hold earlier output, and keep it.
    started.feed->use_terminal(term);
    // The stopper first: it still points at the feed being dropped.
    feed_stop = std::move(started.feed_stop);
    feed = std::move(started.feed);
    *local = std::move(*given);
    // The shell was spawned at 30 rows by 100 columns, so a tab showing 50 by 160 passes that size
    // here. It goes ahead of the held input, so the new size is requested before any held command
    // is sent.
    local->session->resize({rows, cols});
    if (!held.empty()) write(held);
}

bool Pty::shell_pending() const {
    const auto* local = std::get_if<LocalBackend>(&backend);
    return local && !local->session;
}

Pty Pty::attach_console(Repaint gui, std::unique_ptr<ConsoleLink> link) {
    auto feed = new_feed(gui, kHistoryLines);
    Pty pty(std::move(gui), std::move(feed), ConsoleBackend{std::move(link)});
    pty.console_view.emplace();
    return pty;
}

// While the shell is pending the bytes are only queued, in typing order; `take_shell` sends them
// through this same method once the session is set.
void Pty::write(std::string_view bytes) {
    if (auto* local = std::get_if<LocalBackend>(&backend)) {
        if (!local->session) {
            local->held_input.append(bytes);
            return;
        }
        local->session->write(bytes);
        // Some input was not taken yet, so a frame is asked for in 50 ms to give the window
        // another chance to call `flush_input`.
        if (local->session->pending_input() > 0 && repaint.after) repaint.after(std::chrono::milliseconds(50));
    } else {
        std::get<ConsoleBackend>(backend).link->write(bytes);
    }
}

// False means nothing waits any more, whether nothing did or this call wrote the last of it. A new
// frame is requested only while bytes remain, so the retries end by themselves.
bool Pty::flush_input() {
    auto* local = std::get_if<LocalBackend>(&backend);
    if (!local || !local->session || local->session->pending_input() == 0) return false;
    local->session->flush_input();
    if (local->session->pending_input() == 0) return false;
    if (repaint.after) repaint.after(std::chrono::milliseconds(50));
    return true;
}

// With no shell yet the size is not stored; `take_shell` is given the current one instead.
void Pty::resize(std::uint16_t rows, std::uint16_t cols) {
    if (auto* local = std::get_if<LocalBackend>(&backend)) {
        if (local->session) local->session->resize({rows, cols});
    } else
        std::get<ConsoleBackend>(backend).link->resize(rows, cols);
}

std::optional<Chunk> Pty::try_output() {
    if (auto* local = std::get_if<LocalBackend>(&backend))
        return local->session ? local->session->try_output() : std::nullopt;
    return std::get<ConsoleBackend>(backend).link->try_output();
}

// A shell that is still pending does not count as closed.
bool Pty::closed_notice() const {
    if (const auto* local = std::get_if<LocalBackend>(&backend))
        return local->session && local->session->closed_notice();
    return std::get<ConsoleBackend>(backend).link->closed_notice();
}

std::optional<std::uint32_t> Pty::pid() const {
    if (const auto* local = std::get_if<LocalBackend>(&backend))
        return local->session ? local->session->pid() : std::nullopt;
    return std::nullopt;
}

// Stays false while the shell is pending; the flag arrives with the backend that `take_shell`
// moves in.
bool Pty::is_powershell() const {
    const auto* local = std::get_if<LocalBackend>(&backend);
    return local && local->is_powershell;
}

ConsoleLink* Pty::console() {
    auto* c = std::get_if<ConsoleBackend>(&backend);
    return c ? c->link.get() : nullptr;
}

const ConsoleLink* Pty::console() const {
    const auto* c = std::get_if<ConsoleBackend>(&backend);
    return c ? c->link.get() : nullptr;
}

// Consoles and pending shells count as showing input, since there is no local echo setting to ask
// about.
bool Pty::input_shown() const {
    const auto* local = std::get_if<LocalBackend>(&backend);
    return !local || !local->session || local->session->echo_on();
}

void Pty::collect_term_events() { feed->take_events(term_events); }

} // namespace tallowin::pty
