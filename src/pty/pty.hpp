#pragma once
// A terminal tab's session: the emulator core's grid and parser, and what feeds
// them: a shell on a local pseudo-terminal or a machine's console. Both are
// read, written and resized through the same operations. Window thread only,
// except the grid, which a local shell's parsing thread parses into: hold
// `lock()` while reading or changing it.

#include "base/error.hpp"
#include "pty/console_link.hpp"
#include "pty/console_view.hpp"
#include "pty/events.hpp"
#include "pty/feed.hpp"
#include "pty/line_scanner.hpp"
#include "pty/local_session.hpp"
#include "pty/types.hpp"
#include "term_colors.hpp"
#include "vt/terminal.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tallowin::tab {
class Tab;
}

namespace tallowin::pty {

// Grid of a new session, and its history.
inline constexpr std::uint16_t kStartCols = 100;
inline constexpr std::uint16_t kStartRows = 30;
// Lines of history when the caller names no number (the `scrollback_lines` setting).
inline constexpr std::size_t kHistoryLines = 10'000;
// A restored last command is typed this long after the shell starts.
inline constexpr std::chrono::milliseconds kReplayDelay{400};

// A shell on a local pseudo-terminal; no session while the shell is still
// being started elsewhere.
struct LocalBackend {
    std::unique_ptr<LocalSession> session;
    bool is_powershell = false;
    // What was typed before the shell was up, sent once it is.
    std::string held_input;
};
// A machine's console.
struct ConsoleBackend {
    std::unique_ptr<ConsoleLink> link;
};
using PtyBackend = std::variant<LocalBackend, ConsoleBackend>;

struct Pty {
    // Grid, parser, modes and selection.
    std::shared_ptr<vt::Terminal> term;
    // Parses output into `term`; shared with a local shell's parsing thread.
    std::shared_ptr<Feed> feed;
    // Stops `feed` when this session lets go of it, waking a parser that waits
    // for it to open.
    struct StopFeed {
        void operator()(Feed* f) const { f->stop(); }
    };
    std::unique_ptr<Feed, StopFeed> feed_stop;
    // Replies, titles and bells the parsing kept, drained by the output pump.
    std::deque<TermEvent> term_events;
    // Framebuffer filter and picture; console sessions only.
    std::optional<tab::ConsoleView> console_view;
    PtyBackend backend;
    // The line being typed, for last-command capture.
    tab::LineScanner line;
    // A command line typed into the new shell once, when due.
    std::optional<std::string> replay_command;
    std::chrono::steady_clock::time_point replay_due{};
    // The replay command is run (typed with Enter), as for a dropped file's
    // editor; a restored last command waits for the user instead.
    bool replay_runs = false;
    // Output of an earlier run of this tab, put back into the grid once.
    std::optional<std::string> earlier_output;
    // The restored last command as it stands typed at the prompt, not sent:
    // the first character the user types replaces it rather than joining it.
    std::optional<std::string> offered_command;
    // Restored with its earlier output and not typed into since: its saved
    // output stays as it was (no second marker, no offered command as output).
    bool untouched_since_restore = false;
    // The 20 terminal colours, copied from the theme when the tab was made.
    app::TermColors colors;
    // The application's tab-event channel, installed after the tab is made.
    tab::EventSink event_sink;
    Repaint repaint;

    // A session around a new shell (`shell`) on a 100 × 30 pseudo-terminal,
    // started in `folder` when it is an existing folder, else in the home
    // folder. A `replay_command` that is not blank is typed (without Enter)
    // 400 ms after the start.
    [[nodiscard]] static base::Result<Pty> start_shell(Repaint gui, const std::optional<std::string>& folder,
                                                       const std::optional<std::string>& replay_command,
                                                       const platform::ShellCommand& shell,
                                                       std::size_t history_lines = kHistoryLines);
    // A session whose shell is started elsewhere (off the window thread) and
    // handed over with `take_shell`; until then it reads nothing and keeps
    // what is typed.
    [[nodiscard]] static Pty awaiting_shell(Repaint gui, std::size_t history_lines = kHistoryLines);
    // Takes the shell of a session made by `start_shell` into this one, tells it the
    // grid size and sends what was typed meanwhile.
    void take_shell(Pty&& started, std::uint16_t rows, std::uint16_t cols);
    // A local terminal whose shell is not up yet.
    [[nodiscard]] bool shell_pending() const;
    // A session showing a machine's console. Starts no thread and sends
    // nothing to the console yet.
    [[nodiscard]] static Pty attach_console(Repaint gui, std::unique_ptr<ConsoleLink> link);

    // Sends bytes to the shell or console. Never blocks: what a stalled shell
    // does not take yet waits and goes with later writes. Failures are logged
    // at debug level ("pty write failed: …").
    void write(std::string_view bytes);
    // Tells the shell or console the new grid size (the caller resizes the grid).
    void resize(std::uint16_t rows, std::uint16_t cols);
    // Retries input a stalled shell has not taken yet; true while some still waits.
    bool flush_input();

    // Held by the window thread while it reads or changes `term`; the same thread
    // may take it again inside.
    [[nodiscard]] Feed::Lock lock() const { return feed->lock(); }

    // A console's waiting output (a local shell's output goes to `feed` directly).
    [[nodiscard]] std::optional<Chunk> try_output();
    [[nodiscard]] bool closed_notice() const;
    [[nodiscard]] std::optional<std::uint32_t> pid() const;
    [[nodiscard]] bool is_powershell() const;
    [[nodiscard]] ConsoleLink* console();
    [[nodiscard]] const ConsoleLink* console() const;
    // False while the program in a local terminal reads a password.
    [[nodiscard]] bool input_shown() const;
    // Moves the core's replies, titles and bells into `term_events`.
    void collect_term_events();

  private:
    Pty(Repaint gui, std::shared_ptr<Feed> feed, PtyBackend backend);
    friend class tab::Tab;
};

} // namespace tallowin::pty
