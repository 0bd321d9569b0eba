// Opening, closing, focusing, reopening and renaming tabs: the small set the
// frame, the chords and the commands need.

#include "app/app.hpp"
#include "app/log_targets.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "daemon/daemon.hpp"
#include "platform/stack_trace.hpp"
#include "scrollback/files.hpp"
#include "tab/titles.hpp"
#include "ui/cell_colors.hpp"
#include "ui/theme_colors.hpp"

#include <algorithm>
#include <utility>

namespace tallowin::app {
namespace {} // namespace

void App::close_tab(std::size_t index) {
    if (index >= tab_deck.tabs().size()) return;
    tab::Tab& t = tab_deck.tabs()[index];
    const TabId id = t.id;
    tab_deck.closed.window_min = prefs.config.reopen_window_min;
    const bool held = tab_deck.closed.window_min != 0 && !t.exited && t.kind() != tab::TabKind::Daemon;
    base::log::info(kTabsLog, "close_tab :: idx={} id={} remaining={} held={}", index, id, tab_deck.tabs().size() - 1,
                    held);
    // Who closed a tab matters when hunting a stray close, not in a normal log.
    if (base::log::enabled(base::log::Level::Debug, kTabsLog))
        base::log::debug(kTabsLog, "close_tab :: backtrace:\n{}", platform::stack_trace());
    tab::emit_event(workers.tab_events,
                    tab::TabEvent{tab::TabEvent::Closed{t.exited ? "shell-exited" : "user-closed"}});
    if (views.rename.target == id) views.rename = {};
    if (views.deck_drag && views.deck_drag->tab == id) views.deck_drag.reset();
    if (std::optional<tab::Tab> gone = tab_deck.close(index, held)) {
        if (auto file = scrollback::path(saving.persist.data_dir, gone->key)) {
            std::error_code ignored;
            std::filesystem::remove(*file, ignored);
        }
    }
    save_session();
}

bool App::focus_tab_by_id(TabId id) {
    const auto index = tab_deck.index_of(id);
    if (!index) return reopen_closed(id);
    if (!tab_deck.deck().locate(id) && tab_deck.edit_layout([id](deck::Deck& d) { return d.restore_minimized(id); }))
        save_session();
    (void)tab_deck.focus(*index);
    command_bar.live = false;
    return true;
}

void App::cycle_tab(int step) {
    const std::vector<TabId> order = tab_deck.deck().reading_order();
    if (order.empty()) return;
    std::size_t at = 0;
    if (auto id = tab_deck.active_id())
        if (auto it = std::find(order.begin(), order.end(), *id); it != order.end())
            at = static_cast<std::size_t>(it - order.begin());
    const auto n = static_cast<long>(order.size());
    const long next = ((static_cast<long>(at) + step) % n + n) % n;
    focus_tab_by_id(order[static_cast<std::size_t>(next)]);
}

bool App::reopen_closed(TabId id) {
    tab::Tab* back = tab_deck.reopen(id);
    if (!back) return false;
    tab::Tab& t = *back;
    t.font_size = prefs.font_size;
    if (pty::Pty* term = t.terminal()) {
        term->colors = current_term_colors();
        term->event_sink = workers.tab_events;
        views.tiles.remeasure(id);
    }
    announce_opened(workers, t);
    command_bar.live = false;
    save_session();
    base::log::info(kClosedLog, "closed :: reopened tab {}", id);
    return true;
}

bool App::reopen_newest() {
    if (auto id = tab_deck.closed.newest_live()) return reopen_closed(*id);
    base::log::info(kClosedLog, "closed :: nothing to reopen");
    return false;
}

void App::open_assistant_tab(bool caret) {
    if (!workers.services.daemon) return;
    // Asked to talk: the composer takes the keyboard from a pending rename.
    if (caret) views.rename = {};
    if (!workers.services.daemon->running()) {
        open_absent_daemon_tab(caret);
        return;
    }
    for (std::size_t i = 0; i < tab_deck.tabs().size(); ++i) {
        auto* view = std::get_if<tab::DaemonView>(&tab_deck.tabs()[i].payload);
        if (!view) continue;
        (void)tab_deck.focus(i);
        command_bar.live = false;
        if (caret) view->focus_input = true;
        return;
    }
    auto daemon = workers.services.daemon->handle();
    if (!daemon) return;
    std::string name = daemon->display_name();
    tab::Tab made = tab::Tab::new_daemon(tab_deck.next_id(), prefs.font_size,
                                         daemon_tile_view(std::move(daemon), prefs.config), name);
    std::get<tab::DaemonView>(made.payload).focus_input = caret;
    (void)tab_deck.open(std::move(made), TabDeck::Focus::TakeWithZoom);
    tab_deck.place_tiles();
    command_bar.live = false;
}

void App::open_absent_daemon_tab(bool caret) {
    auto note = absent_daemon_note(workers);
    if (!note) return;
    for (std::size_t i = 0; i < tab_deck.tabs().size(); ++i) {
        auto* view = std::get_if<tab::DaemonView>(&tab_deck.tabs()[i].payload);
        if (!view || view->daemon) continue;
        (void)tab_deck.activate(i);
        view->absent_note = std::move(*note);
        if (caret) view->focus_input = true;
        return;
    }
    tab::DaemonView view = daemon_tile_view(nullptr, prefs.config);
    view.absent_note = std::move(*note);
    // Kept for the composer of a Daemon still starting.
    view.focus_input = caret;
    (void)tab_deck.open(tab::Tab::new_daemon(tab_deck.next_id(), prefs.font_size, std::move(view)),
                        TabDeck::Focus::TakeWithZoom);
    tab_deck.place_tiles();
    command_bar.live = false;
}

bool App::set_assistant_enabled(bool on) {
    if (!on) {
        turn_daemon_off();
        return false;
    }
    if (!workers.services.daemon) {
        base::log::debug("tallowin::app", "daemon :: not available in this build");
        return false;
    }
    const bool was_running = workers.services.daemon->running();
    if (!was_running && !workers.services.daemon->set_enabled(true)) {
        if (workers.services.daemon->absent_note()) {
            open_absent_daemon_tab();
            return false;
        }
        base::log::warn("tallowin::app", "assistant :: boot failed — check [daemon] provider config");
        return false;
    }
    // A Daemon still starting shows "starting…" in its tile until it is up.
    open_talk();
    connect_tabs_to_daemon(tab_deck, workers, prefs.config);
    return true;
}

void App::open_talk() { open_assistant_tab(true); }

void App::turn_daemon_off() {
    for (std::size_t i = 0; i < tab_deck.tabs().size(); ++i) {
        if (tab_deck.tabs()[i].kind() != tab::TabKind::Daemon) continue;
        close_tab(i);
        break;
    }
    if (workers.services.daemon) (void)workers.services.daemon->set_enabled(false);
    connect_tabs_to_daemon(tab_deck, workers, prefs.config);
    // So that a Daemon turned on later is handed the whole list.
    workers.watched_folders.clear();
}

void App::persist_daemon_ambient(bool on) {
    if (workers.services.daemon) workers.services.daemon->persist_ambient(on);
}

void App::set_font_size(float size) {
    prefs.font_size = size;
    for (auto& t : tab_deck.tabs()) {
        t.font_size = size;
        views.tiles.remeasure(t.id);
    }
    if (command_bar.tab) {
        command_bar.tab->font_size = size;
        views.tiles.remeasure(command_bar.tab->id);
    }
}

void App::begin_rename(TabId id) {
    views.rename.target = id;
    views.rename.text = std::string();
    if (const tab::Tab* t = tab_deck.find_tab(id))
        views.rename.text = t->user_title ? *t->user_title : tab::display_title(t->user_title, t->title, t->cwd);
}

void App::commit_rename() {
    const RenameState pending = std::exchange(views.rename, {});
    if (!pending.target) return;
    tab::Tab* t = tab_deck.find_tab(*pending.target);
    if (!t) return;
    const std::string text = pending.text.value_or("");
    const std::string_view trimmed = base::trim(text);
    if (trimmed.empty())
        t->user_title.reset();
    else
        t->user_title = std::string(trimmed);
}

void App::cancel_rename() { views.rename = {}; }

} // namespace tallowin::app
