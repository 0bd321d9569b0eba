// Frame step 11's tab panels and step 15: the top strip with the tab pills
// while there are few tabs, the tabs sidebar (list or rail) from
// `sidebar_threshold` tabs on, the command bar at the bottom, and the bar's
// shell following the active tab's folder. Each view hands back what the
// user did; it is applied here after drawing, so the tab list never changes
// while a view walks it.

#include "app/app.hpp"
#include "app/log_targets.hpp"
#include "app/daemon_handoff.hpp"
#include "app/session_places.hpp"
#include "views/terminal_tile/tab_tile.hpp"

#include "views/command_bar/command_bar.hpp"
#include "views/command_bar/command_bar_model.hpp"
#include "views/tabs/tab_strip.hpp"
#include "views/tabs/panel_window.hpp"
#include "views/tabs/tabs_sidebar.hpp"
#include "ui/theme_colors.hpp"
#include "base/log.hpp"
#include "daemon/daemon.hpp"
#include "tab/titles.hpp"

#include <algorithm>

namespace tallowin::app {
namespace {

using panels::begin_panel;
using panels::end_panel;


struct KeysThisFrame {
    bool enter = false, escape = false, shift = false;
};
KeysThisFrame keys_of(const InputFrame& in) {
    KeysThisFrame k;
    for (const auto& e : in.events)
        if (const auto* key = std::get_if<ev::Key>(&e); key && key->pressed) {
            k.enter |= key->key == Key::Enter;
            k.escape |= key->key == Key::Escape;
        }
    k.shift = in.modifiers.shift;
    return k;
}

} // namespace

std::vector<tabs_sidebar::SidebarRow> App::sidebar_rows(SteadyClock::time_point now,
                                                        std::optional<std::chrono::milliseconds>* repaint) const {
    std::vector<tabs_sidebar::RowTab> listed;
    listed.reserve(tab_deck.tabs().size());
    for (const auto& t : tab_deck.tabs())
        listed.push_back({t.id, tab::display_title(t.user_title, t.title, t.cwd), t.cwd, t.last_activity, t.bell_at});
    const tabs_sidebar::RowInputs in{.reading_order = tab_deck.deck().reading_order(),
                                     .tray = tab_deck.deck().tray_tabs(),
                                     .active = tab_deck.active_id(),
                                     .command_bar_focus = command_bar.live,
                                     .idle_after_min = prefs.config.idle_after_min,
                                     .now = now};
    return tabs_sidebar::sidebar_rows(listed, in, repaint);
}

std::optional<tabstrip::DaemonChipInput> App::daemon_chip_input() const {
    if (!workers.services.daemon || !workers.services.daemon->running()) return std::nullopt;
    const std::shared_ptr<daemon::Daemon> d = workers.services.daemon->handle();
    if (!d || !d->view) return std::nullopt;
    return daemon_chip(*d);
}

void App::save_sidebar_setting(std::string_view word) {
    if (auto saved = prefs.save_config(); !saved)
        base::log::warn(kTabstripLog, "tabs :: could not save the sidebar {}: {}", word, saved.error().message);
}

void App::tab_panels(Frame& frame) {
    const Vec2f size = frame.content_size();
    const ThemeColors colors = current_theme_colors();
    const auto now = SteadyClock::now();
    const KeysThisFrame keys = keys_of(frame.input());
    deck::Rect room{0, 0, size.x, size.y};
    const bool strip = tab_deck.tabs().size() < prefs.config.sidebar_threshold;
    const std::vector<ClosedRow> closed = this->tab_deck.closed.rows();

    // The top strip while there are few tabs.
    if (strip) {
        const float h = tabstrip::top_strip_height();
        begin_panel("##top-strip", {0, 0, size.x, h}, colors.surfaces.bg_panel, 10, 6);
        const std::optional<tabstrip::DaemonChipInput> daemon = daemon_chip_input();
        // A sample's own frame shows the strip as the frame before drew it;
        // every other frame builds it, so its key need only hold what could
        // change with no frame asked for.
        if (!frame.for_readings_alone()) views.strip_drawing.forget();
        const auto strip_key = [&](const std::optional<tabstrip::DaemonChipInput>& chip) {
            ui::DrawingKey key;
            for (const auto& t : tab_deck.tabs()) {
                key.add(t.id).add(std::string_view(t.title)).add(t.cwd.has_value()).add(t.user_title.has_value());
                if (t.cwd) key.add(std::string_view(*t.cwd));
                if (t.user_title) key.add(std::string_view(*t.user_title));
                key.add(t.bell_at).add(t.last_activity);
            }
            key.add(tab_deck.active()).add(command_bar.live).add(command_bar.shown).add(prefs.config.idle_after_min);
            key.add(views.rename.target).add(views.rename.text.has_value());
            for (const ClosedRow& c : closed) key.add(c.id).add(c.minutes_left).add(c.running);
            key.add(chip.has_value());
            if (chip) key.add(std::string_view(chip->name)).add(chip->looking).add(chip->pending);
            return key.value();
        };
        std::vector<tabstrip::StripTab> listed;
        std::vector<SteadyClock::time_point> active_at;
        listed.reserve(tab_deck.tabs().size());
        for (const auto& t : tab_deck.tabs()) {
            listed.push_back({t.id, {}, t.bell_at, t.last_activity});
            active_at.push_back(t.last_activity);
        }
        tabstrip::TabStripResult r;
        const auto due = ui::draw_or_replay(
            {.drawing = &views.strip_drawing,
             .key = strip_key(daemon),
             .changes_at = tabstrip::next_idle_change(active_at, prefs.config.idle_after_min, now),
             .readings_alone = frame.for_readings_alone()},
            [&] {
                for (std::size_t i = 0; i < listed.size(); ++i) {
                    const auto& t = tab_deck.tabs()[i];
                    listed[i].title = tab::display_title(t.user_title, t.title, t.cwd);
                }
                tabstrip::TopStripInput in{
                    .strip = {.tabs = listed,
                              .active = tab_deck.active(),
                              .command_bar_focus = command_bar.live,
                              .rename_target = views.rename.text ? views.rename.target : std::nullopt,
                              .rename_text = views.rename.text ? &*views.rename.text : nullptr,
                              .idle_after_min = prefs.config.idle_after_min,
                              .now = now,
                              .closed = closed,
                              .enter = keys.enter,
                              .escape = keys.escape},
                    .bar_shown = command_bar.shown,
                    .bar_live = command_bar.live,
                    .width = size.x - 20,
                    .daemon = daemon,
                    .shift = keys.shift};
                return tabstrip::top_strip_ui(in, r);
            });
        if (due) frame.request_repaint_after(*due);
        end_panel();
        room.min_y = h;
        apply_strip_result(r);
    }

    // The settings file the start could not use, along the bottom.
    if (views.settings_file_note) {
        // Never more than half of what the panels left: the deck keeps its room.
        const float h = std::min(panels::note_line_height(*views.settings_file_note, size.x),
                                 std::max(1.0f, room.height() / 2));
        if (panels::note_line("##settings-file-note", {0, room.max_y - h, size.x, room.max_y}, colors.surfaces.bg_bar,
                              colors.accents.amber, *views.settings_file_note))
            views.settings_file_note.reset();
        room.max_y -= h;
    }

    // The command bar along the bottom.
    if (command_bar.shown && command_bar.tab) {
        const float h = std::min(command_bar::panel_height(prefs.font_size), std::max(1.0f, room.height() / 2));
        begin_panel("##command-bar", {0, room.max_y - h, size.x, room.max_y}, colors.surfaces.bg_bar, 14, 10);
        const bool keyboard = views.keyboard_owner(command_bar.live) == KeyboardOwner::CommandBar;
        const auto out = command_bar::command_bar_frame(command_bar.live, keyboard, [&](bool kb) {
            return tab_tile_ui(*command_bar.tab, frame, kb, views.tiles);
        });
        end_panel();
        room.max_y -= h;
        if (out.hide) {
            command_bar.shown = false;
            command_bar.live = false;
        } else if (out.terminal_clicked) {
            command_bar.live = true;
        }
    } else if (command_bar.tab) {
        command_bar.tab->pump();  // hidden, it keeps running and collecting output
    }

    // Where this window's tabs host the Claude Code sessions, once for both panels.
    const bool places_wanted = prefs.config.agents_panel || prefs.config.activity_panel || views.activity.open;
    const agents_panel::SessionPlaces places = places_wanted
                                                   ? session_tab_places(tab_deck, views.agents_copy.inputs.sessions)
                                                   : agents_panel::SessionPlaces{};
    agents_panel_step(frame, room, places);
    dock_panel(frame, room, places);

    // The sidebar from `sidebar_threshold` tabs on.
    if (!strip) {
        const bool collapsed = prefs.config.tabs_collapsed;
        const float saved_width = prefs.config.tabs_width;
        std::optional<std::chrono::milliseconds> due;
        const std::vector<tabs_sidebar::SidebarRow> rows = sidebar_rows(now, &due);
        if (due) frame.request_repaint_after(*due);
        const tabs_sidebar::PanelWidth pw =
            tabs_sidebar::panel_width(views.tabs_drag_width, collapsed, saved_width, room.width());
        const float margin = pw.rail ? 4.0f : 8.0f;
        begin_panel("##tabs-sidebar", {room.min_x, room.min_y, room.min_x + pw.width, room.max_y},
                    colors.surfaces.bg_panel, margin, 7);
        tabs_sidebar::PanelFold fold;
        const tabs_sidebar::SidebarInput in{.rows = rows,
                                            .closed = closed,
                                            .open_tabs = tab_deck.tabs().size(),
                                            .rename_target = views.rename.text ? views.rename.target : std::nullopt,
                                            .rename_text = views.rename.text ? &*views.rename.text : nullptr,
                                            .rail = pw.rail,
                                            .collapsed = collapsed,
                                            .saved_width = saved_width,
                                            .live_width = &views.tabs_drag_width,
                                            .enter = keys.enter,
                                            .escape = keys.escape};
        const tabs_sidebar::Requests requests = tabs_sidebar::tabs_sidebar_ui(in, fold);
        end_panel();
        room.min_x += pw.width;
        if (auto word = tabs_sidebar::apply_fold(prefs.config, fold)) save_sidebar_setting(*word);
        apply_sidebar_requests(frame, requests);
    } else {
        views.tabs_drag_width.reset();
    }
    views.deck_room = room;
}

void App::apply_strip_result(const tabstrip::TabStripResult& r) {
    if (r.begin_rename) begin_rename(*r.begin_rename);
    if (r.commit_rename) commit_rename();
    if (r.cancel_rename) cancel_rename();
    if (r.new_tab) new_shell_tab();
    if (r.focus && tab_deck.activate(*r.focus)) command_bar.live = false;
    if (r.close) close_tab(*r.close);
    if (r.reopen) reopen_closed(*r.reopen);
    if (r.open_daemon) open_assistant_tab(*r.open_daemon);
}

void App::apply_sidebar_requests(Frame& frame, const tabs_sidebar::Requests& requests) {
    using K = tabs_sidebar::SidebarRequest::Kind;
    for (const auto& q : requests) {
        switch (q.kind) {
        case K::Go: focus_tab_by_id(q.payload); break;
        case K::BeginRename: begin_rename(q.payload); break;
        case K::CommitRename: commit_rename(); break;
        case K::CancelRename: cancel_rename(); break;
        case K::Close:
            if (auto index = tab_deck.index_of(q.payload)) close_tab(*index);
            break;
        case K::ToggleMinimize:
            if (tab_deck.deck().locate(q.payload))
                minimize_tile(q.payload);
            else if (tab_deck.edit_layout([&](deck::Deck& d) { return d.restore_minimized(q.payload); }))
                save_session();
            break;
        case K::NewShell: new_shell_tab(); break;
        case K::OpenSwitcher: run_command(frame, CommandId::SwitchTab); break;
        case K::ReopenClosed: reopen_closed(q.payload); break;
        case K::SetFolded:
            prefs.config.tabs_collapsed = q.payload != 0;
            save_sidebar_setting("fold");
            break;
        }
    }
}

void App::command_bar_follows_folder() {
    pty::Pty* bar = command_bar.tab ? command_bar.tab->terminal() : nullptr;
    command_bar::FollowInput in;
    if (const tab::Tab* active = tab_deck.active_tab(); active && active->cwd) in.cwd = *active->cwd;
    if (command_bar.folder) in.sent = *command_bar.folder;
    in.bar_ready = bar && !bar->console();
    in.powershell = bar && bar->is_powershell();
    command_bar::FollowAction a = command_bar::follow(in);
    if (a.bytes) bar->write(*a.bytes);
    if (a.refused)
        base::log::warn(kTabstripLog, "command bar :: not following a folder whose name holds control characters");
    if (a.record) command_bar.folder = std::move(a.record);
}

} // namespace tallowin::app
