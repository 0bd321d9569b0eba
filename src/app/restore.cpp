// Bringing the saved tabs back at start-up: each saved tab is made again as
// its kind says, or left out with a line that says why; then the active tab
// and the deck are mapped onto the new ids.

#include "app/app.hpp"
#include "app/log_targets.hpp"

#include "app/restore_rules.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "daemon/daemon.hpp"
#include "kestrin/store/last_room.hpp"
#include "machines/local_machine.hpp"
#include "paths.hpp"
#include "platform/text.hpp"
#include "scrollback/files.hpp"
#include "session/file.hpp"
#include "startup_trace.hpp"
#include "tab/titles.hpp"

#include <algorithm>

namespace tallowin::app {
namespace {

// The folder as the error line writes it: None, or Some("…") with escapes.
std::string optional_debug(const std::optional<std::string>& text) {
    return text ? "Some(" + platform::text::debug_quoted(*text) + ")" : "None";
}

bool blank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// The saved last command without its control characters (a saved CR or ESC
// must never run or change anything when it is typed again), unless it is
// absent or control-sequence noise.
std::optional<std::string> kept_command(const std::optional<std::string>& saved) {
    if (!saved) return std::nullopt;
    std::string text = tab::without_controls(*saved);
    if (tab::is_escape_residue(text)) return std::nullopt;
    return text;
}

} // namespace

std::optional<TabId> App::restore_tab(session::TabSnapshot saved) {
    using session::TabKind;
    const TabId id = tab_deck.next_id();
    std::optional<tab::Tab> made;
    bool adopt_key = true;
    switch (saved.kind) {
    case TabKind::Shell: {
        std::optional<ResumeInput> resume;
        if (saved.resume)
            resume = resume_input(resume_mode(prefs.config.resume_agents), saved.resume->agent,
                                  saved.resume->session_id, saved.last_command);
        if (resume && resume->run) base::log::info(kTabsLog, "session :: resuming an agent session in tab {}", id);
        // The shell starts on a worker once the window is up; the tile says so meanwhile.
        made.emplace(tab::Tab::awaiting_shell(id, repaint_hooks(), prefs.font_size, saved.cwd, history_lines()));
        pty::Pty& term = *made->terminal();
        // Typed once the shell is up: Ctrl+U, then the text, and Enter only for a resume that runs.
        ShellJob job{id, saved.cwd, prefs.font_size, std::nullopt, false};
        std::optional<std::string> typed = resume ? std::optional(resume->text) : kept_command(saved.last_command);
        if (typed && !blank(*typed)) {
            job.typed = std::move(*typed);
            job.runs = resume && resume->run;
        }
        restore_jobs_.push_back(std::move(job));
        made->last_command = kept_command(saved.last_command);
        if (prefs.config.restore_scrollback && saved.key) {
            if (auto earlier = scrollback::load(saving.persist.data_dir, *saved.key)) {
                if (earlier->empty() || earlier->back() != '\n') *earlier += "\x1b[0m\r\n";
                std::optional<session::SavedTime> when;
                if (saving.persist.saved_at) when = session::parse_saved_at(*saving.persist.saved_at);
                *earlier += scrollback::earlier_marker(when);
                term.earlier_output = std::move(*earlier);
            }
        }
        // Kept, not seen yet, while the tab still shows the command it came back with.
        if (saved.resume) {
            saving.hold_resume(id, session::ResumeEntry{*saved.resume, made->last_command, false});
        }
        command_bar.live = false;
        break;
    }
    case TabKind::Daemon:
        if (views.presence) {
            base::log::info(kTabsLog, "session :: the pet is on — the assistant's tile is not restored");
            return std::nullopt;
        }
        if (!workers.services.daemon || !workers.services.daemon->running()) {
            base::log::info(kTabsLog, "session :: skipping saved assistant tab — no assistant running");
            return std::nullopt;
        }
        if (auto daemon = workers.services.daemon->handle()) {
            std::string name = daemon->display_name();
            made.emplace(
                tab::Tab::new_daemon(id, prefs.font_size, daemon_tile_view(std::move(daemon), prefs.config), name));
            break;
        }
        base::log::info(kTabsLog, "session :: skipping saved assistant tab — no assistant running");
        return std::nullopt;
    case TabKind::LocalMachine:
        if (!saved.machine_name || saved.machine_name->empty()) {
            base::log::info(kTabsLog, "session :: skipping a local machine tab with no name");
            return std::nullopt;
        }
        watch_machine_requests();
        // A start the last run never finished waits for a key before it boots again.
        made.emplace(machines::LocalMachine::spawn_driver(
            id, repaint_hooks(), prefs.font_size, *saved.machine_name, prefs.config.machine_image,
            machines::start_marker_left(paths::machines_dir(), *saved.machine_name)));
        break;
    case TabKind::Kestrin: {
        const std::filesystem::path folder = saved.kestrin_folder.value_or("");
        if (folder.empty() || !folder.is_absolute()) {
            base::log::info("tallowin::app::kestrins",
                            "session :: skipping a kestrin tile with no folder it could be in");
            return std::nullopt;
        }
        tab::KestrinView view;
        view.folder = folder;
        if (saved.kestrin_module && !saved.kestrin_module->empty()) {
            const std::filesystem::path module = *saved.kestrin_module;
            if (module.parent_path() == folder) view.module = module;
        }
        view.slug = saved.kestrin_slug.value_or("");
        // A room the person named comes back as it was, like a tile's own.
        const bool kept_room = saved.kestrin_room && kestrin::store::valid_room(*saved.kestrin_room);
        view.room = kept_room ? *saved.kestrin_room : new_room();
        // The plug-in names its tile once it runs; until then the slug or the folder does.
        view.title = !view.slug.empty() ? view.slug : folder.filename().string();
        made.emplace(tab::Tab::new_kestrin(id, prefs.font_size, std::move(view)));
        adopt_key = false;
        break;
    }
    case TabKind::Viewer: {
        if (!saved.viewer_path || saved.viewer_path->empty()) return std::nullopt;
        const std::filesystem::path path = *saved.viewer_path;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) {
            base::log::info(kTabsLog, "session :: {} is gone; its viewer is not restored", *saved.viewer_path);
            return std::nullopt;
        }
        auto state = load_viewer(path, wake_hook());
        if (!state) {
            // The tab stays, saying why, and is tried again at the next start.
            base::log::info(kTabsLog, "session :: could not reopen {}: {}", *saved.viewer_path, state.error().message);
            state = unreadable_viewer(path, state.error().message);
        }
        made.emplace(tab::Tab::new_viewer(id, prefs.font_size, std::move(*state), std::nullopt, saved.cwd));
        break;
    }
    case TabKind::Agent: {
        const auto agent = saved.agent_id ? base::parse_uuid(*saved.agent_id) : std::nullopt;
        if (!agent) return std::nullopt;
        tab::AgentChat chat;
        chat.name = saved.agent_name.value_or("agent");
        chat.tag = saved.agent_tag.value_or("");
        chat.agent_id = *agent;
        if (saved.agent_session && !blank(*saved.agent_session)) chat.session_id = saved.agent_session;
        chat.chat = conversation_for(chat, workers.torvane);
        made.emplace(tab::Tab::new_agent(id, prefs.font_size, std::move(chat)));
        break;
    }
    case TabKind::Retired:
        base::log::info(kTabsLog, "session :: skipping a tab this version does not restore");
        return std::nullopt;
    }
    made->user_title = std::move(saved.user_title);
    if (adopt_key && saved.key && adoptable_key(*saved.key)) made->key = *saved.key;
    // Until the user types, the file the output came from stays as it is.
    if (pty::Pty* term = made->terminal(); term && term->earlier_output && saved.key && made->key == *saved.key)
        term->untouched_since_restore = true;
    if (pty::Pty* term = made->terminal()) term->event_sink = workers.tab_events;
    if (!tab_deck.open(std::move(*made), TabDeck::Focus::Stay)) return std::nullopt;
    return id;
}

bool App::restore_session(session::SessionState saved) {
    saving.persist.saved_at = saved.saved_at;
    std::vector<std::optional<TabId>> ids;
    ids.reserve(saved.tabs.size());
    for (auto& snapshot : saved.tabs)
        ids.push_back(restore_tab(std::move(snapshot)));
    if (tab_deck.tabs().empty()) return false;
    (void)tab_deck.activate(0);
    if (saved.active && *saved.active < ids.size() && ids[*saved.active])
        (void)tab_deck.activate(tab_deck.index_of(*ids[*saved.active]).value_or(0));
    if (saved.deck) tab_deck.replace_layout(mapped_deck(*saved.deck, ids));
    return true;
}

} // namespace tallowin::app

namespace tallowin::app {

void App::start_restored_shells() {
    if (restore_jobs_.empty()) return;
    std::vector<ShellJob> jobs = std::exchange(restore_jobs_, {});
    // The tile in front first, then the tiles on the deck, then the rest.
    const auto rank = [this](const ShellJob& job) {
        if (tab_deck.active_id() == job.id) return 0;
        return tab_deck.deck().locate(job.id) ? 1 : 2;
    };
    std::stable_sort(jobs.begin(), jobs.end(), [&](const ShellJob& a, const ShellJob& b) { return rank(a) < rank(b); });
    // The worker must not read the settings the window thread may change.
    ShellSpawner spawn =
        given_spawner_ ? given_spawner_ : real_shells(workers.repainter, [n = history_lines()] { return n; });
    base::log::debug(kTabsLog, "session :: starting {} restored shell(s) in the background", jobs.size());
    restore_shell_count_ = jobs.size();
    // The tile in front starts while the first frame is made; the rest wait
    // for it to be out, as forking many would slow it.
    const std::size_t at_once = first_frame_logged_ ? jobs.size() : 1;
    workers.shell_starter.start(std::move(jobs), std::move(spawn), wake_hook(), at_once);
}

void App::adopt_started_shells() {
    if (workers.shell_starter.outstanding() == 0) return;
    const std::size_t before = workers.shell_starter.outstanding();
    for (StartedShell& started : workers.shell_starter.take_started()) {
        const ShellJob& job = started.job;
        tab::Tab* t = tab_deck.find_open_or_held(job.id);
        // A tab ended for good before its shell came: the shell ends with the spare tab.
        pty::Pty* term = t ? t->terminal() : nullptr;
        if (!term || !term->shell_pending()) continue;
        if (!started.tab) {
            base::log::error(kTabsLog, "failed to restore tab (cwd={}): {}", optional_debug(job.folder),
                             started.tab.error().message);
            t->exited = true;
            continue;
        }
        term->take_shell(std::move(*started.tab->terminal()), t->grid_rows, t->grid_cols);
        if (job.typed) {
            term->replay_command = job.typed;
            term->replay_due = SteadyClock::now() + pty::kReplayDelay;
            term->replay_runs = job.runs;
            if (term->repaint.after) term->repaint.after(pty::kReplayDelay);
        }
    }
    if (before == restore_shell_count_ && workers.shell_starter.outstanding() < before)
        startup_trace::phase("first shell started");
    if (workers.shell_starter.outstanding() == 0)
        base::log::debug(kTabsLog, "session :: every restored shell has started");
}

} // namespace tallowin::app
