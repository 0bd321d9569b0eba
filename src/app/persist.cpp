// session.json and the scrollback files as the App sees them: which tabs are
// saved and how, the per-frame fingerprint, the debounced saves, and exit.

#include "app/persist.hpp"

#include "app/app.hpp"
#include "app/kestrin_tiles.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "presence/files.hpp"
#include "scrollback/render.hpp"
#include "session/file.hpp"
#include "session/hasher.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <system_error>

namespace tallowin::app {

// The saver's folder is taken from data_dir, because `data` has been moved from by then. Members
// are built in the order the class declares them, whatever the order here, so data_dir has to stay
// declared before saver.
Persistence::Persistence(std::optional<std::filesystem::path> data)
    : data_dir(std::move(data)), saver(std::make_unique<scrollback::Saver>(scrollback::folder(data_dir))) {}

namespace {

// Copies this frame's window into the record. While the window is maximized
// or fullscreen the normal geometry stays, so a restart brings back both.
void track_window(Persistence& p, Frame& frame) {
    const WindowPlacement place = frame.placement();
    // A minimized window leaves the whole record as it was, flags included.
    if (place.minimized) return;
    const Vec2f size = frame.content_size();
    const bool valid = size.x >= 1.0f && size.y >= 1.0f;  // false for NaN
    // The record begins with the first frame that has a usable size, even a maximized one; that
    // size stands until a frame in the normal state replaces it.
    if (!p.window) {
        if (!valid) return;
        p.window = session::WindowSnapshot{};
        p.window->size = {size.x, size.y};
    }
    p.window->maximized = place.maximized;
    p.window->fullscreen = place.fullscreen;
    // Only a normal window gets past this line. One of 1200 by 800 that is maximized to 2560 by
    // 1440 keeps 1200 by 800 in the record, with `maximized` set.
    if (place.maximized || place.fullscreen) return;
    const float ppp = frame.pixels_per_point();
    if (std::isfinite(ppp) && ppp > 0) p.window->pixels_per_point = ppp;
    if (valid) p.window->size = {size.x, size.y};
    // When the position is not known, the last known one stays.
    if (place.outer_pos) p.window->pos = session::Pair{place.outer_pos->x, place.outer_pos->y};
}

// Runs `save` on a thread of its own, or here when no thread can be had.
std::future<void> beside(std::function<void()> save) {
    try {
        // `save` is passed as a copy, so the fallback below still has it to run. The destructor of
        // a future from std::async waits for its thread, so callers must hold on to the result for
        // as long as the saves are to run side by side.
        return std::async(std::launch::async, save);
    } catch (const std::system_error&) {
        save();
        // The save is already done here. This empty future is not valid(), which is why on_exit
        // asks before it calls get().
        return {};
    }
}

}  // namespace

void App::persist_frame_step(Frame& frame, bool first_frame) {
    // Comes first because the fingerprint below covers the window record.
    track_window(saving.persist, frame);
    const auto now = SteadyClock::now();
    if (refresh_resume_in_background()) frame.request_repaint_after(std::chrono::milliseconds(20));
    // A change seen on the first frame is not saved yet, only looked at again on the next. Later
    // it is saved once next_session_save has come, and until then a frame is booked for that
    // moment. The wait is rounded up, 3.2 ms to 4 ms, as a frame that came early would find the
    // save not yet due.
    if (session::fingerprint(tab_deck, saving, views.presence.has_value()) != saving.saved_fingerprint) {
        if (first_frame)
            frame.request_repaint();
        else if (now >= saving.next_session_save)
            save_session();
        else
            frame.request_repaint_after(
                std::chrono::ceil<std::chrono::milliseconds>(saving.next_session_save - now));
    }
    // A scrollback save that has begun is carried on before a new turn is considered. Frames are
    // asked for until its queue is empty, and each renders only what continue_save's budget
    // allows.
    if (!saving.persist.render_queue.empty()) {
        if (!scrollback::continue_save(saving.persist, tab_deck, prefs.config)) frame.request_repaint();
    } else if (saving.scrollback_turn(now)) {
        scrollback::save_all(saving.persist, tab_deck, prefs.config, false);
        if (!saving.persist.render_queue.empty()) frame.request_repaint();
    }
    // Without input there may be no other reason to draw, so this brings the checks above round at
    // least once a minute.
    frame.request_repaint_after(std::chrono::seconds(60));
}

std::optional<session::SessionState> App::session_to_write() const {
    // A second window leaves the session to the first; a file that could
    // not be read nor moved aside stays for the user.
    if (saving.persist.second_window || saving.persist.session_kept) return std::nullopt;
    return session::build_state(tab_deck, saving, views.presence.has_value());
}

void App::save_session() {
    const auto state = session_to_write();
    // Having nothing to write counts as written, so the fingerprint is stored all the same;
    // otherwise a second window would find its session changed again and again.
    const bool written = !state || session::write(prefs.config_dir, *state);
    if (written)
        saving.session_saved(session::fingerprint(tab_deck, saving, views.presence.has_value()), SteadyClock::now());
    else
        saving.session_save_failed(SteadyClock::now());
}

void App::on_exit() {
    base::log::info("tallowin::app", "on_exit: persisting session ({} tabs)", tab_deck.tabs().size());
    // Each save waits for its own file to reach the disk; they run side by
    // side, so a busy disk is waited for about once, not once a file.
    std::future<void> presence_saved;
    // The face is captured by reference, which holds because the future is waited for below,
    // before this method returns. The clock is read here, on the calling thread.
    if (views.presence) presence_saved = beside([&p = *views.presence, now = views.face_handoff.mono_now()] {
        presence::save_json(p, now);
    });
    // Goes before session_to_write, which copies the resume snapshots into the state.
    refresh_resume();
    std::future<void> session_saved;
    // The state is built on this thread and then owned by the save, so the rest of the exit may
    // change the deck while the file is being written.
    if (auto state = session_to_write())
        session_saved = beside([dir = prefs.config_dir, state = std::move(*state)] { (void)session::write(dir, state); });
    scrollback::save_all(saving.persist, tab_deck, prefs.config, true);
    // Kestrins' key/value stores: a change made just before quitting is not
    // lost. The kestrins stop first, so none writes after the save.
    stop_kestrin_tiles(tab_deck);
    std::future<void> stores_saved;
    if (workers.services.kestrins) stores_saved = beside([&k = *workers.services.kestrins] { k.save_stores(); });
    // The files must be on disk before the process ends.
    for (std::future<void>* saved : {&presence_saved, &session_saved, &stores_saved})
        if (saved->valid()) saved->get();
    // save_all has only handed its job to the saver; the files are done once it is idle.
    saving.persist.saver->wait_idle();
    // The fleet worker's goodbye, waited for 2.5 s at most; a worker that is
    // gone (the send fails) is not waited for.
    workers.agents.quit_fleet(std::chrono::milliseconds(2500));
}

}  // namespace tallowin::app

namespace tallowin::session {
namespace {

using tab::Tab;
using TileKind = tab::TabKind;

// The kind a tab is saved as, or none when it is not saved.
std::optional<session::TabKind> saved_kind(const Tab& t, bool face_floats) {
    switch (t.kind()) {
    case TileKind::Terminal: {
        const auto* console = t.terminal()->console();
        if (!console) return session::TabKind::Shell;
        if (console->is_local_machine()) return session::TabKind::LocalMachine;
        return std::nullopt;  // a console reached over the remote link
    }
    case TileKind::Daemon:
        if (face_floats) return std::nullopt;
        return session::TabKind::Daemon;
    case TileKind::Viewer:
        // A viewer with no file behind it has nothing to be loaded from again. snapshot_of relies
        // on this check when it dereferences the path.
        if (!std::get<tab::ViewerState>(t.payload).path) return std::nullopt;
        return session::TabKind::Viewer;
    case TileKind::Agent: return session::TabKind::Agent;
    case TileKind::Kestrin: return session::TabKind::Kestrin;
    }
    return std::nullopt;
}

std::string path_text(const std::filesystem::path& p) {
    // Paths that are not UTF-8 keep their shape, with U+FFFD for what cannot be shown.
    const std::string raw = p.string();
    if (base::valid_utf8(raw)) return raw;
    // Once the text as a whole is not UTF-8, each byte from 0x80 up becomes its own U+FFFD, those
    // of intact characters too: a two-byte "é" next to one bad byte gives three marks. ASCII, and
    // with it the separators, stays. The result no longer names the file on disk.
    std::string out;
    for (unsigned char c : raw) {
        if (c < 0x80) out.push_back(static_cast<char>(c));
        else out += "\xef\xbf\xbd";
    }
    return out;
}

// `kind` must be what saved_kind gave for this same tab, since the cases below take the payload,
// the console link and the viewer's path for granted.
TabSnapshot snapshot_of(const Tab& t, session::TabKind kind) {
    TabSnapshot s;
    s.kind = kind;
    s.cwd = t.cwd;
    s.user_title = t.user_title;
    s.last_command = t.last_command;
    s.key = t.key;
    switch (kind) {
    case session::TabKind::LocalMachine: s.machine_name = t.terminal()->console()->machine_name(); break;
    case session::TabKind::Kestrin: {
        const auto& k = std::get<tab::KestrinView>(t.payload);
        s.kestrin_folder = path_text(k.folder);
        if (k.module) s.kestrin_module = path_text(*k.module);
        s.kestrin_slug = k.slug;
        s.kestrin_room = k.room;
        break;
    }
    case session::TabKind::Viewer: s.viewer_path = path_text(*std::get<tab::ViewerState>(t.payload).path); break;
    case session::TabKind::Agent: {
        const auto& a = std::get<tab::AgentChat>(t.payload);
        s.agent_id = base::uuid_text(a.agent_id);
        s.agent_name = a.name;
        if (!a.tag.empty()) s.agent_tag = a.tag;
        s.agent_session = a.session_id;
        break;
    }
    default: break;
    }
    return s;
}

std::optional<std::uint64_t> index_in(const std::unordered_map<std::uint64_t, std::uint64_t>& saved,
                                      std::uint64_t id) {
    // The saved deck refers to tabs by their position in the saved list, not by id. None means
    // that the tab is not saved, and callers drop whatever refers to it.
    auto it = saved.find(id);
    if (it == saved.end()) return std::nullopt;
    return it->second;
}

std::optional<DeckSnapshot> deck_snapshot(const deck::Deck& d,
                                          const std::unordered_map<std::uint64_t, std::uint64_t>& saved) {
    // Copies the deck without the tabs that are not saved. If tabs 5, 7 and 9 are open and 7 is
    // not saved, 5 becomes 0 and 9 becomes 1; a row of 7 and 9 keeps one cell with index 1, and a
    // row of 7 alone disappears.
    DeckSnapshot out;
    std::vector<std::vector<bool>> row_flags;
    for (const auto& row : d.rows) {
        // Rows without cells get no flags either, so positions in row_flags count only the rows
        // that have some.
        if (row.cells.empty()) continue;
        auto& flags = row_flags.emplace_back();
        DeckRowSnapshot kept{row.weight, {}};
        for (const auto& cell : row.cells) {
            const auto index = index_in(saved, cell.tab);
            flags.push_back(index.has_value());
            if (index) kept.cells.push_back({*index, cell.weight});
        }
        // A row that lost all its cells is left out, but its flags stay in row_flags: the survivor
        // map needs them to shift the origins of minimized tiles past what is gone.
        if (!kept.cells.empty()) out.rows.push_back(std::move(kept));
    }
    std::vector<deck::ColumnSurvival> columns;
    for (const auto& column : d.columns) {
        const auto index = index_in(saved, column.tab);
        columns.push_back({column.side, index.has_value()});
        if (index) out.columns.push_back({*index, column.side, column.weight});
    }
    const deck::SurvivorMap map = deck::Deck::survivor_map(row_flags, columns);
    for (const auto& entry : d.minimized)
        if (const auto index = index_in(saved, entry.tab))
            out.minimized.push_back({*index, deck::Deck::origin_offset(map, entry.origin)});
    // With no tab placed anywhere the snapshot has no deck at all, rather than an empty one that
    // carries just a body weight.
    if (out.rows.empty() && out.columns.empty() && out.minimized.empty()) return std::nullopt;
    out.body_weight = d.body_weight;
    return out;
}

// Kind labels of the fingerprint; they differ between every kind of tile.
enum class Label : std::uint8_t { Shell, Console, Viewer, Agent, Daemon, Kestrin };

Label label_of(const Tab& t) {
    switch (t.kind()) {
    case TileKind::Terminal: return t.terminal()->console() ? Label::Console : Label::Shell;
    case TileKind::Viewer: return Label::Viewer;
    case TileKind::Agent: return Label::Agent;
    case TileKind::Daemon: return Label::Daemon;
    case TileKind::Kestrin: return Label::Kestrin;
    }
    return Label::Shell;
}

void feed_weight(Hasher& h, float w) {
    // The bit pattern is hashed, not a rounded number, so even the smallest change of a weight
    // changes the fingerprint.
    std::uint32_t bits = 0;
    std::memcpy(&bits, &w, sizeof bits);
    h.u64(bits);
}

void feed_origin(Hasher& h, const deck::Origin& o) {
    if (const auto* c = std::get_if<deck::CellOrigin>(&o)) {
        // The leading 0, or 1 for a column, tells the two kinds of origin apart, so that the
        // numbers of one cannot pass for those of the other.
        h.u64(0);
        h.u64(c->row);
        h.u64(c->index);
        feed_weight(h, c->weight);
        feed_weight(h, c->row_weight);
        h.boolean(c->alone);
    } else {
        const auto& col = std::get<deck::ColumnOrigin>(o);
        h.u64(1);
        h.u64(static_cast<std::uint64_t>(col.side));
        h.u64(col.index);
        feed_weight(h, col.weight);
    }
}

}  // namespace

SessionState build_state(const app::TabDeck& tabs, const app::Bookkeeping& saving, bool face_floats) {
    SessionState state;
    std::unordered_map<std::uint64_t, std::uint64_t> saved;
    for (const Tab& t : tabs.tabs()) {
        const auto kind = saved_kind(t, face_floats);
        if (!kind) continue;
        // The position is taken before the push, so it is the index the snapshot is about to get:
        // 0 for the first saved tab, however many unsaved ones came before it.
        saved.emplace(t.id, state.tabs.size());
        state.tabs.push_back(snapshot_of(t, *kind));
        if (const auto entry = saving.resume.find(t.id); entry != saving.resume.end() && t.terminal())
            state.tabs.back().resume = entry->second.snapshot;
    }
    // Stays empty when the active tab is one that is not saved. This and the deck below need the
    // finished map, so they come after the loop.
    if (const tab::Tab* active = tabs.active_tab()) state.active = index_in(saved, active->id);
    state.deck = deck_snapshot(tabs.deck(), saved);
    state.window = checked_window(saving.persist.window);
    state.saved_at = rfc3339_local(std::chrono::system_clock::now());
    return state;
}

// Hashes the live values instead of building a state, for the frame step to compare with the last
// save. Tabs that are not saved, such as remote consoles, are fed as well, so opening one can lead
// to a save too. The time of saving is left out, as it would make each result differ.
std::uint64_t fingerprint(const app::TabDeck& tabs, const app::Bookkeeping& saving, bool face_floats) {
    Hasher h;
    if (const auto& w = saving.persist.window;
        w && std::isfinite(w->size[0]) && std::isfinite(w->size[1]) && w->size[0] >= 1.0f && w->size[1] >= 1.0f) {
        // Rounding and limits keep small movements from causing a save: widths of 1279.8 and
        // 1280.3 both feed 1280, and 300 feeds 400. The finite check above matters, as a NaN has
        // no integer to be cast to.
        h.i64(static_cast<std::int64_t>(std::min(std::round(std::max(w->size[0], 400.0f)), 16384.0f)));
        h.i64(static_cast<std::int64_t>(std::min(std::round(std::max(w->size[1], 240.0f)), 16384.0f)));
        const auto checked = checked_window(w);
        // Here and below, a 1 or 0 goes ahead of a value that may be missing, so that its absence
        // cannot be mistaken for the field that follows.
        h.u64(checked && checked->pos ? 1 : 0);
        if (checked && checked->pos) {
            h.i64(static_cast<std::int64_t>(std::round((*checked->pos)[0])));
            h.i64(static_cast<std::int64_t>(std::round((*checked->pos)[1])));
        }
        h.boolean(w->maximized);
        h.boolean(w->fullscreen);
    }
    const tab::Tab* active = tabs.active_tab();
    h.u64(active ? 1 : 0);
    if (active) h.u64(active->id);
    h.boolean(face_floats);
    for (const Tab& t : tabs.tabs()) {
        h.u64(t.id);
        const Label label = label_of(t);
        h.u64(static_cast<std::uint64_t>(label));
        h.optional_text(t.cwd);
        h.optional_text(t.user_title);
        h.optional_text(t.last_command);
        if (label == Label::Console) {
            h.u64(1);
            h.text(t.terminal()->console()->machine_name());
        } else {
            h.u64(0);
        }
        if (t.kind() == TileKind::Viewer) {
            const auto& path = std::get<tab::ViewerState>(t.payload).path;
            h.u64(path ? 1 : 0);
            // The parts are fed in their native form, without path_text's replacements, so two
            // names that would look alike there still differ here.
            if (path)
                for (const auto& part : *path) h.text(part.native());
        }
        if (t.kind() == TileKind::Agent) {
            const auto& a = std::get<tab::AgentChat>(t.payload);
            h.bytes(a.agent_id.data(), a.agent_id.size());
            h.optional_text(a.session_id);
        }
    }
    // The snapshots themselves are not hashed; this number stands for them, so a changed snapshot
    // is noticed here only if the number changes with it.
    h.u64(saving.resume_generation);
    // The deck, fed as values rather than as text: the same fields, no allocation.
    const deck::Deck& deck = tabs.deck();
    for (const auto& row : deck.rows) {
        h.u64(row.cells.size());
        for (const auto& c : row.cells) {
            h.u64(c.tab);
            feed_weight(h, c.weight);
        }
        feed_weight(h, row.weight);
    }
    h.u64(deck.columns.size());
    for (const auto& c : deck.columns) {
        h.u64(c.tab);
        feed_weight(h, c.weight);
        h.u64(static_cast<std::uint64_t>(c.side));
    }
    h.u64(deck.minimized.size());
    for (const auto& m : deck.minimized) {
        feed_origin(h, m.origin);
        h.u64(m.tab);
    }
    feed_weight(h, deck.body_weight);
    return h.finish();
}

}  // namespace tallowin::session

namespace tallowin::scrollback {

namespace {

// Renders one tab into the pending job when it needs saving.
void render_tab(app::Persistence& p, const AppConfig& config, const tab::Tab& t, bool final,
                app::SteadyClock::time_point now) {
    const pty::Pty* term = t.terminal();
    // Tabs that leave here are not rendered, but finish_save still lists their keys among those to
    // keep.
    if (!term || term->console() || term->earlier_output || term->untouched_since_restore) return;
    // A tab with no activity since its last render is skipped; the final save renders it
    // regardless.
    if (auto it = p.scrollback_saved.find(t.id);
        !final && it != p.scrollback_saved.end() && it->second >= t.last_activity)
        return;
    // Held until the function returns, so that the modes, the width and the rendered text all
    // belong to the same moment.
    const auto lock = term->lock();
    if (term->term->modes().alt_screen || term->term->cols() == 0) return;
    // The setting is held to between 100 and 10,000 lines: 0 gives 100, and 50,000 gives 10,000.
    const std::size_t lines = std::clamp<std::uint64_t>(config.scrollback_lines, 100, 10'000);
    std::string text = render(*term->term, lines);
    if (text.empty()) return;
    // `now` was read before the lock was taken, so output that arrives during the render counts as
    // newer and the tab is rendered again next time.
    p.scrollback_saved[t.id] = now;
    ++p.pending_count;
    if (auto file = path(p.data_dir, t.key)) p.pending.files.emplace_back(std::move(*file), std::move(text));
}

void finish_save(app::Persistence& p, const app::TabDeck& tabs) {
    // The list is complete each time, not a set of changes: open tabs, closed ones that are still
    // held and the spared keys, whether rendered this time or not.
    for (const tab::Tab& t : tabs.tabs()) p.pending.keep.push_back(t.key);
    for (const auto& c : tabs.closed.entries) p.pending.keep.push_back(c.tab.key);
    p.pending.keep.insert(p.pending.keep.end(), p.spared_keys.begin(), p.spared_keys.end());
    // Nothing is handed over when no text was rendered and the saver already has this same list.
    // Order counts in the comparison, so moving a tab is enough to submit again.
    if (p.pending.files.empty() && p.handed_keep == p.pending.keep) {
        p.pending = {};
    } else {
        p.handed_keep = p.pending.keep;
        // exchange leaves an empty job behind, so the next save does not start with the files and
        // keys of this one.
        p.saver->submit(std::exchange(p.pending, {}));
    }
    if (p.pending_count != 0)
        base::log::debug("tallowin::app::resume", "scrollback :: wrote {} tile(s)", p.pending_count);
    p.pending_count = 0;
}

}  // namespace

void save_all(app::Persistence& p, const app::TabDeck& tabs, const AppConfig& config, bool final) {
    // The scrollback folder belongs to the first window; this one's tabs are not kept.
    if (p.second_window) return;
    if (!config.restore_scrollback) {
        p.render_queue.clear();
        p.pending = {};
        p.pending_count = 0;
        // Forgotten because the empty job below replaces the list the saver had; once the setting
        // is on again, the next save is then handed over even if its keys are the same as before.
        p.handed_keep.reset();
        p.saver->submit({});
        return;
    }
    if (final) {
        const auto now = app::SteadyClock::now();
        // There is no later frame to carry on in, so the render budget does not apply. Texts from
        // an unfinished save are still in `pending` and go out in the same job.
        for (const tab::Tab& t : tabs.tabs()) render_tab(p, config, t, true, now);
        p.render_queue.clear();
        finish_save(p, tabs);
        return;
    }
    p.render_queue.clear();
    const auto open = tabs.tabs();
    // continue_save takes from the back, so filling the queue from the last tab to the first has
    // the first tab rendered first. Ids are queued, not pointers, because tabs may close or move
    // between frames.
    for (auto it = open.rbegin(); it != open.rend(); ++it) p.render_queue.push_back(it->id);
    continue_save(p, tabs, config);
}

bool continue_save(app::Persistence& p, const app::TabDeck& tabs, const AppConfig& config) {
    const auto start = app::SteadyClock::now();
    while (!p.render_queue.empty()) {
        // Looked at between tabs, not within one, so a single long render may overrun the budget.
        // On false the texts made so far wait in `pending`; nothing is submitted until the queue
        // is empty.
        if (app::SteadyClock::now() - start >= kRenderBudget) return false;
        const std::uint64_t id = p.render_queue.back();
        p.render_queue.pop_back();
        // A tab that was closed after the queue was filled is no longer found and is passed over.
        if (const tab::Tab* t = tabs.find_tab(id)) render_tab(p, config, *t, false, app::SteadyClock::now());
    }
    finish_save(p, tabs);
    return true;
}

}  // namespace tallowin::scrollback
