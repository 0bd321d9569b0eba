#pragma once
// What the window hands the Daemon each frame, and what it does for it: the
// active terminal's recent text and folder, whether the user looks at the
// Daemon, its queued requests, the face settings of its tiles, the folders to
// watch and the focus and folder changes.

#include "app_config.hpp"
#include "pty/events.hpp"
#include "tab/tab.hpp"
#include "views/tabs/tab_strip.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt {
class Terminal;
}

namespace tallowin::daemon {
class Daemon;
}

namespace tallowin::app {

class TabDeck;
struct ViewStates;
struct Workers;

// The active tile the last frame saw; none while no tab is active.
struct FocusRecord {
    std::size_t index = 0;
    std::uint64_t tab_id = 0;
    std::optional<std::string> folder;
};

struct DaemonHandoffState {
    std::optional<FocusRecord> focus_record;
    // The terminal tab last in front: the one the Daemon's context shows and "type it" types into.
    std::optional<std::uint64_t> hot_terminal;
};

// What a Daemon tile shows while its Daemon is coming up.
inline constexpr std::string_view kDaemonStarting = "starting…";
// What it shows when that start ended without a Daemon.
inline constexpr std::string_view kDaemonDidNotStart =
    "The Daemon could not start. Settings (Ctrl+,) → Daemon → check says why.";

// Why a Daemon tile has no Daemon: a second window's note, or "starting…";
// none while there is nothing to say.
[[nodiscard]] std::optional<std::string> absent_daemon_note(const Workers& workers);

// Gives every terminal tab the running Daemon's event sink, or takes it back
// once the Daemon is gone; then the folders handed over are forgotten, so that
// the next Daemon gets the whole list. A tile that waited for the Daemon
// gets it (with the face settings of [app]), or says why it has none. Cheap
// when nothing changed.
void connect_tabs_to_daemon(TabDeck& tabs, Workers& workers, const AppConfig& config);

// Tells the running Daemon that a tab opened or came back.
void announce_opened(const Workers& workers, const tab::Tab& t);

// The known folders of the tabs, sorted, each once; a machine's console has none.
[[nodiscard]] std::vector<std::filesystem::path> tile_folders(std::span<const tab::Tab> tabs);

// Hands the tile folders to the Daemon's watcher when they changed since the
// last time, or in any case when `again`.
void hand_over_watched_folders(Workers& workers, const TabDeck& tabs, bool again = false);

// A Daemon tile of the running Daemon, with the face settings of [app].
[[nodiscard]] tab::DaemonView daemon_tile_view(std::shared_ptr<daemon::Daemon> daemon, const AppConfig& config);

// The last `max_lines` lines the terminal holds up to its last written row
// (the blank rows below it are left out), oldest first, each without trailing
// blanks and ended by a line feed.
[[nodiscard]] std::string terminal_text(const vt::Terminal& term, std::size_t max_lines);

// "~" and "~/…" put under the home folder; other paths, or any path without a
// known home, as written.
[[nodiscard]] std::string expand_home(std::string_view path, const std::optional<std::filesystem::path>& home);

// Text the Daemon opens is Markdown when its path ends in a Markdown ending.
[[nodiscard]] tab::ViewerState::Content content_kind(const std::optional<std::string>& path);

// The event to send when the active tile moved (focus) or its folder did.
[[nodiscard]] std::optional<tab::TabEvent> focus_event(const std::optional<FocusRecord>& before,
                                                       const FocusRecord& now);

// Before the deck (App::daemon_handoff_before_deck, daemon_handoff.cpp): the
// focused terminal, the tiles' face settings, the looking flag and the
// Daemon's queued requests.

// The tab strip's Daemon chip: the name, looking and pending flags of its shared view.
[[nodiscard]] tabstrip::DaemonChipInput daemon_chip(const daemon::Daemon& d);

// After the deck: the face choice a Daemon tile's header made goes to `views.face_request`.
void take_face_choices(TabDeck& tabs, ViewStates& views);

// After the watched folders: the focus and folder events, and the focus record.
void send_focus_events(Workers& workers, const TabDeck& tabs);

} // namespace tallowin::app
