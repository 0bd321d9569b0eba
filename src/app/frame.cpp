// App::update: one frame, in a fixed order. Nothing here blocks; workers'
// results are drained where they are shown.

#include "app/app.hpp"
#include "app/log_targets.hpp"
#include "app/shortcuts.hpp"
#include "app/daemon_handoff.hpp"
#include "app/kestrin_tiles.hpp"
#include "app/persona_wizard_step.hpp"
#include "app/agent_notices.hpp"
#include "app/face_handoff.hpp"
#include "app/first_layout.hpp"
#include "app/onboarding.hpp"
#include "app/views_frame.hpp"
#include "app/window_focus.hpp"

#include "ui/cell_painter.hpp"
#include "ui/left_out_modals.hpp"
#include "ui/scale.hpp"
#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "ui/typed_ahead.hpp"
#include "base/log.hpp"
#include "startup_trace.hpp"


#include <algorithm>

namespace tallowin::app {
namespace {


// Keys that type text when pressed alone; their names would spell what the
// user types, so the key log leaves them out.
bool types_text(const ev::Key& k) {
    if (k.mods.ctrl || k.mods.alt || k.mods.mac_cmd) return false;
    return is_character_key(k.key);
}

std::string key_name(Key key) {
    static constexpr const char* kNamed[] = {"Space", "Enter", "Tab", "Backspace", "Escape", "Insert", "Delete",
                                             "Home", "End", "PageUp", "PageDown", "ArrowUp", "ArrowDown",
                                             "ArrowLeft", "ArrowRight"};
    const int k = static_cast<int>(key);
    if (key >= Key::A && key <= Key::Z) return std::string(1, static_cast<char>('A' + (k - static_cast<int>(Key::A))));
    if (key >= Key::Num0 && key <= Key::Num9) return "Num" + std::to_string(k - static_cast<int>(Key::Num0));
    if (key >= Key::Space && key <= Key::Right) return kNamed[k - static_cast<int>(Key::Space)];
    // GCC 12 at -O3 sees overlapping copies in the inlined string concatenation
    // (its bug 105329): the strings are distinct temporaries.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    if (key >= Key::F1 && key <= Key::F24) return "F" + std::to_string(k - static_cast<int>(Key::F1) + 1);
#pragma GCC diagnostic pop
    static constexpr const char* kPunct[] = {"Minus", "Equals", "Plus", "Comma", "Period", "Slash", "Backslash",
                                             "OpenBracket", "CloseBracket", "Semicolon", "Quote", "Backtick"};
    if (key >= Key::Minus && key <= Key::Backtick) return kPunct[k - static_cast<int>(Key::Minus)];
    return "Unknown";
}

} // namespace

void App::update(Frame& frame) {
    take_held_input(frame);               // keys in the order they came, one chord per frame
    // Restored shells behind the front one start once the first frame is out:
    // forking hundreds of them would slow the frame that shows the window.
    if (first_frame_logged_) {
        start_restored_shells();
        workers.shell_starter.release();
        start_after_first_frame();
    }
    adopt_started_shells();
    // Before any tab is pumped, so the first output of a new Daemon's run reaches it.
    connect_tabs_to_daemon(tab_deck, workers, prefs.config);
    if (workers.hub_client) react_to_hub_events(workers.hub_client->drain_events(), [this] {
        follow_hub(*workers.torvane);
        hand_over_panel_flags();
        workers.agents.refresh();
    });
    if (workers.services.kestrins) workers.services.kestrins->take_events();
    take_kestrin_store_events();
    deliver_kestrin_builds(workers, tab_deck, wake_hook());
    apply_scale();                        // 1
    if (!first_frame_logged_) fit_first_layout(frame);
    log_focus_and_keys(frame);            // 2
    drive_kestrin_tiles(keys.window_focused, frame.placement().minimized);
    handle_close_request(frame);          // 3
    run_shortcuts(frame);                 // 4
    forget_chord_text(frame.input(), false);  // the chords' letters are no field's
    file_drops_step(frame);               // 5
    palette_step(frame);                  // 6
    agent_picker_step(frame);
    switcher_step(frame);                 // 7
    close_exited_tabs(frame);             // 8
    if (!tabs_empty_rule(frame)) return;  // 9
    modal_windows(frame);                 // 10
    const bool renaming = views.rename.target.has_value();
    take_agents_copy(*workers.agents.watch, views.agents_copy, views.face_handoff);
    tab_panels(frame);                    // 11 (with the dock; the agents panel comes with its subsystem)
    // The Enter or Escape that ended a rename belongs to the field.
    if (renaming && !views.rename.target) take_enter_and_escape(frame.input());
    daemon_handoff_before_deck();         // 12
    central_deck(frame);                  // 13
    take_face_choices(tab_deck, views);
    take_agent_notices(*workers.agents.watch, views.face_handoff, views.presence.has_value());
    floating_face_step(frame);            // 14
    face_request_step();
    command_bar_follows_folder();         // 15
    hand_over_watched_folders(workers, tab_deck);  // 16
    answer_kestrin_calls(frame);
    hand_over_watched_kestrins(workers, tab_deck, wake_hook());
    send_focus_events(workers, tab_deck);
    if (views.snapshot) views.snapshot->step(frame);  // 17
    periodic_work(frame);                 // 18
    if (!first_frame_logged_) {
        first_frame_logged_ = true;
        base::log::debug(kAppLog, "startup :: first frame built with {} tab(s), {} shell(s) still starting",
                         tab_deck.tabs().size(), restore_jobs_.size() + workers.shell_starter.outstanding());
        // The next frame starts what this one did not show.
        if (workers.repainter) workers.repainter->request();
    }
    if (!first_output_logged_ && tab_deck.active_tab()) {
        // The prompt has moved the cursor of the tile in front.
        const pty::Pty* term = tab_deck.active_tab()->terminal();
        if (term && !term->shell_pending() && !term->earlier_output && term->term->cursor().col > 0) {
            first_output_logged_ = true;
            startup_trace::phase("first shell output drawn");
        }
    }
}

void App::apply_scale() {
    const float s = ui_scale_for(prefs.font_size);
    style::set_ui_scale(std::isnormal(s) && s > 0 ? s : 1.0f);
}

void App::fit_first_layout(Frame& frame) {
    const float width = frame.content_size().x;
    if (!(width > 0)) return;
    const float cell_width = cells::measure(prefs.font_size).cell_width;
    if (!fit_start_layout(prefs.config, width, cell_width)) return;
    // A form for this window's size, not a choice: saves leave it out of the file.
    prefs.take_as_written({"agents_collapsed", "dock_collapsed", "command_bar"});
    command_bar.shown = prefs.config.command_bar;
    base::log::info(kAppLog, "layout :: the window is narrow, so the side panels start on their rails{}",
                    command_bar.shown ? "" : " and the command bar starts hidden");
}

void App::log_focus_and_keys(Frame& frame) {
    const InputFrame& in = frame.input();
    if (const auto before = keys.follow_focus(in))
        base::log::debug(kAppLog, "focus :: {} (prev {})", keys.window_focused ? "gained" : "lost", *before);
    tell_window_focus(workers.agents, workers.metrics, keys.window_focused);
    if (!base::log::enabled(base::log::Level::Debug, kAppLog)) return;
    for (const auto& e : in.events) {
        if (const auto* k = std::get_if<ev::Key>(&e)) {
            // What the user types stays out of the log: a password typed at a
            // prompt would otherwise be written in clear.
            const std::string name = types_text(*k) ? std::string("(text key)") : key_name(k->key);
            base::log::debug(kAppLog, "key :: {} pressed={} repeat={} mods=[{}{}{}{}{}] (focused={})", name,
                             k->pressed, k->repeat, "", k->mods.ctrl ? "⌃" : "", k->mods.alt ? "⌥" : "",
                             k->mods.shift ? "⇧" : "", k->mods.mac_cmd ? "⌘mac" : "", keys.window_focused);
        } else if (const auto* t = std::get_if<ev::Text>(&e)) {
            base::log::debug(kAppLog, "text :: ({} byte(s) hidden)", t->text.size());
        }
    }
}

void App::handle_close_request(Frame& frame) {
    if (!frame.input().close_requested) return;
    if (views.quit_modal_open || views.quit_intent) return;  // the close goes through
    base::log::info(kAppLog, "close_requested from OS — popping confirmation modal");
    open_quit_dialog();
    frame.cancel_close();
}

void App::close_exited_tabs(Frame& frame) {
    for (std::size_t i = tab_deck.tabs().size(); i-- > 0;)
        if (tab_deck.tabs()[i].exited) close_tab(i);
    tab_deck.closed.window_min = prefs.config.reopen_window_min;
    answer_machine_requests();
    if (const auto due = tab_deck.closed.upkeep())
        frame.request_repaint_after(std::chrono::ceil<std::chrono::milliseconds>(
            std::min<SteadyClock::duration>(*due, std::chrono::hours(24))));
    if (command_bar.tab && command_bar.tab->exited) command_bar.tab.reset();
    start_command_bar_shell();
}

void App::start_command_bar_shell() {
    if (command_bar.tab || !command_bar.shown || !command_bar.may_start) return;
    auto bar = workers.spawn_shell(kCommandBarTabId, std::nullopt, prefs.font_size);
    if (!bar) {
        command_bar.may_start = false;
        return;
    }
    bar->title = "command bar";
    command_bar.tab.emplace(std::move(*bar));
    command_bar.folder.reset();  // a new shell is sent the folder again
}

bool App::tabs_empty_rule(Frame& frame) {
    if (!tab_deck.tabs().empty()) return true;
    if (views.quit_intent) {
        base::log::info(kAppLog, "tabs empty + quit_intent → closing window");
        frame.close();
        return false;
    }
    base::log::info(kAppLog, "tabs empty without quit_intent → respawning a fresh tab");
    new_shell_tab();
    if (tab_deck.tabs().empty()) {
        base::log::error(kAppLog, "respawn failed; closing window to avoid retry loop");
        frame.close();
        return false;
    }
    return true;
}

void App::modal_windows(Frame& frame) {
    settings_step(frame);
    persona_wizard_step(frame);
    face_gallery_step(frame, views, prefs, workers);
    onboarding_step(frame);
    quit_dialog_step(frame);
    new_machine_step(frame);
    kestrins_window_step(frame);
    kestrin_store_step(frame);
    machine_windows_step(frame);
    // The welcome card or Settings stepped aside or closed: not left blocking the window.
    ui::close_left_out_modals();
}

// App::central_deck is in deck_panel.cpp.

void App::periodic_work(Frame& frame) {
    persist_frame_step(frame, !first_frame_logged_);
    forget_gone_tiles();
}

void App::forget_gone_tiles() {
    // Only past what could still be shown, so a frame seldom walks the lists
    // and few states are ever kept for gone tabs.
    if (views.tiles.size() <= tab_deck.tabs().size() + tab_deck.closed.size() + 1) return;
    views.tiles.keep_only([this](TabId id) {
        if (command_bar.tab && command_bar.tab->id == id) return true;
        if (std::ranges::any_of(tab_deck.tabs(), [id](const tab::Tab& t) { return t.id == id; })) return true;
        return std::ranges::any_of(tab_deck.closed.entries, [id](const ClosedTab& e) { return e.tab.id == id; });
    });
}

} // namespace tallowin::app
