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
    ToggleActivityStream = 12,
    PauseActivityStream = 13,
    ToggleMeters = 14,
    OpenKestrins = 15,
    OpenKestrinStore = 16,
    ShowKestrinsFolder = 17,
    ReopenClosedTab = 18,
    FloatFace = 19,
    TalkToDaemon = 20,
    DaemonLookBack = 21,
    EditDaemonIdentity = 22,
    CreatePersona = 23,
    ChooseFace = 24,
    SetUpDaemon = 25,
    NewTorvaneAgentTab = 26,
    AttachMachine = 27,
    NewMachine = 28,
    NewLocalMachine = 29,
    OpenLocalMachine = 30,
    OpenMachinePage = 31,
    SignIn = 32,
    ToggleCommandBar = 33,
    OpenSettings = 34,
    KeyboardReference = 35,  // the palette switches to the reference; never dispatched
    Quit = 36,
    None = 37,               // no command chosen
};

struct CommandSpec {
    std::string_view name;  // the label
    std::string_view keys;  // the shortcut in glyph notation, or "—"
    std::string_view help;  // the description
    std::string_view group;
    CommandId id;
};

struct KeyboardOnly {
    std::string_view keys;
    std::string_view what;
};

// In palette order, which is not id order.
extern const std::array<CommandSpec, 37> COMMANDS;

// The row of a command; none for CommandId::None.
[[nodiscard]] const CommandSpec* command_spec(CommandId id);
extern const std::array<KeyboardOnly, 18> KEYBOARD_ONLY;

} // namespace tallowin::app
