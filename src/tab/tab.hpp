#pragma once
// One tab of the window, and the tile that shows it: a terminal (a local shell
// or a machine's console), a file viewer, an agent chat, the Daemon's tile or a
// kestrin plug-in. The application owns the tabs in tab-strip order; only the
// window thread touches them.

#include "pty/pty.hpp"
#include "tab/payloads.hpp"
#include "term_action.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace tallowin::tab {

enum class TabKind : std::uint8_t { Terminal, Viewer, Agent, Daemon, Kestrin };

// Puts text on the clipboard.
using Clipboard = std::function<void(const std::string&)>;

class Tab {
  public:
    using Clock = std::chrono::steady_clock;
    // In the order of `TabKind`.
    using Payload = std::variant<pty::Pty, ViewerState, AgentChat, DaemonView, KestrinView>;

    Payload payload;
    // Unique within a run, never reused; not saved.
    std::uint64_t id = 0;
    // 32 lower-case hex digits of a random version-4 UUID; names the tab across
    // restarts (scrollback file, session record).
    std::string key;
    // The tab's own title; the tab strip shows the folder when it is empty.
    std::string title;
    // The name the user gave the tab; shown instead of `title`.
    std::optional<std::string> user_title;
    std::optional<std::string> cwd;
    // The last line typed at a terminal's prompt.
    std::optional<std::string> last_command;
    Clock::time_point last_activity;
    std::optional<Clock::time_point> bell_at;
    float font_size = 0;
    // The grid size last applied to the grid and its session (0 × 0 for tiles
    // that are not terminals).
    std::uint16_t grid_cols = 0;
    std::uint16_t grid_rows = 0;
    // The terminal's shell or console has ended.
    bool exited = false;
    bool active_this_frame = false;

    Tab(std::uint64_t id, float font_size, Payload payload, std::string title);

    // Titled with the agent's name, "#" and its tag.
    [[nodiscard]] static Tab new_agent(std::uint64_t id, float font_size, AgentChat chat);
    [[nodiscard]] static Tab new_kestrin(std::uint64_t id, float font_size, KestrinView view);
    // Titled with the Daemon's name by `assistant_title`; untitled without one.
    [[nodiscard]] static Tab new_daemon(std::uint64_t id, float font_size, DaemonView view,
                                        std::string_view daemon_name = {});
    // A terminal tab around a new shell (`platform::resolve_shell`), as
    // `pty::Pty::start_shell` starts it, titled "shell <id>" and placed in
    // `folder` (the home folder without one) until the shell reports its own.
    [[nodiscard]] static base::Result<Tab> new_shell(std::uint64_t id, pty::Repaint gui, float font_size,
                                                     const std::optional<std::string>& folder,
                                                     const std::optional<std::string>& replay_command,
                                                     std::size_t history_lines = pty::kHistoryLines);
    // The same around a shell given by the caller.
    [[nodiscard]] static base::Result<Tab> new_shell(std::uint64_t id, pty::Repaint gui, float font_size,
                                                     const std::optional<std::string>& folder,
                                                     const std::optional<std::string>& replay_command,
                                                     const platform::ShellCommand& shell,
                                                     std::size_t history_lines = pty::kHistoryLines);
    // A terminal tab whose shell is handed over later (`pty::Pty::awaiting_shell`),
    // titled and placed as `new_shell` does.
    [[nodiscard]] static Tab awaiting_shell(std::uint64_t id, pty::Repaint gui, float font_size,
                                            const std::optional<std::string>& folder,
                                            std::size_t history_lines = pty::kHistoryLines);
    // A terminal tab showing a machine's console, titled "⌁ " and its name.
    [[nodiscard]] static Tab attach_console(std::uint64_t id, pty::Repaint gui, float font_size,
                                            std::unique_ptr<pty::ConsoleLink> link);
    // Titled with `title` when given, else the file's name, else "image",
    // "markdown" or "text".
    [[nodiscard]] static Tab new_viewer(std::uint64_t id, float font_size, ViewerState viewer,
                                        std::optional<std::string> title, std::optional<std::string> cwd);

    [[nodiscard]] TabKind kind() const { return static_cast<TabKind>(payload.index()); }
    [[nodiscard]] pty::Pty* terminal() { return std::get_if<pty::Pty>(&payload); }
    [[nodiscard]] const pty::Pty* terminal() const { return std::get_if<pty::Pty>(&payload); }

    // Puts a restored tab's earlier output back into the grid, once. Its
    // replies, titles and bells are not acted on.
    void replay_earlier_output();
    // Moves what the session produced into the grid: types a due replay
    // command, drains every waiting chunk (framebuffer pictures, folder
    // reports, output events), notes the end of the session, and acts on the
    // terminal's replies, titles and bells. A tab that is not `drawn` asks
    // for fewer frames while its output flows, and one more after it.
    void pump_output(bool drawn = true);
    // The per-frame work of a tab that is not drawn in this frame.
    void pump();

    // One keyboard or clipboard action for a terminal; keeps `last_command`.
    void send_text(const app::TermAction& action, const Clipboard& clipboard);

    // The assistant tile's title: the Daemon's name, lower-cased.
    [[nodiscard]] static std::string assistant_title(std::string_view name);
};

// A new tab key: a random version-4 UUID as 32 lower-case hex digits.
[[nodiscard]] std::string new_key();

} // namespace tallowin::tab
