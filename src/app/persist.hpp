#pragma once
// What the application keeps for writing session.json and the scrollback
// files, and the operations that read the tabs, the saving's bookkeeping and
// the settings to write them.

#include "scrollback/saver.hpp"
#include "session/lock.hpp"
#include "session/records.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tallowin {
struct AppConfig;
}

namespace tallowin::app {

class TabDeck;
struct Bookkeeping;
class Frame;

struct Persistence {
    using Clock = std::chrono::steady_clock;
    // The window geometry the next save writes; kept current every frame.
    std::optional<session::WindowSnapshot> window;
    // When the session read at start-up was saved, for the "earlier" line.
    std::optional<std::string> saved_at;
    std::optional<std::filesystem::path> data_dir;
    // Writes scrollback files off the window thread.
    std::unique_ptr<scrollback::Saver> saver;
    // When each tab's scrollback was last rendered for saving.
    std::unordered_map<std::uint64_t, Clock::time_point> scrollback_saved;
    // A periodic save in progress: tabs still to render, and what is rendered.
    std::vector<std::uint64_t> render_queue;
    scrollback::Job pending;
    std::size_t pending_count = 0;
    // The keys the last job handed to the saver kept: a save that wrote no
    // file and keeps the same keys is not handed over, so that an idle window
    // does not rewrite its list of keys every turn.
    std::optional<std::vector<std::string>> handed_keep;

    // Held while this instance owns session.json and the scrollback folder.
    std::optional<session::InstanceLock> lock;
    // Another instance owns them: this one saves neither and cleans nothing.
    bool second_window = false;
    // Why session.json may not be replaced during this run (it could not be
    // read and could not be moved aside either).
    std::optional<std::string> session_kept;
    // Scrollback keys spared by every clean-up of this run: the files of tabs
    // of a session file that could not be used.
    std::vector<std::string> spared_keys;

    explicit Persistence(std::optional<std::filesystem::path> data_dir);
};

}  // namespace tallowin::app

namespace tallowin::session {

// The record `save` writes: the tabs that are saved and their layout, the
// resume list and the window. The Daemon's tile is left out while its face floats.
[[nodiscard]] SessionState build_state(const app::TabDeck& tabs, const app::Bookkeeping& saving, bool face_floats);
// Everything `build_state` depends on, hashed; memory only.
[[nodiscard]] std::uint64_t fingerprint(const app::TabDeck& tabs, const app::Bookkeeping& saving, bool face_floats);

}  // namespace tallowin::session

namespace tallowin::scrollback {

// Renders every shell of the tabs that needs it (all of them when `final`) and
// hands the files to the saver, which also cleans the folder of files no open
// or held tab owns. A periodic save renders for at most `kRenderBudget` per
// call and goes on with `continue_save`. The settings say whether scrollback
// is kept and how many lines.
void save_all(app::Persistence& p, const app::TabDeck& tabs, const AppConfig& config, bool final);
// Renders more of a periodic save in progress; true when it is done.
bool continue_save(app::Persistence& p, const app::TabDeck& tabs, const AppConfig& config);
inline constexpr std::chrono::milliseconds kRenderBudget{6};

}  // namespace tallowin::scrollback
