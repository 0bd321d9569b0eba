/*
 * Holds the texts that describe the app's commands and gestures, as two constant tables and one
 * lookup. COMMANDS ties each title, shortcut text, description and group to a CommandId, and
 * command_spec goes from an id back to its row. KEYBOARD_ONLY has pairs of text with no id, so
 * command_spec can't reach them. Nothing here binds a key or runs a command: the rows only
 * describe, and the behaviour behind an id has to be kept in step with its text by hand.
 */
#include "views/commands.hpp"

namespace tallowin::app {

using C = CommandId;

// Fields are positional: title, shortcut, description, group, id. The first four are all text, so
// two swapped by mistake still compile. A dash fills the shortcut where the row names none. The
// size is part of the type: a 38th row fails to compile until 37 is raised, while removing a row
// without lowering it leaves a blank, value-initialized entry at the end. Groups aren't
// contiguous, as "agents" and "panes" both come back near the end, so grouping has to compare the
// field. Long descriptions are adjacent literals joined by the compiler, so each piece needs its
// own space at the break.
const std::array<CommandSpec, 37> COMMANDS{{
    {"New tab", "⌘T", "Spawn a fresh shell tab in the active tab's directory.", "tabs", C::NewTab},
    {"Close tab", "⌘W",
     "Close the active tab. It keeps running for a few minutes (settings → app) in case you want it back. "
     "The window stays open if no tabs remain.",
     "tabs", C::CloseTab},
    {"Reopen closed tab", "⌘⇧T",
     "Bring back the last tab you closed, where it was, still running. Closed tabs wait a few minutes "
     "before they're gone.",
     "tabs", C::ReopenClosedTab},
    {"Switch tab…", "⌘P", "Open the fuzzy tab switcher (title + cwd).", "tabs", C::SwitchTab},
    {"Rename tab…", "—", "Edit the active tab's name. Empty value reverts to the shell title.", "tabs",
     C::RenameTab},
    {"Zoom this tile", "⌘↵", "Blow the hot tile up to the whole window, and back. The grid underneath is untouched.",
     "deck", C::ZoomTile},
    {"Deck: next layout", "⌘⇧L", "Re-deal the tiles through the presets: ops → focus → even.", "deck",
     C::DeckNextLayout},
    {"Deck: re-deal this layout", "⌘⇧D",
     "Throw away hand-dragged sizes and positions; rebuild from the current preset. Minimized tiles and "
     "columns go back on the grid.",
     "deck", C::DeckRedeal},
    {"Minimize this tile", "⌘M",
     "Put the hot tile in the tray along the bottom. It keeps running; click its chip to bring it back "
     "where it was.",
     "deck", C::MinimizeTile},
    {"Bring back the last minimized tile", "⌘⌥M",
     "Take the most recently minimized tile out of the tray and put it back where it was.", "deck",
     C::RestoreMinimized},
    {"Give this tile a whole column", "⌘⇧↵",
     "The hot tile takes the full height of the side of the deck it's on; everything else tiles beside it. "
     "Again to put it back in the rows.",
     "deck", C::WholeColumn},
    {"Tidy the deck", "—",
     "Minimize every tile that has sat idle past the idle threshold — not the one you're in, and not one "
     "running an agent that's working or waiting on you.",
     "deck", C::TidyDeck},
    {"Show / hide the agent panel", "⌘⇧A",
     "Every Claude Code session on this computer and every torvane agent at work, down the left edge. "
     "Click one to go to it.",
     "agents", C::ToggleAgentPanel},
    {"Show / hide the activity stream", "⌘⇧Y",
     "Every action your agents take — Claude Code, torvane and vortel — one a line, down the right edge. "
     "Click one for the whole of it.",
     "agents", C::ToggleActivityStream},
    {"Pause / resume the activity stream", "—",
     "Hold the stream still while you read. It keeps collecting; resuming shows what came in.", "agents",
     C::PauseActivityStream},
    {"Show / hide the meters", "⌘⇧U",
     "CPU, GPU, memory, disk and network as percentages, with sparklines of the last few minutes, at the "
     "top of the right-hand dock.",
     "panes", C::ToggleMeters},
    {"Kestrins…", "—",
     "Small apps that draw in a tile — notes, a timer, a to-do list, a whiteboard. Open one that came with "
     "tallowin, one you installed, or one of your own.",
     "kestrins", C::OpenKestrins},
    {"Kestrin store…", "⌘⇧S",
     "Every kestrin you can have: the ones included with tallowin, your Meridel's, and public ones. Open, "
     "install, update or remove them.",
     "kestrins", C::OpenKestrinStore},
    {"Show the kestrins folder", "—",
     "Open the folder a kestrin of your own goes in. Put a kestrin's folder there (its kestrin.json and "
     "module) and it shows up in Kestrins…; dropping a kestrin.json on the window opens it too.",
     "kestrins", C::ShowKestrinsFolder},
    {"Talk to your OBRIX Daemon", "⌘⇧E",
     "Opens a line to talk to it beside its face, or its tile with the caret in it. ⌘E opens the whole "
     "conversation as a tile.",
     "daemon", C::TalkToDaemon},
    {"Float the Daemon's face / put it in a tile", "—",
     "Its face floats over the deck and says when an agent is waiting on you. Put back, the Daemon lives "
     "in its own tile.",
     "daemon", C::FloatFace},
    {"Daemon: look back now", "—",
     "Look back over the recent session now and update what it remembers about you and your work.",
     "daemon", C::DaemonLookBack},
    {"Edit who your Daemon is", "—",
     "Opens its identity card in your editor: its name, its manner, what it cares about.", "daemon",
     C::EditDaemonIdentity},
    {"Choose the Daemon's face…", "—", "Pick from the gallery: six drawn faces, nothing to set up.", "daemon",
     C::ChooseFace},
    {"Create a persona…", "—",
     "Describe who your Daemon should be; it drafts the persona and draws a face for it.", "daemon",
     C::CreatePersona},
    {"Set up your OBRIX Daemon…", "—",
     "Go through setup again: a short interview, bring back a Daemon from before, or turn it off.", "daemon",
     C::SetUpDaemon},
    {"Attach to machine…", "⌘⇧M", "Your obrixnet machines; click one to attach a console tile.", "machines",
     C::AttachMachine},
    {"New machine…", "—",
     "Make a obrixnet machine — vortel on one of your devices — and attach a console tile to it.",
     "machines", C::NewMachine},
    {"New local machine…", "—",
     "Boot a machine right here: the built-in machine, unless Settings names an image or this build pins a "
     "vortel release. A scratch box on this computer only, with no account, that reaches only the sites listed "
     "in Settings. Its disk is kept between launches.",
     "machines", C::NewLocalMachine},
    {"Open local machine…", "—",
     "The machines already on this computer. Opening one boots it on the disk it left behind.", "machines",
     C::OpenLocalMachine},
    {"Open this machine's page", "—",
     "Put the local machine in front of you on a loopback port and open it in your browser — /srv, and "
     "anything else it serves.",
     "machines", C::OpenMachinePage},
    {"Sign in to obrix…", "—", "Settings → obrix: sign in with your browser and choose a Meridel.", "obrix",
     C::SignIn},
    {"New Torvane agent tab…", "⌘G", "Pick a Torvane platform agent and chat with it in a tab.", "agents",
     C::NewTorvaneAgentTab},
    {"Toggle command bar", "⌘⇧J", "Show / hide the persistent command bar pinned to the bottom.", "panes",
     C::ToggleCommandBar},
    {"Settings…", "⌘,", "Appearance, your OBRIX Daemon, machines and your obrix account.", "system",
     C::OpenSettings},
    {"Keyboard reference", "—", "Every binding, including the keyboard-only chords this menu doesn't list.",
     "system", C::KeyboardReference},
    {"Quit tallowin", "⌘Q", "Quit. Confirms first if any tab has been active in the last 15 min.", "system",
     C::Quit},
}};

// Each row pairs a chord or mouse gesture with what it does. Where the left side lists
// alternatives with slashes, the right side answers in the same order: in "⌘J / ⌘⇧J" the first
// focuses the command bar and the second shows or hides it. Some chords, such as ⌘⇧M, ⌘⇧J and ⌘⇧E,
// also stand in COMMANDS as separate literals, so a changed shortcut must be edited in both
// tables. The size works as it does there: an extra row needs 18 raised, and a removed one needs
// it lowered to avoid a blank entry.
const std::array<KeyboardOnly, 18> KEYBOARD_ONLY{{
    {"⌘ arrows", "move the keyboard to the neighboring tile"},
    {"⌘ arrow ×2", "double-tap: jump to that edge of the deck"},
    {"⌘⌥ arrows", "move the hot TILE through the grid (past an end makes a row)"},
    {"⌘⌥⇧ arrows", "grow / shrink the hot tile against its neighbor"},
    {"⌘1…9", "focus the tile wearing that number (deck reading order)"},
    {"⌘⇧] / ⌘⇧[", "next / previous tile in reading order"},
    {"⌘J / ⌘⇧J", "focus the command bar / show-hide it"},
    {"⌘E / ⌘⇧E", "open the Daemon's tile / open it and start typing"},
    {"⌘⇧M", "attach a console to one of your obrixnet machines"},
    {"⌘K \"local machine\"", "a machine on this computer: make one, open one, open its pages"},
    {"⌘+ / ⌘- / ⌘0", "font zoom in / out / reset"},
    {"⇧-drag a tile", "pick it up: drop on a tile's middle to swap, its edge to slot in beside it, a gutter to make a row"},
    {"⌘-drag a tile", "resize it — both axes at once"},
    {"drag a gutter", "resize the tiles either side of it"},
    {"double-click", "on a tab pill: rename the tab"},
    {"the Daemon's face", "drag to move · click to talk · right-click for everything else"},
    {"a tile's top edge", "– minimize · ▯ take the whole column · □ zoom · × close"},
    {"⇧⌘↑ / ⇧⌘↓", "fill the deck with the hot tile / step it back down: out of the zoom, else into the tray"},
}};

} // namespace tallowin::app

namespace tallowin::app {

// Finds a command's row by scanning COMMANDS from the top: NewTab matches on the first comparison,
// Quit on the 37th. The result points into the table itself, which has static storage, so the
// caller must not free it and may keep it while the program runs.
const CommandSpec* command_spec(CommandId id) {
    // The loop variable has to stay a reference. With a copy, the address returned would be that
    // of a local that is gone once the function returns. The first match wins, so a second row
    // with the same id would never be found.
    for (const CommandSpec& c : COMMANDS)
        if (c.id == id) return &c;
    // An id without a row ends here, so callers have to test for null before reading the result.
    // Adding a CommandId without adding its row compiles, and shows up only as this null.
    return nullptr;
}

} // namespace tallowin::app
