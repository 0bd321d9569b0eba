// The keyboard views' frame steps: file drops, palette, switcher, quit dialog.

#include "app/views_frame.hpp"
#include "app/log_targets.hpp"

#include "app/app.hpp"
#include "app/file_drops.hpp"
#include "base/log.hpp"
#include "kestrin/folder_for.hpp"
#include "paths.hpp"
#include "pty/pty.hpp"
#include "rest/clean_line.hpp"
#include "tab/titles.hpp"
#include "torvane/shared.hpp"
#include "views/agent_picker/agent_picker.hpp"
#include "views/machine_dialogs/new_machine_dialog.hpp"
#include "views/machines/machine_windows.hpp"
#include "views/palette/palette.hpp"
#include "views/quit_dialog/quit_dialog.hpp"
#include "ui/dialog_keys.hpp"
#include "views/switcher/switcher.hpp"


#include <memory>
#include <system_error>
#include <utility>

namespace tallowin::app {
namespace {


// Only looks at the press and leaves it in the input, so callers ask this before
// `take_enter_and_escape` removes it.
bool escape_pressed(const InputFrame& input) { return palette::read_list_keys(input).escape; }

// A bare name such as `notes.txt` has no parent and gives none, while `/home/a/notes.txt` gives
// `/home/a`. Callers hand either result on as the new tab's folder.
std::optional<std::string> parent_folder(const std::filesystem::path& path) {
    if (!path.has_parent_path()) return std::nullopt;
    return path.parent_path().string();
}

} // namespace

// Loads the file before touching the tab list, so a file that cannot be loaded adds no tab and its
// error goes back to the caller.
base::Result<void> App::open_viewer_tab(const std::filesystem::path& path) {
    auto state = load_viewer(path, wake_hook());
    if (!state) return std::unexpected(state.error());
    push_viewer_tab(std::move(*state), std::nullopt, parent_folder(path), true);
    return {};
}

void App::file_drops_step(Frame& frame) {
    // A copy, so the loop does not depend on the frame's input staying as it was while tabs open.
    const std::vector<std::string> dropped = frame.input().dropped_files;
    for (const std::string& raw : dropped) {
        const std::filesystem::path path(raw);
        base::log::info(kAppLog, "drop :: {}", raw);
        // Asked before the path is sorted by kind: a folder accepted here is a directory too, and
        // without the `continue` it would also go through the switch below and could open a second
        // tab.
        if (workers.services.kestrins && workers.services.kestrins->in_this_build() &&
            kestrin::kestrin_folder_for(path, kestrin_opener()))
            continue;
        // The overload with an error code does not throw. A path that cannot be examined sets `ec`
        // and is passed on as not a folder.
        std::error_code ec;
        const bool folder = std::filesystem::is_directory(path, ec);
        switch (drops::opens_for(path, folder && !ec)) {
        case drops::Opens::Shell: (void)spawn_shell_tab(raw, std::nullopt); break;
        case drops::Opens::Viewer:
            if (auto opened = open_viewer_tab(path); !opened)
                base::log::warn(kAppLog, "drop :: viewer failed: {}", opened.error().message);
            break;
        // The line is worded for the kind of shell the active tab runs; with no active tab, or one
        // without a terminal, `powershell` stays false. The new shell starts in the file's own
        // folder.
        case drops::Opens::Editor: {
            bool powershell = false;
            if (const tab::Tab* t = tab_deck.active_tab())
                if (const pty::Pty* p = t->terminal()) powershell = p->is_powershell();
            auto line = drops::editor_line(drops::editor_command(prefs.config.editor), path, powershell);
            if (!line) {
                base::log::warn(kAppLog, "drop :: {}", line.error().message);
                // Leaves only the switch, so the files dropped along with this one still open.
                break;
            }
            (void)spawn_shell_tab(parent_folder(path), *line, true);
            break;
        }
        }
    }
}

void take_enter_and_escape(InputFrame& input) {
    for (std::size_t i = 0; i < input.events.size(); ++i)
        if (const auto* key = std::get_if<ev::Key>(&input.events[i]);
            key && (key->key == Key::Enter || key->key == Key::Escape))
            input.consume(i);
}

void App::palette_step(Frame& frame) {
    // `in_front` can change the state of other windows, so it is asked only about a palette that
    // is open. Each step below keeps this order.
    if (!views.palette.open || !views.in_front(FrontWindow::Palette)) return;
    PaletteState& p = views.palette;
    const palette::PaletteFields fields{p.open, p.reference, p.query, p.selected, p.generation};
    // Read before the events are taken: afterwards Enter and Escape survive only in `keys`, which
    // is how the drawing code learns of them.
    const palette::ListKeys keys = palette::read_list_keys(frame.input());
    // The window had the keyboard: its Enter or Escape, also the one that
    // closes it, never reaches a tile.
    take_enter_and_escape(frame.input());
    // While the reference shows, the list is not drawn, so no command can be chosen in that frame.
    if (p.reference) {
        palette::reference_frame(fields, keys.escape);
        return;
    }
    // The command runs once `palette_frame` has returned, so one that opens a window or changes
    // the tabs does not do so in the middle of the list's drawing.
    if (auto chosen = palette::palette_frame(fields, keys)) run_command(frame, *chosen);
}

void App::agent_picker_step(Frame& frame) {
    if (!views.agent_picker.open || !views.in_front(FrontWindow::AgentPicker)) return;
    const palette::ListKeys keys = palette::read_list_keys(frame.input());
    take_enter_and_escape(frame.input());
    // The tab opens after the picker has been drawn, and the Enter that chose the agent is already
    // gone from the input by then.
    if (auto chosen = views::agent_picker::agent_picker_frame(views.agent_picker, *workers.torvane, keys))
        open_agent_tab(*chosen);
}

void App::switcher_step(Frame& frame) {
    if (!views.switcher.open || !views.in_front(FrontWindow::Switcher)) return;
    SwitcherState& st = views.switcher;
    const auto now = std::chrono::steady_clock::now();
    // Rebuilt each frame, open tabs first and closed ones after them. With 3 open tabs and 2
    // closed ones, entries 0 to 2 are open and 3 and 4 closed; the indexes in `out` refer to this
    // list, not to the deck.
    std::vector<switcher::Entry> entries;
    const std::vector<ClosedRow> held = tab_deck.closed.rows();
    entries.reserve(tab_deck.tabs().size() + held.size());
    for (std::size_t i = 0; i < tab_deck.tabs().size(); ++i) {
        const tab::Tab& t = tab_deck.tabs()[i];
        switcher::Entry e;
        // A position in the deck, good only until the tab list changes; it is not kept beyond this
        // frame.
        e.tab_index = i;
        e.label = switcher::open_label(i, tab::display_title(t.user_title, t.title, t.cwd),
                                       switcher::idle_too_long(t.last_activity, now, prefs.config.idle_after_min));
        e.folder = t.cwd;
        // A tab with no terminal, or a terminal with no console link, keeps the entry's default.
        if (const pty::Pty* p = t.terminal())
            if (const pty::ConsoleLink* link = p->console()) e.local_machine = link->is_local_machine();
        entries.push_back(std::move(e));
    }
    for (const ClosedRow& row : held) {
        switcher::Entry e;
        // A closed tab has no position in the deck, so it is ended or reopened through
        // `closed_id`.
        e.kind = switcher::Entry::Kind::Closed;
        e.closed_id = row.id;
        e.minutes_left = row.minutes_left;
        e.label = row.title;
        e.folder = row.cwd;
        entries.push_back(std::move(e));
    }
    // With no active tab this is none, so the switcher is not given an index that stands for
    // nothing.
    const std::optional<std::size_t> active =
        tab_deck.active_tab() ? std::optional<std::size_t>(tab_deck.active()) : std::nullopt;
    const palette::ListKeys keys = palette::read_list_keys(frame.input());
    take_enter_and_escape(frame.input());
    const switcher::Outcome out =
        switcher::switcher_frame({st.open, st.query, st.selected, st.generation}, entries, active, keys);
    // What the rows reported is applied after drawing, by tab id.
    if (out.to_end) {
        const switcher::Entry& e = entries[*out.to_end];
        if (e.kind == switcher::Entry::Kind::Closed) {
            tab_deck.closed.end_early(e.closed_id);
        } else {
            close_tab(e.tab_index);
        }
    }
    if (out.chosen) {
        const switcher::Entry& e = entries[*out.chosen];
        if (e.kind == switcher::Entry::Kind::Closed) {
            reopen_closed(e.closed_id);
        } else if (e.tab_index < tab_deck.tabs().size()) {
            focus_tab_by_id(tab_deck.tabs()[e.tab_index].id);
            // A live command bar comes before the focused tile when the keyboard's owner is
            // decided, so it has to let go for typing to reach the chosen tab.
            command_bar.live = false;
        }
    }
}

void App::new_machine_step(Frame& frame) {
    // Without a hub client the step ends before `in_front` is asked and before any key is taken.
    if (!views.new_machine.open || !workers.hub_client || !views.in_front(FrontWindow::NewMachine)) return;
    const Vec2f display = frame.display_size();
    const bool escape = escape_pressed(frame.input());
    // The window has the keyboard: the Enter that makes the machine never
    // reaches the tile that opens for it.
    take_enter_and_escape(frame.input());
    if (auto made = machine_dialogs::new_machine_window(views.new_machine, *workers.hub_client, display.x, display.y,
                                                        escape))
        open_console_tab(hub::clean_line(made->label));
}

void App::machine_windows_step(Frame& frame) {
    MachineDialogs& m = views.machine_dialogs;
    const bool picker = m.picker.open && views.in_front(FrontWindow::MachinePicker);
    const bool open_local = m.open_local.open && views.in_front(FrontWindow::OpenLocalMachine);
    const bool new_local = m.new_local.open && views.in_front(FrontWindow::NewLocalMachine);
    // Returning before the keys are taken leaves Enter and Escape to whatever else has the
    // keyboard this frame.
    if (!picker && !open_local && !new_local) return;
    const Vec2f display = frame.display_size();
    // One flag serves all three windows, since `in_front` lets only the window opened last be
    // drawn.
    const bool escape = escape_pressed(frame.input());
    // As above: the name field's Enter is not a line typed into the new machine.
    take_enter_and_escape(frame.input());
    if (picker)
        if (auto name = machine_windows::machine_picker_window(m.picker, display.x, display.y, escape))
            open_console_tab(*name);
    if (open_local)
        if (auto name = machine_windows::local_machines_window(m.open_local, display.x, display.y, escape))
            open_local_machine_tab(*name);
    if (new_local)
        if (auto name =
                machine_windows::new_local_machine_window(m.new_local, paths::machines_dir(), display.x, display.y, escape))
            open_local_machine_tab(*name);
}

// A leftover `quit_chord_again` would quit on the dialog's first frame. Emptying
// `quit_unkept_told` makes a machine that is still unsaved be logged again for this opening.
void App::open_quit_dialog() {
    views.quit_modal_open = true;
    views.quit_focus = 0;
    views.quit_chord_again = false;
    views.quit_unkept_told.clear();
}

void App::quit_dialog_step(Frame& frame) {
    if (!views.quit_modal_open || !views.in_front(FrontWindow::Quit)) return;
    const auto now = std::chrono::steady_clock::now();
    // One time per tab in deck order, so an index into `last` is also a tab index; the closing of
    // idle tabs below relies on that.
    std::vector<quit::Clock::time_point> last;
    last.reserve(tab_deck.tabs().size());
    for (const auto& t : tab_deck.tabs()) last.push_back(t.last_activity);
    // The machines whose last changes are not on their disks, named before the user confirms.
    std::vector<quit::Unkept> unkept;
    for (auto& t : tab_deck.tabs()) {
        pty::Pty* term = t.terminal();
        pty::ConsoleLink* link = term ? term->console() : nullptr;
        // Passes over tabs without a terminal, terminals without a console link, and links to
        // machines that are not local.
        if (!link || !link->is_local_machine()) continue;
        const pty::ConsoleStatus status = link->status();
        if (status.state == pty::LinkState::Unsaved)
            unkept.push_back({link->machine_name(), status.detail.value_or("its disk file could not be written")});
    }
    std::vector<std::string> told;
    for (const auto& machine : unkept) told.push_back(quit::unkept_line(machine));
    // The step runs every frame, but lines are logged only when the list differs from the last
    // one: a machine unsaved for 100 frames is logged once. If a second one joins it, both lines
    // are logged.
    if (told != views.quit_unkept_told) {
        for (const auto& line : told) base::log::warn(kAppLog, "quit modal :: {}", line);
        views.quit_unkept_told = std::move(told);
    }
    const Vec2f display = frame.display_size();
    const ui::DialogKeys keys = ui::take_dialog_keys(frame.input());
    const quit::Choice drawn =
        quit::quit_modal(display.x, display.y, quit::count_active(last, now, prefs.config.idle_after_min),
                         prefs.config.idle_after_min, unkept, keys, views.quit_focus);
    // The exchange reads and clears the flag together, so one chord counts once. It outranks what
    // the dialog returned, even Cancel.
    const quit::Choice choice = std::exchange(views.quit_chord_again, false) ? quit::Choice::Quit : drawn;
    switch (choice) {
    case quit::Choice::None: return;
    case quit::Choice::Quit:
        base::log::info(kAppLog, "quit modal: quit pressed");
        views.quit_modal_open = false;
        // Set before the frame is asked to close, so the intent is already in place for whatever
        // handles the closing.
        views.quit_intent = true;
        frame.close();
        return;
    case quit::Choice::CloseIdle:
        // Uses the same times, `now` and idle limit as the count the dialog showed, so a tab
        // cannot turn idle between the two.
        for (std::size_t i : quit::idle_to_close(last, now, prefs.config.idle_after_min)) close_tab(i);
        views.quit_modal_open = false;
        views.quit_intent = false;
        return;
    case quit::Choice::Cancel:
        base::log::info(kAppLog, "quit modal: cancelled");
        views.quit_modal_open = false;
        views.quit_intent = false;
        return;
    }
}

} // namespace tallowin::app
