#pragma once
// The application state: one value, built when the window opens and owned by
// the window thread. `update` runs the frame in a fixed order (frame.cpp), the
// keyboard chords (keyboard.cpp) and the commands (dispatch.cpp) change it.
// Its state sits in parts, each in its own header: the tabs and deck, the
// command bar, the settings, the workers, the views' states, the keyboard's
// memory, the saving. Workers never touch it; they talk through channels and
// flags.

#include "app/app_settings.hpp"
#include "app/bookkeeping.hpp"
#include "app/closed_tabs.hpp"
#include "app/command_bar_state.hpp"
#include "app/daemon_handoff.hpp"
#include "views/commands.hpp"
#include "views/deck/deck_view.hpp"
#include "app/hub_hooks.hpp"
#include "app/keyboard_memory.hpp"
#include "app/openers.hpp"
#include "app/persist.hpp"
#include "app/preferences.hpp"
#include "app/services.hpp"
#include "app/shell_starter.hpp"
#include "app/tab_deck.hpp"
#include "app/shortcuts.hpp"
#include "views/tabs/tab_strip.hpp"
#include "views/tabs/tabs_sidebar_model.hpp"
#include "app/view_states.hpp"
#include "ui/window.hpp"
#include "app/worker_set.hpp"
#include "app_config.hpp"
#include "base/error.hpp"
#include "deck/layout.hpp"
#include "session/resume_list.hpp"
#include "settings/draft.hpp"
#include "tab/tab.hpp"
#include "tab/tile_list.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::activity_view {
struct DockRequest;
}

namespace tallowin::settings {
enum class DaemonPageAction : std::uint8_t;
}

namespace tallowin::app {

using SteadyClock = std::chrono::steady_clock;

// The command bar's shell is no tab the user sees: it takes no number from
// the tabs' count, so the first tab after "shell 1" is "shell 2".
inline constexpr TabId kCommandBarTabId = std::numeric_limits<TabId>::max();

// Shells on real pseudo-terminals, each keeping as many lines of history as
// `history_lines` says when it starts.
[[nodiscard]] ShellSpawner real_shells(std::shared_ptr<Repainter> repainter,
                                       std::function<std::size_t()> history_lines);

// What App::new takes besides the window.
struct AppDeps {
    // `services.hub` none: the hub client the application boots.
    Services services = inert_services();
    // The configuration folder; none reads no config.toml.
    std::optional<std::filesystem::path> config_dir;
    // The data folder (scrollback files); none writes none.
    std::optional<std::filesystem::path> data_dir;
    // None: shells on real pseudo-terminals (`tab::Tab::new_shell`).
    ShellSpawner spawn_shell;
    // Whether to start the kestrin host (its folders, threads and the
    // runtime's settings) in place of `services.kestrins`.
    bool kestrin_host = false;
    // Whether to start the command bar's own shell.
    bool command_bar_shell = true;
    // The session lock taken before the window opened (it names a second
    // window in the title); none: the App takes it itself.
    std::optional<session::InstanceLock> session_lock;
};

class App final : public WindowApp {
public:
    App(Frame& creation, AppDeps deps);
    ~App() override;

    void update(Frame& frame) override;  // frame.cpp
    void on_exit() override;             // persist.cpp

    // --- commands and keyboard (dispatch.cpp, keyboard.cpp) ---
    void run_command(Frame& frame, CommandId id);
    // The chords of one frame, the Konami sequence and the keyboard decision.
    void run_shortcuts(Frame& frame);
    // The input held back after last frame's chord comes first (KeyboardMemory).
    void take_held_input(Frame& frame);
    void open_machine_page();

    // --- openers (openers.cpp; the Daemon's tile, closing, focusing and
    // reopening: tab_ops.cpp; restoring: restore.cpp; the text size: tab_ops.cpp) ---
    // A shell in the folder (none: the home folder) that types `first_input`
    // once it is up (and runs it, with Enter, when `run_first_input`), added
    // to the deck and made active; false when it could not start (the tab
    // list is then unchanged).
    bool spawn_shell_tab(const std::optional<std::string>& folder, const std::optional<std::string>& first_input,
                         bool run_first_input = false);
    // A shell in the active tab's folder.
    void new_shell_tab();
    // Without the focus the new tab flashes and the active tab stays.
    void push_viewer_tab(tab::ViewerState viewer, std::optional<std::string> title, std::optional<std::string> folder,
                         bool focus);
    // A new agent tile every time (the picker may open a second one).
    void add_agent_tab(tab::AgentChat chat);
    // The one tile of the agent: focused, brought back, or made; the agent
    // picker opens instead when the id is not a UUID.
    void open_agent_tab(std::string_view id, std::string name);
    // The agent the picker chose: its tile focused, brought back, or made.
    void open_agent_tab(const torvane::AgentSummary& agent);
    void open_console_tab(const std::string& name);
    void open_local_machine_tab(const std::string& name);
    // Another window asks for the disks of the local machines this one has
    // opened: held ones let go, shown ones say no (openers.cpp).
    void watch_machine_requests();
    void answer_machine_requests();
    // In `room` when given, else in the room the kestrin last used here.
    void open_kestrin_tab(KestrinSource source, std::optional<std::string> room = std::nullopt);
    // The kestrins window (a rescan asked for, the highlight on the first row)
    // and the kestrin store window (the kestrins window closed, a catalog
    // refresh asked for); kestrin_windows.cpp.
    void open_kestrins_window();
    void open_kestrin_store();
    // Closes the kestrin's tiles (held ones too), saves the session and has
    // the store remove its folder.
    void remove_installed_kestrin(const std::filesystem::path& folder);
    // Holds the tab in the recently-closed list (`closed`) and takes its tile
    // off the deck; a tab whose program exited, the Daemon's tab, or any tab
    // when the window is 0 ends at once and its scrollback file goes.
    void close_tab(std::size_t index);
    // Focuses an open tab (bringing its tile back from the tray) or brings a
    // held one back; false for an id that is neither.
    bool focus_tab_by_id(TabId id);
    void cycle_tab(int step);
    // Brings a held tab back where it was; false when it is unknown or its
    // wait is over.
    bool reopen_closed(TabId id);
    bool reopen_newest();
    // Makes a saved tab again and appends it; none when it is left out (the
    // log says why). Only the constructor calls these (restore.cpp).
    std::optional<TabId> restore_tab(session::TabSnapshot saved);
    // False when no saved tab came back.
    bool restore_session(session::SessionState saved);
    // Opens or focuses the Daemon's tile (only while it runs).
    void open_assistant_tab(bool caret);
    // A Daemon tile without a Daemon, when the service says why it has none.
    void open_absent_daemon_tab(bool caret = false);
    // Opens where the user talks to the running Daemon, its input focused.
    void open_talk();
    bool set_assistant_enabled(bool on);
    void turn_daemon_off();
    // Writes [daemon] ambient_enabled; the running Daemon's switch is the caller's.
    void persist_daemon_ambient(bool on);
    void set_font_size(float size);
    // Asks for a frame; any thread may call it (app.cpp).
    [[nodiscard]] std::function<void()> wake_hook() const;

    // --- panel flags and settings (panel_settings.cpp) ---
    void hand_over_panel_flags();
    void set_agents_panel(bool on);
    void set_face_floats(bool on);
    // Opens the face gallery on the face installed now (face_handoff.cpp).
    void open_avatar_picker();
    void show_activity_stream();
    void save_dock_setting(std::string_view name);
    // The panel chords' and commands' show / hide, from every state: a panel
    // hidden or folded on its rail comes out whole; one shown goes back to
    // its rail when that is where the chord took it from, and is hidden otherwise.
    void toggle_agents_panel();
    enum class DockPart : std::uint8_t { Activity, Meters };
    void toggle_dock_part(DockPart part);
    // Writes the agents panel's "fold" or "width" to [app], its width only when it changed
    // (agents_panel_step.cpp); a failure is logged and the new values stay.
    void save_panel_setting(std::string_view name, bool width_changed);
    void open_settings(std::optional<std::uint8_t> page = std::nullopt);
    void open_sign_in_settings() { open_settings(kSignInPage); }

    // --- the settings window's Daemon page and save (settings_daemon.cpp, settings_save.cpp) ---
    // Carries out what the Daemon page asked; sets the window's notice where it says something.
    void carry_out_daemon_action(settings::DaemonPageAction action);
    // On the window thread, each frame: once the save `start_settings_save`
    // began is done, what takes effect at once reaches the running program
    // and the outcome the window's notice. Waits at most `wait`; true while
    // the save still runs.
    bool finish_settings_save(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

    // --- onboarding and the persona wizard (onboarding.cpp, persona_wizard_step.cpp) ---
    // Closes the onboarding window, remembers that the user decided, and does what they chose.
    void carry_out_onboarding(const onboarding::OnboardingChoice& choice);
    // Turns the Daemon on, has it adopt the persona and switches to the drawn face.
    void adopt_persona(daemon::persona::AdoptRequest request);

    // --- the floating face (face_float.cpp) ---
    // Its frame, while it floats: what it is told, its window and what the
    // user chose on it.
    void floating_face_step(Frame& frame);

    // --- renaming a tab (tab_ops.cpp) ---
    // A rename of the tab, starting from its user title or else its display
    // title; replaces a pending one. Commit trims the text (empty: the title
    // follows the shell again); cancel changes nothing.
    void begin_rename(TabId id);
    void commit_rename();
    void cancel_rename();

    // --- tab panels (tab_panels.cpp) ---
    // Writes [app] after a sidebar fold or width change; a failure is logged.
    void save_sidebar_setting(std::string_view word);
    // The sidebar's rows; `repaint` gets the soonest end of a bell flash.
    [[nodiscard]] std::vector<tabs_sidebar::SidebarRow> sidebar_rows(
        SteadyClock::time_point now, std::optional<std::chrono::milliseconds>* repaint = nullptr) const;

    // --- the deck (deck_ops.cpp) ---
    void apply_preset(std::uint8_t preset);
    void toggle_zoom();
    void minimize_active();
    // Puts the tile into the tray; the focus moves on when it was the active one.
    void minimize_tile(TabId id);
    void restore_minimized_newest();
    // The idle tiles tidying would put into the tray, in tab order.
    [[nodiscard]] std::vector<TabId> tidy_candidates() const;
    // Minimizes the idle tiles; how many went into the tray.
    std::size_t tidy_deck();

    // --- saving (persist.cpp) ---
    void save_session();
    // The session as it is now, or none where this window does not write it.
    [[nodiscard]] std::optional<session::SessionState> session_to_write() const;

    // --- resume list and tile list (resume.cpp) ---
    // Finds which agent session runs in which terminal tab; a change raises
    // `saving.resume_generation`, so session.json is written again.
    void refresh_resume();
    // The same with the scan on a worker, once it is due: each frame merges a
    // finished scan and starts the next; true while one runs.
    bool refresh_resume_in_background();
    [[nodiscard]] std::vector<session::ResumeTab> resume_facts() const;
    [[nodiscard]] std::vector<tab::TileSummary> tile_list() const;
    [[nodiscard]] std::optional<std::string> tile_title(TabId id) const;

    static constexpr std::uint8_t kSignInPage = 3;

    // ---------------- tabs and layout (tab_deck.hpp, tab_deck.cpp) ----------------
    TabDeck tab_deck;
    // The command bar's shell and state (command_bar_state.hpp).
    CommandBarState command_bar;

    // ---------------- settings (preferences.hpp, preferences.cpp) ----------------
    Preferences prefs;

    // ---------------- services and workers (worker_set.hpp) ----------------
    Workers workers;

    // ---------------- views and modal windows (view_states.hpp, view_states.cpp) ----------------
    ViewStates views;

    // ---------------- keyboard memory (keyboard_memory.hpp, keyboard_memory.cpp) ----------------
    KeyboardMemory keys;

    // ---------------- saving and the resume list (bookkeeping.hpp, bookkeeping.cpp) ----------------
    // Its `persist` is persist.hpp's Persistence (persist.cpp).
    Bookkeeping saving;

private:
    // Makes the tab at the index active; the zoom follows (openers.cpp).
    void focus_index(std::size_t index);
    // Focuses the first open tab that matches, else brings back the newest
    // held one that does; false when neither.
    bool focus_or_reopen(const std::function<bool(const tab::Tab&)>& matches);

    // The keyboard views' frame steps (views_frame.cpp). Step 5: the files
    // dropped this frame, in order.
    void file_drops_step(Frame& frame);
    // Step 6: the palette's list or its keyboard reference, while open.
    void palette_step(Frame& frame);
    void agent_picker_step(Frame& frame);
    // Step 7: the switcher, while open.
    void switcher_step(Frame& frame);
    // Among the modal windows: the quit dialog, while it shows.
    void quit_dialog_step(Frame& frame);
    // The quit confirmation, its focus on "quit".
    void open_quit_dialog();
    // Among the modal windows: the new-machine dialog, while open; a machine
    // it made gets its console tile.
    void new_machine_step(Frame& frame);
    // Your machines, local machines and the new-local-machine dialog.
    void machine_windows_step(Frame& frame);
    // Reads a picture or Markdown file and adds a viewer tab for it, with the
    // file's folder as its working folder, made active. The error is the
    // loader's "read <path>: <reason>".
    base::Result<void> open_viewer_tab(const std::filesystem::path& path);
    // Among the modal windows: the settings window and what its buttons ask
    // for (settings_frame.cpp).
    void settings_step(Frame& frame);
    // Among the modal windows: the persona wizard's jobs, window and adoption
    // (persona_wizard_step.cpp); the onboarding window and the user's choice
    // (onboarding.cpp).
    void persona_wizard_step(Frame& frame);
    void onboarding_step(Frame& frame);
    // The last steps of a frame (persist.cpp): window tracking, the debounced
    // session save and the 30-second scrollback save. The first frame writes
    // nothing: it would be shown only once the writes had reached the disk.
    void persist_frame_step(Frame& frame, bool first_frame);

    // Frame steps (frame.cpp; the tab panels: tab_panels.cpp; the dock:
    // dock.cpp; the deck: deck_panel.cpp), in frame order.
    void apply_scale();
    void log_focus_and_keys(Frame& frame);
    void handle_close_request(Frame& frame);
    void close_exited_tabs(Frame& frame);
    // False when the rest of the frame is skipped.
    bool tabs_empty_rule(Frame& frame);
    void modal_windows(Frame& frame);
    void tab_panels(Frame& frame);
    // In a narrow window, the panels the settings leave open start folded.
    void fit_first_layout(Frame& frame);
    // The dock on the right edge of `room` (narrowed by it): meters and the
    // activity stream, the open entry's detail, and what they asked for.
    // `places`: where this window's tabs host the Claude Code sessions.
    void dock_panel(Frame& frame, deck::Rect& room, const agents_panel::SessionPlaces& places);
    // The agents panel on the left edge of `room` (narrowed by it), and what it asked for.
    void agents_panel_step(Frame& frame, deck::Rect& room, const agents_panel::SessionPlaces& places);
    void apply_dock_request(Frame& frame, const activity_view::DockRequest& request);
    void apply_strip_result(const tabstrip::TabStripResult& result);
    [[nodiscard]] std::optional<tabstrip::DaemonChipInput> daemon_chip_input() const;
    void apply_sidebar_requests(Frame& frame, const tabs_sidebar::Requests& requests);
    // Step 12, before the deck: what the running Daemon is handed and what
    // it asked for (daemon_handoff.cpp).
    void daemon_handoff_before_deck();
    void central_deck(Frame& frame);
    // After the floating face: a Daemon tile's face request, at most one per
    // frame (face_handoff.cpp).
    void face_request_step();
    void command_bar_follows_folder();
    // Starts the command bar's shell when the bar shows and has none; nothing
    // is logged when it cannot start.
    void start_command_bar_shell();
    void periodic_work(Frame& frame);
    // Drops the paint state of tiles whose tab is gone for good.
    void forget_gone_tiles();

    // Restored shells (restore.cpp): the jobs gathered by restore_tab go to
    // the worker after the first frame, the active tab's first; each shell
    // that came is put into its tab, open or held.
    void start_restored_shells();
    void adopt_started_shells();
    // The agent watchers, the fleet and the kestrin host, which the first
    // frame does not show: they start once it is out (app.cpp).
    void start_after_first_frame();
    // The real kestrin host, when it was asked for and has not started;
    // `opened` is the --kestrin folder whose module its prune keeps.
    void start_kestrin_host(const std::optional<std::filesystem::path>& opened);
    // What a new terminal is handed (app.cpp).
    [[nodiscard]] pty::Repaint repaint_hooks() const;
    [[nodiscard]] std::size_t history_lines() const;
    // Opens the kestrin's tab (open_kestrin_tab), for a folder dropped or
    // given on the command line (kestrin_tiles.cpp).
    [[nodiscard]] std::function<void(kestrin::source::WatchKey)> kestrin_opener();
    // Every frame: the window's state to each kestrin tile, and the grants and
    // folder reads its outbox asks for (kestrin_tiles.cpp).
    void drive_kestrin_tiles(bool window_focused, bool window_hidden);
    // After the deck is drawn: the kestrins' host calls and the requests the
    // person allowed, answered (kestrin_calls.cpp).
    void answer_kestrin_calls(Frame& frame);
    // Before anything is drawn: the store thread's events into the store
    // window's state (kestrin_windows.cpp).
    void take_kestrin_store_events();
    // Among the modal windows: the kestrins window and the store window, and
    // what they hand back (kestrin_windows.cpp).
    void kestrins_window_step(Frame& frame);
    void kestrin_store_step(Frame& frame);

    // Keyboard parts (keyboard.cpp).
    void arrow_chords(Frame& frame);
    bool arrow_direction(Frame& frame, deck::Direction direction);
    void focus_key(deck::Direction direction);
    // Moves a row tile one place (within its row, or to the row above or below).
    bool move_tile(TabId tab, deck::Direction direction);
    void konami_unlocked();
    void decide_keyboard_owner(Frame& frame);
    void escape_frees_the_keyboard(InputFrame& in);

    SteadyClock::time_point last_tab_pump_{};
    // The spawner tests gave, for the worker too; none: real shells.
    ShellSpawner given_spawner_;
    std::vector<ShellJob> restore_jobs_;
    std::size_t restore_shell_count_ = 0;
    bool first_frame_logged_ = false;
    bool first_output_logged_ = false;
    bool started_after_first_frame_ = false;
    // The real kestrin host was asked for and has not started yet.
    bool kestrin_host_later_ = false;
};

} // namespace tallowin::app
