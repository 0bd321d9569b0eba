#pragma once
// The application's commands, as the command palette lists them and the
// keybinding reference shows them, and the keyboard-only chords.

#include <array>
#include <cstdint>
#include <string_view>

namespace tallowin::app {

enum class CommandId : std::uint8_t {
    NewTab = 0,
    CloseTab = 1,
    SwitchTab = 2,
    RenameTab = 3,
    DeckRedeal = 4,
    DeckNextLayout = 5,
    ZoomTile = 6,
    MinimizeTile = 7,
    RestoreMinimized = 8,
    WholeColumn = 9,
    TidyDeck = 10,
    ToggleAgentPanel = 11,
    ToggleActivity = 12,
    PauseActivity = 13,
    ToggleMeters = 14,
    Kestrins = 15,
    KestrinStore = 16,
    ShowKestrinsFolder = 17,
    ReopenClosedTab = 18,
    FloatDaemonFace = 19,
    TalkToDaemon = 20,
    DaemonLookBack = 21,
    EditDaemonIdentity = 22,
    CreatePersona = 23,
    ChooseDaemonFace = 24,
    SetUpDaemon = 25,
    NewTorvaneAgentTab = 26,
    AttachMachine = 27,
    NewMachine = 28,
    NewLocalMachine = 29,
    OpenLocalMachine = 30,
    OpenMachinePage = 31,
    SignIn = 32,
    ToggleCommandBar = 33,
    Settings = 34,
    KeyboardReference = 35,  // the palette switches to the reference; never dispatched
    Quit = 36,
    None = 37,               // no command chosen
};

struct CommandSpec {
    std::string_view name;
    std::string_view keys;  // glyph notation, or "—"
    std::string_view help;
    std::string_view group;
    CommandId id;
};

struct KeyboardOnly {
    std::string_view keys;
    std::string_view what;
};

extern const std::array<CommandSpec, 37> COMMANDS;
extern const std::array<KeyboardOnly, 18> KEYBOARD_ONLY;

} // namespace tallowin::app
