// What the window and the running Daemon hand each other every frame.

#include "app/daemon_handoff.hpp"

#include "app/app.hpp"
#include "app/openers.hpp"
#include "base/text.hpp"
#include "daemon/daemon.hpp"
#include "platform/helpers.hpp"
#include "tab/titles.hpp"
#include "viewer/doc.hpp"
#include "vt/terminal.hpp"
#include "vt/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::app {
namespace {

// Passes state between the window's tabs and the running Daemon, and does nothing for most steps
// while none runs. Before the deck is drawn, the focused terminal's text and folder and the
// looking flag go into the Daemon's mutex-guarded slots, its tiles get the face settings, and its
// queued requests are carried out. Other functions attach the Daemon's event sink to the
// terminals, hand over the folders to watch and send focus changes. Each of these compares the
// present state with what `Workers` remembers from last time, so an unchanged frame sends nothing.
std::shared_ptr<daemon::Daemon> running_daemon(const Workers& workers) {
    if (!workers.services.daemon || !workers.services.daemon->running()) return nullptr;
    return workers.services.daemon->handle();
}

void record_tool_line(daemon::Daemon& d, std::string body) {
    d.record_chat(daemon::new_line(daemon::Speaker::Tool, std::move(body)));
}

// With no active tab, or a tile in front that has no terminal, this returns early, and the Daemon
// keeps the text, folder and hot terminal of the last one that had.
void copy_focused_terminal(const TabDeck& tabs, DaemonHandoffState& handoff, daemon::Daemon& d) {
    const tab::Tab* t = tabs.active_tab();
    if (!t) return;
    const pty::Pty* term = t->terminal();
    if (!term || !term->term) return;
    // An id, not a pointer: the tab may be gone by the time something is typed into it, and the
    // lookup then finds nothing.
    handoff.hot_terminal = t->id;
    std::string text;
    {
        // The terminal's lock is let go before the context's mutex is taken, so the two are never
        // held together here.
        const auto lock = term->lock();
        text = terminal_text(*term->term, d.config.scrollback_lines);
    }
    {
        std::lock_guard lock(d.terminal_context->mutex);
        d.terminal_context->value = std::move(text);
    }
    std::lock_guard lock(d.working_folder->mutex);
    d.working_folder->value = t->cwd;
}

void copy_face_settings(TabDeck& tabs, std::uint64_t avatar_epoch, const AppConfig& config) {
    for (auto& t : tabs.tabs()) {
        auto* view = std::get_if<tab::DaemonView>(&t.payload);
        if (!view) continue;
        // A new epoch means the picture held is out of date: it is dropped, and the mark that
        // loading was tried is cleared with it.
        if (view->avatar_epoch != avatar_epoch) {
            view->avatar_epoch = avatar_epoch;
            view->avatar.reset();
            view->avatar_tried = false;
        }
        if (view->avatar_mode == config.avatar_mode && view->wispet_unlocked == config.wispet_unlocked &&
            view->wispet_active == config.wispet_active)
            continue;
        view->avatar_mode = config.avatar_mode;
        view->wispet_unlocked = config.wispet_unlocked;
        view->wispet_active = config.wispet_active;
    }
}

// Only the first Daemon tile counts. It must be the active tab and, when a tile is zoomed, the
// zoomed one; failing that, an open talk panel counts as looking.
bool user_is_looking(const TabDeck& deck, const ViewStates& views) {
    const auto tabs = deck.tabs();
    const auto first = std::ranges::find_if(tabs, [](const tab::Tab& t) { return t.kind() == tab::TabKind::Daemon; });
    if (first != tabs.end() && static_cast<std::size_t>(first - tabs.begin()) == deck.active() &&
        (!deck.zoom() || *deck.zoom() == first->id))
        return true;
    return views.presence && views.presence->talk_open;
}

void set_looking(daemon::Daemon& d, bool looking) {
    std::lock_guard lock(d.view->mutex);
    auto& v = d.view->data;
    if (v.focused != looking) v.focused = looking;
    // Looking clears the unread flag; looking away leaves it as it was.
    if (looking) v.unread = false;
}

std::optional<std::string> active_folder(const TabDeck& tabs) {
    const tab::Tab* t = tabs.active_tab();
    return t ? t->cwd : std::nullopt;
}

// Into the terminal the user last worked in, not the tile in front (the
// Daemon's own, when its button was clicked); the tile comes to the front.
void type_into_hot_terminal(App& app, daemon::Daemon& d, const daemon::DaemonRequest::TypeIntoTerminal& typed) {
    const auto& hot = app.workers.daemon_handoff.hot_terminal;
    tab::Tab* t = hot ? app.tab_deck.find_tab(*hot) : nullptr;
    // A closed or exited tab counts as no terminal. The report then carries no title and nothing
    // is written.
    pty::Pty* term = t && !t->exited ? t->terminal() : nullptr;
    if (!term) {
        daemon::report_typed(d.handles(), typed.label, typed.text, std::nullopt);
        return;
    }
    // The leading byte is Ctrl+U, which in the usual shell line editing clears what stands before
    // the cursor, so the text does not join a half-typed command. No Enter is added here.
    term->write("\x15" + typed.text);
    std::string title = tab::display_title(t->user_title, t->title, t->cwd);
    (void)app.focus_tab_by_id(t->id);
    daemon::report_typed(d.handles(), typed.label, typed.text, std::move(title));
}

// Given contents win over a path: the path then only decides between Markdown and plain text, and
// nothing is read from disk. A path alone is loaded as a file. Failures are recorded as a tool
// line in the Daemon's chat.
void open_tab(App& app, daemon::Daemon& d, daemon::DaemonRequest::OpenTab request) {
    if (!request.path && !request.contents) {
        record_tool_line(d, "open_tab: neither path nor contents provided");
        return;
    }
    if (request.contents) {
        const auto kind = content_kind(request.path);
        tab::ViewerState viewer;
        viewer.content = kind;
        viewer.doc = std::make_shared<viewer::ViewerDoc>(kind == tab::ViewerState::Content::Markdown
                                                             ? viewer::ViewerDoc::markdown(std::move(*request.contents))
                                                             : viewer::ViewerDoc::text(std::move(*request.contents)));
        app.push_viewer_tab(std::move(viewer), std::move(request.title), active_folder(app.tab_deck), request.focus);
    } else {
        const std::string path = expand_home(*request.path, platform::home_env());
        auto viewer = load_viewer(path, app.wake_hook());
        if (!viewer) {
            // Names the path as it was asked for, not the expanded one.
            record_tool_line(d, fmt::format("open_tab {}: {}", *request.path, viewer.error().message));
            return;
        }
        app.push_viewer_tab(std::move(*viewer), std::move(request.title), active_folder(app.tab_deck), request.focus);
    }
}

void carry_out_requests(App& app, daemon::Daemon& d) {
    std::vector<daemon::DaemonRequest> requests;
    {
        std::lock_guard lock(d.tab_requests->mutex);
        // The queue is emptied in one swap and worked through after the lock is released, so the
        // Daemon can queue more meanwhile; those wait for the next call.
        requests.swap(d.tab_requests->value);
    }
    for (auto& r : requests) {
        // Whatever is not typing is taken as OpenTab, and `std::get` throws on anything else, so a
        // new kind of request needs its own branch here.
        if (auto* typed = std::get_if<daemon::DaemonRequest::TypeIntoTerminal>(&r.request))
            type_into_hot_terminal(app, d, *typed);
        else
            open_tab(app, d, std::get<daemon::DaemonRequest::OpenTab>(std::move(r.request)));
    }
}

} // namespace

std::optional<std::string> absent_daemon_note(const Workers& workers) {
    const auto& service = workers.services.daemon;
    if (!service) return std::nullopt;
    // The service's own note goes before "starting…".
    if (auto note = service->absent_note()) return note;
    if (service->starting()) return std::string(kDaemonStarting);
    return std::nullopt;
}

namespace {

// A tile opened while the Daemon started takes it up in place, keeping its
// place in the deck and whether its composer wants the keyboard.
void fill_waiting_tiles(TabDeck& tabs, const Workers& workers, const AppConfig& config,
                        const std::shared_ptr<daemon::Daemon>& d) {
    for (auto& t : tabs.tabs()) {
        auto* view = std::get_if<tab::DaemonView>(&t.payload);
        // Tiles that already hold a Daemon are left alone, even if it is not the one running now.
        if (!view || view->daemon) continue;
        if (d) {
            // The whole view is replaced on the next line, so the keyboard wish has to be saved
            // first.
            const bool focus = view->focus_input;
            *view = daemon_tile_view(d, config);
            view->focus_input = focus;
        } else if (view->absent_note == kDaemonStarting) {
            // Only a tile still showing "starting…" is updated. It keeps that text while the start
            // goes on, then takes the service's note or, without one, the general text that the
            // start failed. Tiles with another note keep it.
            view->absent_note = absent_daemon_note(workers).value_or(std::string(kDaemonDidNotStart));
        }
    }
}

} // namespace

void connect_tabs_to_daemon(TabDeck& tabs, Workers& workers, const AppConfig& config) {
    const auto d = running_daemon(workers);
    fill_waiting_tiles(tabs, workers, config, d);
    auto& w = workers;
    // Two handles belong to the same Daemon when neither orders before the other by owner. This
    // also tells a restarted Daemon from the earlier one.
    const bool made_for_d = !w.tab_events_for.owner_before(d) && !d.owner_before(w.tab_events_for);
    // Nothing to do when the sink already belongs to this Daemon, or when there is neither a
    // Daemon nor a sink left to take back.
    if (d ? made_for_d && w.tab_events : !w.tab_events) return;
    // Without a Daemon this is null, and the loop below then clears the sink of every terminal.
    w.tab_events = d ? daemon::tile_event_sink(d->events) : nullptr;
    w.tab_events_for = d;
    // A Daemon that starts is handed every folder.
    w.watched_folders.clear();
    for (auto& t : tabs.tabs())
        if (pty::Pty* term = t.terminal()) term->event_sink = w.tab_events;
}

void announce_opened(const Workers& workers, const tab::Tab& t) {
    tab::emit_event(workers.tab_events, tab::TabEvent{tab::TabEvent::Opened{t.title, t.cwd}});
}

std::vector<std::filesystem::path> tile_folders(std::span<const tab::Tab> tabs) {
    std::vector<std::filesystem::path> folders;
    for (const auto& t : tabs) {
        if (!t.cwd) continue;
        // Tabs without a terminal, such as viewers, still count with their folder; only a console
        // is left out.
        if (const auto* term = t.terminal(); term && term->console()) continue;
        folders.emplace_back(*t.cwd);
    }
    std::ranges::sort(folders);
    // `unique` drops neighbouring duplicates only, hence the sort: /b, /a, /b becomes /a, /b. The
    // sorted order also lets the caller compare two lists directly.
    const auto [first, last] = std::ranges::unique(folders);
    folders.erase(first, last);
    return folders;
}

// Belongs after `connect_tabs_to_daemon`, which empties the remembered list when the Daemon
// changes, so that the comparison here finds a difference.
void hand_over_watched_folders(Workers& workers, const TabDeck& tabs, bool again) {
    if (!workers.services.daemon || !workers.services.daemon->running()) return;
    auto folders = tile_folders(tabs.tabs());
    if (!again && folders == workers.watched_folders) return;
    workers.services.daemon->follow_folders(folders);
    workers.watched_folders = std::move(folders);
}

// The avatar epoch keeps its default; `copy_face_settings` brings it up to date before a later
// deck.
tab::DaemonView daemon_tile_view(std::shared_ptr<daemon::Daemon> daemon, const AppConfig& config) {
    tab::DaemonView view;
    view.daemon = std::move(daemon);
    view.avatar_mode = config.avatar_mode;
    view.wispet_unlocked = config.wispet_unlocked;
    view.wispet_active = config.wispet_active;
    return view;
}

namespace {

// The dim line this program puts between a restored shell's earlier output
// and its new session: its own, not the shell's.
bool earlier_marker_row(std::string_view row) {
    // Both ends must match, whatever stands between them. The row has to come without trailing
    // blanks, or the second test fails.
    return row.starts_with("\u2500\u2500 earlier") && row.ends_with("\u2500\u2500");
}

} // namespace

// Rows are numbered from the top of the screen, with history at negative numbers: 3 history rows
// and a screen of 5 run from -3 to 4. The walk goes upward from the last written row, so a long
// history is read only as far as `max_lines` asks. A terminal with nothing written gives an empty
// string.
std::string terminal_text(const vt::Terminal& term, std::size_t max_lines) {
    // A row that wraps onto the next keeps its trailing blanks: they are
    // part of the line.
    const auto text_of = [&](int l, bool trim) {
        // Empty cells and the spacer cells beside wide characters add nothing, so a wide character
        // appears once.
        std::string row;
        for (const vt::Cell& cell : term.line(l).cells())
            if (cell.ch != 0 && !cell.has(vt::flag::kSpacers)) vt::append_utf8(row, cell.ch);
        while (trim && !row.empty() && row.back() == ' ') row.pop_back();
        return row;
    };
    // The blank rows under the prompt say nothing: the text ends at the last written row.
    const int oldest = -static_cast<int>(term.history_size());
    int end = static_cast<int>(term.rows());
    while (end > oldest && text_of(end - 1, true).empty()) --end;
    // Whole lines as the program wrote them, newest first: the rows a line
    // was soft-wrapped over are joined again.
    std::vector<std::string> lines;
    // `l` is one past the last row of the line being read. The limit counts joined lines, not
    // rows, and marker lines do not use it up.
    for (int l = end; l > oldest && lines.size() < max_lines;) {
        // Climbs to the first row of the line. If rows 4 and 5 wrap and row 6 does not, then from
        // `l` = 7 the start goes 6, 5, 4, rows 4 to 6 are joined, and the walk goes on from 4.
        int start = l - 1;
        while (start > oldest && term.line(start - 1).wrapped()) --start;
        std::string line;
        // Only the line's last row is trimmed.
        for (int r = start; r < l; ++r) line += text_of(r, r + 1 == l);
        if (!earlier_marker_row(line)) lines.push_back(std::move(line));
        l = start;
    }
    std::string out;
    // The lines were gathered newest first, so they are written out in reverse.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        out += *it;
        out += '\n';
    }
    return out;
}

std::string expand_home(std::string_view path, const std::optional<std::filesystem::path>& home) {
    if (!home) return std::string(path);
    if (path == "~") return home->string();
    // Both characters of "~/" are cut: a rest that began with a slash would be an absolute path
    // and replace the home folder when joined. Forms such as "~name/x" fall through unchanged.
    if (path.starts_with("~/")) return (*home / std::filesystem::path(path.substr(2))).string();
    return std::string(path);
}

// Without a path there is no ending to go by, and the contents are shown as plain text.
tab::ViewerState::Content content_kind(const std::optional<std::string>& path) {
    if (path && viewer::is_markdown_ext(viewer::file_ending(*path))) return tab::ViewerState::Content::Markdown;
    return tab::ViewerState::Content::Text;
}

std::optional<tab::TabEvent> focus_event(const std::optional<FocusRecord>& before, const FocusRecord& now) {
    // A tab that only moved to another index counts as a focus change too. Having no earlier
    // record ends here as well, so `before` can be read below.
    if (!before || before->index != now.index || before->tab_id != now.tab_id)
        return tab::TabEvent{tab::TabEvent::FocusChanged{}};
    // A folder that becomes unknown sends nothing. When focus and folder change together, only the
    // focus event goes out.
    if (now.folder && now.folder != before->folder)
        return tab::TabEvent{tab::TabEvent::FolderChanged{*now.folder, before->folder}};
    return std::nullopt;
}

// The order matters: the focused terminal is noted before the requests run, so text to type goes
// to the terminal in front in this frame.
void App::daemon_handoff_before_deck() {
    const auto d = running_daemon(workers);
    if (!d) return;
    copy_focused_terminal(tab_deck, workers.daemon_handoff, *d);
    copy_face_settings(tab_deck, views.face_handoff.avatar_epoch, prefs.config);
    set_looking(*d, user_is_looking(tab_deck, views));
    carry_out_requests(*this, *d);
}

// The exchange clears the tile's choice, so each is passed on once. If several tiles made one, the
// last in tab order wins.
void take_face_choices(TabDeck& tabs, ViewStates& views) {
    for (auto& t : tabs.tabs())
        if (auto* view = std::get_if<tab::DaemonView>(&t.payload); view && view->avatar_choice)
            views.face_request = std::exchange(view->avatar_choice, std::nullopt);
}

void send_focus_events(Workers& workers, const TabDeck& tabs) {
    auto& record = workers.daemon_handoff.focus_record;
    const tab::Tab* t = tabs.active_tab();
    if (!t) {
        // Forgetting the record makes the next active tab count as a focus change, even if it is
        // the same one.
        record.reset();
        return;
    }
    FocusRecord now{tabs.active(), t->id, t->cwd};
    if (const auto d = running_daemon(workers))
        if (auto event = focus_event(record, now))
            (void)d->events->try_send(daemon::ObserverMsg{daemon::ObserverMsg::Tile{std::move(*event)}});
    // Updated with or without a Daemon, and whether or not the message was accepted, so an event
    // is not repeated and a Daemon that starts later gets no stale change.
    record = std::move(now);
}

// The result is built while the mutex is held, the same one `set_looking` takes to write these
// flags.
tabstrip::DaemonChipInput daemon_chip(const daemon::Daemon& d) {
    std::lock_guard lock(d.view->mutex);
    const auto& v = d.view->data;
    return {v.persona_name, v.focused, v.unread};
}

} // namespace tallowin::app
