// What kestrins asked of the application this frame, answered: the tiles,
// shells, keyboard focus and clipboard the requests read and change.

#include "app/app.hpp"
#include "app/kestrin_calls.hpp"
#include "app/session_places.hpp"

#include "agents/activity/text.hpp"
#include "kestrin/host_calls/host_calls.hpp"
#include "kestrin/tile/of_view.hpp"
#include "kestrin/verbs/answers.hpp"
#include "kestrin/verbs/source.hpp"
#include "procs/process_table.hpp"
#include "theme.hpp"

#include <algorithm>

namespace tallowin::app {

namespace {

namespace hc = kestrin::host_calls;

// Answers the host calls of kestrin tiles once per frame. The agents panel's inputs are turned
// into plain state for the read-only verbs, and a desktop object made for one pass serves both as
// that verb source and as the hand that opens shells, types, moves focus and copies. Agents,
// session places, theme and meters are fixed when the pass begins, while questions about tiles go
// to the live application, so a shell opened by one call can be seen by the next. Tabs closed but
// held for reopening are answered too.
verbs::ClaudeSession verb_session(const claude::ClaudeSession& s) {
    // The status starts as Other and is settled below. A negative pid becomes 0, because a plain
    // cast would turn -1 into 4294967295 and look like a real process.
    verbs::ClaudeSession out{.name = s.name,
                             .status = verbs::SessionStatus::Other,
                             .other_status = {},
                             .status_since = s.status_updated_at
                                                 ? std::optional(std::chrono::time_point_cast<verbs::Clock::duration>(
                                                       *s.status_updated_at))
                                                 : std::nullopt,
                             .asking = s.asking,
                             .tool = std::nullopt,
                             .helpers = {},
                             .pid = static_cast<std::uint32_t>(std::max(s.pid, 0)),
                             .transcript_read = s.last_event_at.has_value()};
    if (std::holds_alternative<claude::Busy>(s.status)) {
        out.status = verbs::SessionStatus::Working;
        if (s.action) out.tool = s.action->tool;
    } else if (std::holds_alternative<claude::Idle>(s.status)) {
        out.status = verbs::SessionStatus::WaitingOnUser;
    } else {
        // `std::get` throws for any alternative but OtherStatus, so a new kind of status needs its
        // own branch above this one.
        out.other_status = std::get<claude::OtherStatus>(s.status).text;
    }
    for (const claude::SessionHelper& h : s.helpers) out.helpers.push_back(h.active);
    return out;
}

// The numbers are what the verbs see, so they must not follow a reordering of the enumeration.
// Unknown, and any value outside the enumeration, leaves the switch and gives 5.
std::uint8_t run_status_number(agents::RunStatus status) {
    switch (status) {
    case agents::RunStatus::Pending: return 0;
    case agents::RunStatus::Running: return 1;
    case agents::RunStatus::Completed: return 2;
    case agents::RunStatus::Failed: return 3;
    case agents::RunStatus::Cancelled: return 4;
    case agents::RunStatus::Unknown: break;
    }
    return 5;
}

} // namespace

verbs::AgentsState agents_state_of(const agents_panel::AgentsPanelInputs& in) {
    verbs::AgentsState out;
    for (const claude::ClaudeSession& s : in.sessions) out.sessions.push_back(verb_session(s));
    if (const auto* listed = std::get_if<agents::TorvaneRuns>(&in.torvane)) {
        // Made even when the list of runs is empty, so that "no runs" can be told from "not listed
        // yet", where the optional stays unset.
        out.torvane.emplace();
        for (const agents::TorvaneRun& run : listed->runs)
            out.torvane->push_back({.name = run.agent_name, .status = run_status_number(run.status), .turn = run.turn_count});
    }
    // A computer not heard from lately is out of the panel's counts, so out of these too.
    for (const fleet::FleetComputer& c : in.fleet.computers) {
        // A stale computer still goes out with its sessions. The `left_out` flag is all that marks
        // it, so whoever counts from this state has to test the flag.
        verbs::FleetComputer computer{.name = c.label, .sessions = {}, .left_out = c.stale};
        for (const claude::ClaudeSession& s : c.sessions) computer.sessions.push_back(verb_session(s));
        out.computers.push_back(std::move(computer));
    }
    out.ready = in.claude_loaded;
    return out;
}

namespace {

// The application as the host-call pass sees it, for one pass.
class AppDesktop final : public hc::Desktop, public verbs::VerbSource {
public:
    // The object holds references to the application and the frame and must not outlive the pass.
    // The members after them are copies or shared pointers taken once, so two calls in one pass
    // get the same agents and places. With the metrics panel off, the meters are null.
    AppDesktop(App& app, Frame& frame)
        : app_(app), frame_(frame), theme_(theme::current()),
          agents_(agents_state_of(app.views.agents_copy.inputs)),
          places_(session_tab_places(app.tab_deck, app.views.agents_copy.inputs.sessions)),
          meters_(app.prefs.config.metrics_panel ? app.workers.metrics.read() : nullptr) {}

    const verbs::VerbSource& verb_source() const override { return *this; }

    // Prefers the shell that was last active. If that tab is gone or holds no terminal, the first
    // terminal in tab order is taken, and with none there is no answer.
    std::optional<hc::ShellTile> shell_tile() const override {
        const auto& tabs = app_.tab_deck.tabs();
        const tab::Tab* shell = nullptr;
        if (const auto last = app_.tab_deck.last_shell) shell = app_.tab_deck.find_tab(*last);
        if (!shell || !shell->terminal()) {
            const auto first = std::ranges::find_if(tabs, [](const tab::Tab& t) { return t.terminal() != nullptr; });
            shell = first == tabs.end() ? nullptr : &*first;
        }
        if (!shell) return std::nullopt;
        hc::ShellTile found{.id = shell->id, .name = app_.tile_title(shell->id).value_or(""), .folder = std::nullopt};
        // A console terminal is returned before the folder lookup, so its folder is left unset.
        if (shell->terminal()->console()) return found;
        for (const tab::TileSummary& s : app_.tile_list())
            if (s.id == shell->id && s.folder) found.folder = std::filesystem::path(*s.folder);
        return found;
    }

    bool terminal_open(std::uint64_t id) const override {
        const tab::Tab* t = app_.tab_deck.find_tab(id);
        return t && t->terminal();
    }

    // Idle has to be proved: a missing tab, a tab without a terminal, a console, an unknown pid or
    // a failed process snapshot all give false. Each call that gets as far as a pid takes a new
    // snapshot, so the answer is of this moment and not of the start of the pass.
    bool shell_idle(std::uint64_t id) const override {
        const tab::Tab* t = app_.tab_deck.find_tab(id);
        const pty::Pty* term = t ? t->terminal() : nullptr;
        const auto pid = term && !term->console() ? term->pid() : std::nullopt;
        if (!pid) return false;
        auto table = procs::ProcessTable::snapshot();
        return table && !procs::foreground_child(*table, *pid);
    }

    std::optional<std::string> open_tile_name(std::uint64_t id) const override {
        if (!app_.tab_deck.find_tab(id)) return std::nullopt;
        return app_.tile_title(id);
    }

    std::optional<std::uint64_t> open_shell(const std::optional<std::filesystem::path>& cwd,
                                            const std::optional<std::string>& command) override {
        // The id is read before spawning because the spawn call is used here just for success or
        // failure. Nothing that takes an id may come between the two. The lookup after the spawn
        // confirms that a tab really has this id, and the session is saved once that holds.
        const TabId next = app_.tab_deck.next_id();
        const auto folder = cwd ? std::optional<std::string>(cwd->string()) : std::nullopt;
        if (!app_.spawn_shell_tab(folder, command) || !app_.tab_deck.find_tab(next)) return std::nullopt;
        app_.save_session();
        return next;
    }

    void type_into(std::uint64_t id, std::string_view bytes) override {
        // Bytes for a tab that has closed, or that holds no terminal, are dropped without an
        // error.
        if (tab::Tab* t = app_.tab_deck.find_tab(id); t && t->terminal()) t->terminal()->write(bytes);
    }

    bool focus(std::uint64_t id) override { return app_.focus_tab_by_id(id); }

    void copy(const std::string& text) override { frame_.set_clipboard_text(text); }

    std::vector<verbs::TileInfo> tiles() const override {
        std::vector<verbs::TileInfo> out;
        for (tab::TileSummary& s : app_.tile_list())
            out.push_back({.id = s.id,
                           .kind = std::move(s.kind),
                           .title = std::move(s.title),
                           .hot = s.focused,
                           .minimized = s.in_tray,
                           .cwd = std::move(s.folder)});
        return out;
    }
    const verbs::AgentsState& agents() const override { return agents_; }
    // The open tile the agents panel goes to for the session; a closed one is no tile.
    std::optional<std::uint64_t> tile_of_process(std::uint32_t pid) const override {
        // Places are keyed by signed pid, hence the cast back from the unsigned number the verbs
        // use.
        const auto found = places_.find(static_cast<std::int32_t>(pid));
        if (found == places_.end() || found->second.closed) return std::nullopt;
        return found->second.tab;
    }
    // As the agents panel says it: a session with no tab of this window runs in another.
    std::string session_place(std::uint32_t pid) const override {
        const auto found = places_.find(static_cast<std::int32_t>(pid));
        if (found == places_.end()) return "in another window";
        if (found->second.closed) return activity::closed_tab_words(found->second.minutes_left);
        // `recent_activity` compares its result with this exact word, so the two must change
        // together.
        return "here";
    }
    std::optional<std::vector<verbs::ActivityEntry>> recent_activity() const override {
        // No value means the panel is switched off; an empty list means it is on with nothing
        // recorded.
        if (!app_.prefs.config.activity_panel) return std::nullopt;
        const auto& entries = app_.views.activity.entries;
        std::vector<verbs::ActivityEntry> out;
        // Starts at the newest entries that fit and keeps their stored order. If the cap were 50,
        // 70 entries would start at index 20, and 3 entries would start at index 0. Without the
        // minimum, a short list would put the iterator before its beginning.
        for (auto it = entries.end() - std::ptrdiff_t(std::min(entries.size(), verbs::kMaxActivityEntries));
             it != entries.end(); ++it) {
            const activity::ActivityEntry& e = **it;
            // Where the activity dock says the entry's session is.
            std::string where = activity::place_text(e.source);
            // A place the source already names wins. Only a Claude entry with no such text is
            // looked up among the running sessions, by session id.
            if (const auto* claude = std::get_if<activity::ClaudeSource>(&e.source.value); where.empty() && claude) {
                const auto& running = app_.views.agents_copy.inputs.sessions;
                const auto session = std::ranges::find(running, claude->session_id, &claude::ClaudeSession::session_id);
                // The pid is tested before the cast to unsigned, since a negative one would become
                // a large number. A session in a tab of this window leaves `where` empty.
                if (session == running.end()) where = "no longer running";
                else if (session->pid <= 0) where = "in another window";
                else if (std::string place = session_place(static_cast<std::uint32_t>(session->pid)); place != "here")
                    where = std::move(place);
            }
            out.push_back({.agent = activity::source_label(e.source),
                           .where = std::move(where),
                           .text = e.text,
                           .at = std::chrono::time_point_cast<verbs::Clock::duration>(e.at),
                           .kind = e.kind});
        }
        return out;
    }
    std::shared_ptr<const metrics::MeterState> meters() const override { return meters_; }
    const theme::Theme& theme() const override { return *theme_; }
    verbs::Clock::time_point now() const override { return verbs::Clock::now(); }

private:
    App& app_;
    Frame& frame_;
    // Shared ownership keeps the theme alive for the pass, so the reference given out by `theme()`
    // stays valid even if the current theme is replaced.
    std::shared_ptr<const theme::Theme> theme_;
    verbs::AgentsState agents_;
    agents_panel::SessionPlaces places_;
    std::shared_ptr<const metrics::MeterState> meters_;
};

} // namespace

void App::answer_kestrin_calls(Frame& frame) {
    // Done before the early return below, so the last shell is remembered even on frames with no
    // kestrin tile. When a kestrin tab is active later, `shell_tile` still finds the shell used
    // before it.
    if (const tab::Tab* active = tab_deck.active_tab(); active && active->terminal()) tab_deck.last_shell = active->id;
    std::vector<hc::CallingTile> calling;
    const auto add = [&](tab::Tab& t) {
        // Only views that already have a tile are listed. The list holds addresses of tiles, so it
        // is good for this pass and must not be kept.
        if (auto* view = std::get_if<tab::KestrinView>(&t.payload); view && view->tile)
            calling.push_back({t.id, &kestrin::tile::tile_of(*view)});
    };
    for (tab::Tab& t : tab_deck.tabs()) add(t);
    for (ClosedTab& closed : tab_deck.closed.entries) add(closed.tab);
    // With no tile to answer, the desktop is not built, which saves copying the agents state and
    // places each frame.
    if (calling.empty()) return;
    AppDesktop desktop(*this, frame);
    (void)hc::answer_host_calls(calling, desktop, kestrin::tile::Clock::now());
}

} // namespace tallowin::app
