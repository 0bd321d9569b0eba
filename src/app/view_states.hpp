#pragma once
// The per-view state the application keeps between frames for the views and
// modal windows, and `ViewStates`, the App's part that holds them all. Every
// one starts closed and empty; the commands and chords open them, each opening
// raising a counter so a view can tell a fresh opening from the last one and
// drop late results.

#include "app/face_handoff.hpp"
#include "agents/activity/feed.hpp"
#include "agents/fleet_view.hpp"
#include "app_config.hpp"
#include "daemon/face/picker_state.hpp"
#include "presence/presence.hpp"
#include "torvane/agent_picker.hpp"
#include "daemon/persona/wizard.hpp"
#include "hub/new_machine.hpp"
#include "hub/workers.hpp"
#include "kestrin/store_rows.hpp"
#include "machines/local_machines.hpp"
#include "machines/new_local_machine.hpp"
#include "machines/picker.hpp"
#include "onboarding/onboarding.hpp"
#include "ui/kept_drawing.hpp"
#include "ui/snapshot.hpp"
#include "views/activity/activity_view.hpp"
#include "views/agents_panel/panel_inputs.hpp"
#include "views/deck/deck_view.hpp"
#include "views/terminal_tile/tile_state.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::app {

struct PaletteState {
    bool open = false;
    bool reference = false;  // showing the keyboard reference
    std::string query;
    std::size_t selected = 0;
    std::uint64_t generation = 0;
};

struct SwitcherState {
    bool open = false;
    std::string query;
    std::size_t selected = 0;
    std::uint64_t generation = 0;
};

struct RenameState {
    std::optional<std::uint64_t> target;
    std::optional<std::string> text;
};

struct SettingsWindow {
    bool open = false;
};

using FaceGalleryState = daemon::face::AvatarPicker;

struct MachineDialogs {
    machines::MachinePicker picker;
    machines::NewLocalMachine new_local;
    machines::LocalMachinesWindow open_local;
};

// The kestrins window and the kestrin store window.
struct KestrinWindows {
    kestrin::KestrinsWindowState kestrins;
    kestrin::KestrinStoreState store;
    // The built-ins the store lists, worked out the first time it shows.
    std::optional<std::vector<kestrin::IncludedKestrin>> included;
};

using AgentPickerState = torvane::AgentPicker;

// The agents panel's copy of the watchers' states, and the generation it was taken at.
// The window's copy of what the agent watchers published (this computer's
// sessions, the other computers', the agent service's runs), for the agents
// panel, the face and the settings; taken once a frame, only when they
// published since.
struct AgentsPanelCopy {
    agents_panel::AgentsPanelInputs inputs;
    std::optional<std::uint64_t> generation;
};

// The floating face's state.
using FaceState = presence::Presence;

class Frame;

// After a panel was shown from its kept drawing, asks for the frame that
// builds it again once what reached it without changing its key may show;
// not after a frame that new readings alone asked for, which nothing the
// drawing shows asked for.
void ask_for_rebuild(Frame& frame, const ui::KeptDrawing& drawing);

// The windows that come in front of the tiles.
enum class FrontWindow : std::uint8_t {
    WelcomeCard, Settings, Palette, Switcher, Quit, Kestrins, KestrinStore, PersonaWizard, FaceGallery,
    MachinePicker, NewMachine, NewLocalMachine, OpenLocalMachine, AgentPicker,
};

// What takes the typing this frame: what is drawn in front of the tiles (a
// window, a field such as a tab's rename or the talk box), else the command
// bar while it is live, else the focused tile, whatever its kind.
enum class KeyboardOwner : std::uint8_t { Window, Field, CommandBar, Tile };

struct ViewStates {
    std::optional<FaceState> presence;
    onboarding::OnboardingState onboarding;
    bool quit_modal_open = false;
    bool quit_intent = false;
    // The quit dialog's focused choice, and the quit chord pressed again while it is open.
    std::size_t quit_focus = 0;
    bool quit_chord_again = false;
    // What the open quit dialog last logged of the machines whose changes are not kept.
    std::vector<std::string> quit_unkept_told;
    // A panel chord took the panel off its rail: the next one folds it back.
    bool agents_off_rail = false;
    bool dock_off_rail = false;
    PaletteState palette;
    SwitcherState switcher;
    RenameState rename;
    // The window's copy of the activity log.
    activity::ActivityFeed activity;
    AgentsPanelCopy agents_copy;
    // The side panels' bodies as last drawn, shown again while their data stand still.
    ui::KeptDrawing agents_drawing, dock_drawing, meters_drawing, strip_drawing;
    activity_view::MetersRoom meters_room;  // kept with the dock's drawing
    SettingsWindow settings_window;
    daemon::persona::PersonaWizard persona_wizard;
    FaceGalleryState face_gallery;
    std::optional<std::string> face_request;
    // Said along the bottom of the window until the user hides it: the
    // settings file the start could not use.
    std::optional<std::string> settings_file_note;
    FaceHandoff face_handoff;
    MachineDialogs machine_dialogs;
    // The new-machine dialog; its values outlive closing it.
    hub::NewMachineState new_machine;
    KestrinWindows kestrin_windows;
    AgentPickerState agent_picker;
    std::optional<SnapshotWatcher> snapshot;
    // Each terminal tile's paint state, by tab id.
    TileStates tiles;
    // A Shift- or Ctrl-drag of a tile in progress.
    std::optional<deckview::DeckDrag> deck_drag;
    // The tabs sidebar grip's live width while it is dragged.
    std::optional<float> tabs_drag_width;
    // What the tab panels leave for the deck this frame (screen points).
    deck::Rect deck_room{};
    // The body of the focused tile as the deck last drew it; none when no tile has the focus.
    std::optional<deck::Rect> focused_tile;
    // The rows of the focused terminal's cursor line (its prompt and what is typed after it).
    std::optional<deck::Rect> focused_typing;

    // The open windows, the one opened last at the end.
    std::vector<FrontWindow> window_order;
    // The fields that held the keyboard when `one_field_at_a_time` last looked.
    bool talk_was_typing = false;
    std::optional<std::uint64_t> rename_was;

    [[nodiscard]] bool any_modal_open() const;
    [[nodiscard]] bool is_open(FrontWindow window) const;
    // One modal at a time, and the keyboard with it: only the window opened
    // last is drawn and takes the keys. One it covers steps aside until it
    // closes; the palette and the switcher close, and a tab's rename ends.
    // The welcome card and Settings also wait while the talk box's field has
    // the keyboard. Drawn together, two windows would take the keyboard from
    // each other every frame, and Dear ImGui would put a window that appears
    // behind a modal that was not drawn.
    bool in_front(FrontWindow window);
    // True while the keyboard belongs to something other than the tiles: a modal
    // window or a tab rename.
    [[nodiscard]] bool keyboard_elsewhere() const;
    // The one rule every tile, the command bar and the windows ask.
    [[nodiscard]] KeyboardOwner keyboard_owner(bool command_bar_live) const;
    // A field drawn over another ends the other's hold on the keyboard: the
    // talk box's field, taking the keys, ends a tab's rename, and a rename
    // begun while the talk box types takes the keys from it. Called once a
    // frame; the windows' own turns are `in_front`'s.
    void one_field_at_a_time();
};

} // namespace tallowin::app
