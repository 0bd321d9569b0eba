// The frame's keyboard chords, tested in a fixed order; a matching chord's key
// presses leave the frame's input so no tile or text field sees them. Also
// whether the keyboard belongs to the tiles at all (no modal window, no rename).

#include "app/app.hpp"
#include "app/log_targets.hpp"

#include "ui/scale.hpp"
#include "base/log.hpp"
#include "deck/tray.hpp"


#include <algorithm>

namespace tallowin::app {
namespace {


// The two flags are option, then shift; the command key is part of every chord and has no flag.
Chord cmd(Key k) { return {k, false, false}; }
Chord cmd_shift(Key k) { return {k, false, true}; }
Chord cmd_opt(Key k) { return {k, true, false}; }
Chord cmd_opt_shift(Key k) { return {k, true, true}; }

Key arrow_key(deck::Direction d) {
    switch (d) {
    case deck::Direction::Left: return Key::Left;
    case deck::Direction::Right: return Key::Right;
    case deck::Direction::Up: return Key::Up;
    case deck::Direction::Down: return Key::Down;
    }
    // Reached only by a value outside the four directions; the switch has no default.
    return Key::None;
}

// (weights before the cell + half its own) / the row's total, in 0..1.
std::optional<float> centre_fraction(const deck::DeckRow& row, std::size_t index) {
    // With weights 1, 2, 1 that clamp_weight leaves alone and index 1, `before` is 1 + 1 = 2 and
    // `total` is 4, so the result is 0.5.
    float before = 0, total = 0;
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
        const float w = deck::clamp_weight(row.cells[i].weight);
        if (i < index) before += w;
        if (i == index) before += w * 0.5f;
        total += w;
    }
    // Written as a negation so that a NaN total is caught as well; an empty row has a total of 0
    // and ends here too.
    if (!(total > 0) || !std::isfinite(total)) return std::nullopt;
    return std::clamp(before / total, 0.0f, 1.0f);
}

// Moves a row tile one place (within its row, or to the row above or below).
bool move_row_tile(deck::Deck& deck, TabId tab, deck::Direction d) {
    const auto where = deck.locate(tab);
    if (!where) return false;
    const auto* cell = std::get_if<deck::CellLocation>(&*where);
    if (!cell) return false;  // only tiles in rows move
    auto& rows = deck.rows;
    const std::size_t r = cell->row, i = cell->index;
    switch (d) {
    // Whole cells are swapped, so a tile takes its weight along. The ends of the row don't wrap
    // around.
    case deck::Direction::Left:
        if (i == 0) return false;
        std::swap(rows[r].cells[i], rows[r].cells[i - 1]);
        return true;
    case deck::Direction::Right:
        if (i + 1 >= rows[r].cells.size()) return false;
        std::swap(rows[r].cells[i], rows[r].cells[i + 1]);
        return true;
    case deck::Direction::Up:
    case deck::Direction::Down: {
        const bool up = d == deck::Direction::Up;
        const bool at_edge = up ? r == 0 : r + 1 == rows.size();
        // A tile alone in the top or bottom row stays put: a new row beyond it would leave the old
        // one empty, and the arrangement would come out the same.
        if (at_edge && rows[r].cells.size() == 1) return false;
        // Copied before the erase, which invalidates references into the row.
        deck::DeckCell moving = rows[r].cells[i];
        rows[r].cells.erase(rows[r].cells.begin() + static_cast<std::ptrdiff_t>(i));
        // Past the edge the tile gets a row of its own: from [A B] [C], moving B up gives [B] [A]
        // [C]. Otherwise it joins the end of the next row: moving C up gives [A B C].
        if (at_edge) {
            deck::DeckRow fresh;
            fresh.weight = 1.0f;
            fresh.cells.push_back(moving);
            rows.insert(up ? rows.begin() : rows.end(), std::move(fresh));
        } else {
            rows[up ? r - 1 : r + 1].cells.push_back(moving);
        }
        // Emptied rows go last; removing one earlier would shift the index used to find the row
        // below.
        deck.remove_empty_rows();
        return true;
    }
    }
    return false;
}

} // namespace

void App::take_held_input(Frame& frame) {
    // The repaint makes sure held input is handled in a frame of its own, even when nothing new
    // arrives to cause one.
    if (keys.take_held_input(frame.input())) frame.request_repaint();
}

// No chord ends the function, so the steps at the end, from the Konami buffer to the keyboard's
// owner, run on each call.
void App::run_shortcuts(Frame& frame) {
    InputFrame& in = frame.input();
    // Read before any chord runs, so Cmd+E below goes by the daemon's state at the start of the
    // call.
    const bool daemon_runs = workers.services.daemon && workers.services.daemon->running();

    if (consume_shortcut(in, cmd_shift(Key::W))) {
        // Taken so that it never reaches a tile.
    }
    if (consume_shortcut(in, cmd_shift(Key::M))) run_command(frame, CommandId::AttachMachine);
    if (consume_shortcut(in, cmd_shift(Key::J))) {
        command_bar.shown = !command_bar.shown;
        // A hidden bar must not keep the keyboard, so hiding it also ends its turn.
        if (!command_bar.shown) command_bar.live = false;
    }
    if (consume_shortcut(in, cmd_shift(Key::E))) run_command(frame, CommandId::TalkToDaemon);
    if (consume_shortcut(in, cmd_shift(Key::A))) toggle_agents_panel();
    if (consume_shortcut(in, cmd_shift(Key::Enter))) {
        // Unlike the palette command, the zoom stays on.
        if (auto id = tab_deck.active_id();
            id && tab_deck.edit_layout([&](deck::Deck& deck) { return deck.toggle_column(*id); }))
            save_session();
    }
    if (consume_shortcut(in, cmd_opt(Key::M))) restore_minimized_newest();
    if (consume_shortcut(in, cmd(Key::M))) minimize_active();
    if (consume_shortcut(in, cmd_shift(Key::T))) reopen_newest();
    if (consume_shortcut(in, cmd_shift(Key::Y))) toggle_dock_part(DockPart::Activity);
    if (consume_shortcut(in, cmd_shift(Key::U))) toggle_dock_part(DockPart::Meters);
    if (consume_shortcut(in, cmd_shift(Key::S))) open_kestrin_store();
    if (consume_shortcut(in, cmd(Key::T))) new_shell_tab();
    // The chord is consumed before the tabs are counted, so with none open it still doesn't reach
    // anything else.
    if (consume_shortcut(in, cmd(Key::W)) && !tab_deck.tabs().empty()) close_tab(tab_deck.active());
    if (consume_shortcut(in, cmd(Key::P))) run_command(frame, CommandId::SwitchTab);
    if (consume_shortcut(in, cmd(Key::Q))) run_command(frame, CommandId::Quit);
    if (consume_shortcut(in, cmd(Key::Comma))) open_settings();
    if (consume_shortcut(in, cmd(Key::E))) {
        if (daemon_runs)
            open_assistant_tab(true);
        else
            set_assistant_enabled(true);
    }
    if (consume_shortcut(in, cmd_shift(Key::RightBracket))) cycle_tab(+1);
    if (consume_shortcut(in, cmd_shift(Key::LeftBracket))) cycle_tab(-1);
    if (consume_shortcut(in, cmd(Key::J))) {
        command_bar.shown = true;
        command_bar.live = true;
    }
    arrow_chords(frame);
    // Cmd+3 goes to the third tile in reading order. With fewer tiles in the layout, or when that
    // one can't take the focus, it activates the third tab of the deck instead. The cast relies on
    // the digit keys following Num0 in order.
    for (int n = 1; n <= 9; ++n) {
        const Key digit = static_cast<Key>(static_cast<int>(Key::Num0) + n);
        if (!consume_shortcut(in, cmd(digit))) continue;
        const std::vector<TabId> order = tab_deck.deck().reading_order();
        const auto slot = static_cast<std::size_t>(n - 1);
        const bool focused = slot < order.size() && focus_tab_by_id(order[slot]);
        if (!focused && tab_deck.activate(slot)) command_bar.live = false;
    }
    // Both are consumed before the test: inside one || the second would be skipped after a match
    // and its press left in the input. Together they still make one step.
    const bool bigger_plus = consume_shortcut(in, cmd(Key::Plus));
    const bool bigger_equals = consume_shortcut(in, cmd(Key::Equals));
    if (bigger_plus || bigger_equals) set_font_size(font_size_up(prefs.font_size));
    if (consume_shortcut(in, cmd(Key::Minus))) set_font_size(font_size_down(prefs.font_size));
    // Back to the size in the config; the steps above change the running size in prefs.
    if (consume_shortcut(in, cmd(Key::Num0))) set_font_size(prefs.config.font_size);
    if (consume_shortcut(in, cmd(Key::K))) {
        views.palette.query.clear();
        views.palette.selected = 0;
        ++views.palette.generation;
        views.palette.open = true;
        views.palette.reference = false;
    }
    if (consume_shortcut(in, cmd(Key::G))) run_command(frame, CommandId::NewTorvaneAgentTab);
    // The left side runs first, so the chord is taken out of the input even while the look is
    // still locked.
    if (consume_shortcut(in, cmd(Key::B)) && prefs.config.wispet_unlocked) {
        prefs.config.wispet_active = !prefs.config.wispet_active;
        (void)prefs.save_config();  // a failed save keeps the new look for the run
    }
    if (consume_shortcut(in, cmd(Key::Enter))) toggle_zoom();
    // Goes round the presets 0, 1, 2 and back to 0.
    if (consume_shortcut(in, cmd_shift(Key::L))) apply_preset(tab_deck.preset() >= 2 ? 0 : tab_deck.preset() + 1);
    if (consume_shortcut(in, cmd_shift(Key::D))) {
        apply_preset(tab_deck.preset());
        base::log::info(kDeckLog, "deck :: re-dealt the {} layout", deck::preset_name(tab_deck.preset()));
    }

    // Fed after the chords, so it sees only the input they left.
    if (keys.konami.feed(in)) konami_unlocked();
    escape_frees_the_keyboard(in);
    decide_keyboard_owner(frame);
}

void App::arrow_chords(Frame& frame) {
    // The result is ignored on purpose of the loop: a match in one direction doesn't keep the
    // others from being tested.
    for (auto d : {deck::Direction::Left, deck::Direction::Right, deck::Direction::Up, deck::Direction::Down})
        arrow_direction(frame, d);
}

// True when a chord on this arrow was taken, even if it changed nothing. The chords are tested
// from the most modifiers to the fewest, and the first match ends the call, so one call does one
// thing.
bool App::arrow_direction(Frame& frame, deck::Direction d) {
    InputFrame& in = frame.input();
    const Key key = arrow_key(d);
    const bool back = d == deck::Direction::Left || d == deck::Direction::Up;
    const bool horizontal = d == deck::Direction::Left || d == deck::Direction::Right;
    const std::optional<TabId> hot = tab_deck.active_id();

    if (consume_shortcut(in, cmd_opt_shift(key))) {
        // Resize against the neighbour.
        const float step = back ? -0.1f : 0.1f;
        if (!hot) return true;
        const auto where = tab_deck.deck().locate(*hot);
        if (!where) return true;
        if (const auto* cell = std::get_if<deck::CellLocation>(&*where)) {
            if (horizontal) {
                tab_deck.edit_layout([&](deck::Deck& deck) { deck.resize_cell(*hot, step); });
                // A lone row has no other row to trade height with.
                save_session();
            } else if (tab_deck.deck().rows.size() >= 2) {
                tab_deck.edit_layout([&](deck::Deck& deck) { deck.resize_row(cell->row, step); });
                save_session();
            }
        } else if (const auto* col = std::get_if<deck::ColumnLocation>(&*where)) {
            if (horizontal) {
                // The sign is turned for a column on the right, whose edge towards the rows is its
                // left one: the Right arrow gives it -0.1 where a left column gets +0.1, so that
                // edge follows the arrow.
                const bool right_side = tab_deck.deck().columns[col->index].side == deck::Side::Right;
                tab_deck.edit_layout([&](deck::Deck& deck) { deck.resize_column(*hot, right_side ? -step : step); });
                save_session();
            }
        }
        return true;
    }
    if (consume_shortcut(in, cmd_opt(key))) {
        if (hot && move_tile(*hot, d)) save_session();
        return true;
    }
    if (consume_shortcut(in, cmd_shift(key))) {
        if (d == deck::Direction::Up) {
            // Skipped when this tab already fills the deck, so the log line marks a real change.
            if (hot && tab_deck.zoom() != hot && tab_deck.set_zoom(hot)) {
                base::log::info(kTrayLog, "deck :: tab {} fills the deck", *hot);
            }
            command_bar.live = false;
        } else if (tab_deck.zoom()) {
            (void)tab_deck.set_zoom(std::nullopt);
            command_bar.live = false;
            base::log::info(kTrayLog, "deck :: back to the grid");
        } else {
            minimize_active();
        }
        // A focus arrow pressed before this chord must not pair with one pressed after it as a
        // double tap.
        keys.focus_taps.clear();
        return true;
    }
    if (consume_shortcut(in, cmd(key))) {
        focus_key(d);
        return true;
    }
    return false;
}

bool App::move_tile(TabId tab, deck::Direction d) {
    // Hands on move_row_tile's answer through edit_layout, so the caller saves the session only
    // after a move.
    return tab_deck.edit_layout([&](deck::Deck& deck) { return move_row_tile(deck, tab, d); });
}

void App::focus_key(deck::Direction d) {
    // While the command bar has the keyboard, an arrow only gives it back to the tiles. The taps
    // are cleared so this press doesn't count as the first half of a double tap.
    if (command_bar.live) {
        command_bar.live = false;
        keys.focus_taps.clear();
        return;
    }
    const bool double_tap = keys.focus_taps.press(static_cast<std::uint8_t>(d), SteadyClock::now());
    const std::optional<TabId> hot = tab_deck.active_id();
    std::optional<TabId> target;
    if (hot) {
        const std::optional<TabId> single = tab_deck.deck().neighbour(*hot, d);
        // The neighbour is the target to fall back on; a double tap replaces it only when it finds
        // somewhere else to go.
        target = single;
        if (double_tap) {
            std::optional<TabId> jump;
            const auto where = tab_deck.deck().locate(*hot);
            const auto first_column = [&](deck::Side side) -> std::optional<TabId> {
                for (const auto& c : tab_deck.deck().columns)
                    if (c.side == side) return c.tab;
                return std::nullopt;
            };
            const auto last_column = [&](deck::Side side) -> std::optional<TabId> {
                std::optional<TabId> found;
                for (const auto& c : tab_deck.deck().columns)
                    if (c.side == side) found = c.tab;
                return found;
            };
            if (where && std::holds_alternative<deck::CellLocation>(*where)) {
                const auto cell = std::get<deck::CellLocation>(*where);
                const auto& row = tab_deck.deck().rows[cell.row];
                // Sideways from a row, the jump goes to the far column on that side, or to the
                // row's own end when that side has no column.
                if (d == deck::Direction::Left) {
                    jump = first_column(deck::Side::Left);
                    if (!jump) jump = row.cells.front().tab;
                } else if (d == deck::Direction::Right) {
                    jump = last_column(deck::Side::Right);
                    if (!jump) jump = row.cells.back().tab;
                } else if (auto x = centre_fraction(row, cell.index)) {
                    // For Up the first row with cells is kept, for Down each later one replaces
                    // it, so the last wins: with rows full, empty, full, Up gives 0 and Down gives
                    // 2. The tile there is picked by the centre of the current one, which keeps
                    // the jump in line.
                    std::optional<std::size_t> edge_row;
                    for (std::size_t k = 0; k < tab_deck.deck().rows.size(); ++k) {
                        if (tab_deck.deck().rows[k].cells.empty()) continue;
                        if (d == deck::Direction::Down || !edge_row) edge_row = k;
                    }
                    if (edge_row) jump = tab_deck.deck().tile_at_fraction(*edge_row, *x);
                }
            } else if (where && std::holds_alternative<deck::ColumnLocation>(*where) &&
                       (d == deck::Direction::Left || d == deck::Direction::Right)) {
                // From a column the jump looks across the deck: Left tries the first left column,
                // then the middle row's first tile, then the first right column.
                const auto middle = tab_deck.deck().middle_row();
                if (d == deck::Direction::Left) {
                    jump = first_column(deck::Side::Left);
                    if (!jump && middle) jump = tab_deck.deck().rows[*middle].cells.front().tab;
                    if (!jump) jump = first_column(deck::Side::Right);
                } else {
                    jump = last_column(deck::Side::Right);
                    if (!jump && middle) jump = tab_deck.deck().rows[*middle].cells.back().tab;
                }
            }
            // A jump that lands on the tile already in front is dropped, leaving the plain
            // neighbour as the target.
            if (jump && jump != hot) target = jump;
        }
    }
    // With nowhere to go, or when the focus fails, Down from the bottom tile opens the command bar
    // and gives it the keyboard, while Up makes sure the bar doesn't have it.
    if (target && focus_tab_by_id(*target)) return;
    if (d == deck::Direction::Up) {
        command_bar.live = false;
    } else if (d == deck::Direction::Down) {
        command_bar.shown = true;
        command_bar.live = true;
    }
}

void App::konami_unlocked() {
    // Kept from before the flag is set, for the log line alone.
    const bool before = prefs.config.wispet_unlocked;
    prefs.config.wispet_unlocked = true;
    prefs.config.wispet_active = true;
    (void)prefs.save_config();
    // The celebration and the chat line belong to the Daemon.
    base::log::debug("tallowin::app", "konami :: pixel mode {}", before ? "re-armed" : "unlocked");
}

void App::escape_frees_the_keyboard(InputFrame& in) {
    // Escape while the talk box's field holds the keyboard closes the box, and
    // goes no further; with the field let go it belongs to the tile in front.
    if (!views.presence || !views.presence->talk_typing) return;
    for (std::size_t i = 0; i < in.events.size(); ++i) {
        const auto* key = std::get_if<ev::Key>(&in.events[i]);
        // Releases are passed over. Only the first press is consumed, and returning at once means
        // the loop doesn't go on over a list that has just changed.
        if (!key || !key->pressed || key->key != Key::Escape) continue;
        views.presence->talk_open = false;
        views.presence->talk_typing = false;
        in.consume(i);
        return;
    }
}

void App::decide_keyboard_owner(Frame& frame) {
    // Settled before the owner is asked for, since both work on the same windows' state.
    views.one_field_at_a_time();
    switch (views.keyboard_owner(command_bar.live)) {
    // The bar counts as a terminal only when it is shown and has a tab; otherwise the keys have no
    // terminal to go to.
    case KeyboardOwner::CommandBar: keys.terminal_keyboard = command_bar.shown && command_bar.tab.has_value(); break;
    case KeyboardOwner::Tile:
        keys.terminal_keyboard = tab_deck.active_tab() && tab_deck.active_tab()->kind() == tab::TabKind::Terminal;
        break;
    default: keys.terminal_keyboard = false; break;
    }
    // The windows with fields to fill are moved through with Dear ImGui's
    // navigation; every other window keeps its focus itself, and the tiles
    // own the arrows.
    const bool fields_in_front =
        (views.settings_window.open && views.in_front(FrontWindow::Settings)) ||
        (views.persona_wizard.open && views.in_front(FrontWindow::PersonaWizard)) ||
        (views.onboarding.open && views.onboarding.interview && views.in_front(FrontWindow::WelcomeCard));
    // One of the two is called on each pass, so the navigation stops by itself in the first frame
    // after such a window closes or loses the front.
    if (fields_in_front) frame.start_keyboard_navigation();
    else frame.stop_keyboard_navigation();
}

} // namespace tallowin::app
