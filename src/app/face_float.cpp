// The floating face's frame: what it is told about waiting agents, idle
// tiles, the user's streak and the Daemon's newest line, then its window and
// what the user chose on it.

#include "app/face_handoff.hpp"

#include "app/app.hpp"
#include "daemon/daemon.hpp"
#include "presence/files.hpp"
#include "presence/waiting_agents.hpp"
#include "rest/clean_line.hpp"
#include "ui/style.hpp"

#include "base/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace tallowin::app {
namespace {

using std::chrono::seconds;
using presence::BubbleKind;
using presence::BubbleTarget;
using presence::NoticeKind;
using views::presence_view::PresenceCommand;

// Gathers what the floating face has to know into one Presence, then draws the face from it and
// carries out the commands the drawing returned. App::floating_face_step runs the whole path: it
// lists the waiting agents, updates the user's streak, and passes the same Presence to
// take_agent_events, timed_remarks and newest_lines in that order. All of this happens before the
// test that may leave the face undrawn, so the state stays current while the face is hidden.
// DaemonTalk is the separate way back, through which the drawn talk box reads and addresses the
// running Daemon.
constexpr auto kStreakGap = seconds(600);
// A break is first suggested after two hours of streak, and again no sooner than three hours after
// the last suggestion.
constexpr auto kBreakAfter = seconds(7200);
constexpr auto kBreakAgain = seconds(10800);
constexpr auto kOfferAgain = seconds(3600);
constexpr std::size_t kOfferAt = 5;

// Both names come from another computer: one clean line each.
std::string on_computer(std::string_view agent, std::string_view computer) {
    return fmt::format("{} on {}", hub::clean_line(agent), hub::clean_line(computer));
}

// Only presses count for keys and buttons, so letting go of a key does not prolong the user's
// streak. An event of a type not tested here counts as no input.
bool input_this_frame(const InputFrame& input) {
    return std::ranges::any_of(input.events, [](const InputEvent& e) {
        if (std::holds_alternative<ev::Text>(e) || std::holds_alternative<ev::Wheel>(e)) return true;
        if (const auto* k = std::get_if<ev::Key>(&e)) return k->pressed;
        if (const auto* b = std::get_if<ev::Button>(&e)) return b->pressed;
        return false;
    });
}

// The tile whose shell is one of the agent's processes.
std::optional<TabId> hosting_tile(const TabDeck& tabs, const AgentRecord& agent) {
    // Tiles without a terminal, and those whose terminal is a console, cannot host an agent. A
    // terminal may have no pid, so it is tested before it is compared; the first match in tab
    // order wins.
    for (const auto& t : tabs.tabs()) {
        const auto* term = t.terminal();
        if (!term || term->console()) continue;
        const auto pid = term->pid();
        if (pid && std::ranges::find(agent.processes, *pid) != agent.processes.end()) return t.id;
    }
    return std::nullopt;
}

// The face is not drawn while one of these is open. The list is kept by hand: a window left out of
// it shares the screen with the face.
bool any_window_over_face(const ViewStates& views) {
    const auto& m = views.machine_dialogs;
    return views.settings_window.open || views.palette.open || views.switcher.open || views.onboarding.open ||
           views.persona_wizard.open || views.face_gallery.open || views.quit_modal_open || views.agent_picker.open ||
           views.new_machine.open || m.new_local.open || m.open_local.open || m.picker.open ||
           views.kestrin_windows.kestrins.open || views.kestrin_windows.store.open;
}

// A Daemon tile drawn in the deck: the zoomed one, or one in the grid (not in the tray).
bool daemon_tile_on_screen(const TabDeck& tabs) {
    return std::ranges::any_of(tabs.tabs(), [&](const tab::Tab& t) {
        if (t.kind() != tab::TabKind::Daemon) return false;
        // With a tile zoomed, only that tile counts, so a Daemon tile elsewhere in the grid does
        // not hide the face.
        return tabs.zoom() ? *tabs.zoom() == t.id : tabs.deck().locate(t.id).has_value();
    });
}

// Where the user types in the focused tile: a terminal's cursor line, and in
// the other kinds the rows at the tile's foot, a composer or message field
// and the status line under it.
std::vector<views::presence_view::Box> typing_boxes(const std::optional<deck::Rect>& tile,
                                                    const std::optional<deck::Rect>& typing) {
    if (typing) return {{typing->min_x, typing->min_y, typing->max_x, typing->max_y}};
    if (!tile) return {};
    constexpr float kInputRows = 120;
    // The band grows with the UI scale but never past the tile's top: at scale 1.5 it is 180 high,
    // yet in a tile 100 high it is 100.
    const float band = std::min(kInputRows * style::ui_scale(), tile->height());
    return {{tile->min_x, tile->max_y - band, tile->max_x, tile->max_y}};
}

bool kestrin_active(const TabDeck& tabs) {
    return std::ranges::any_of(tabs.tabs(), [&](const tab::Tab& t) {
        const auto* k = std::get_if<tab::KestrinView>(&t.payload);
        if (!k || !k->activity) return false;
        // A minimized tile does not count, however busy its Kestrin is.
        return std::ranges::none_of(tabs.deck().minimized, [&](const auto& m) { return m.tab == t.id; });
    });
}

// Works through the queued events in order. The p.daemon_busy read here is still the value from an
// earlier frame, because newest_lines updates it only after this has run.
void take_agent_events(Presence& p, std::vector<AgentEvent> events, const std::vector<std::string>& seen, Utc now,
                       Mono mono) {
    const auto is_seen = [&](const std::string& n) { return std::ranges::find(seen, n) != seen.end(); };
    const auto nudge = [&](NoticeKind kind, std::string text) {
        p.push_notice({kind, std::move(text), 0}, BubbleKind::Nudge, BubbleTarget::nothing(), mono);
    };
    for (auto& e : events) {
        switch (e.kind) {
        case 1:
            // An agent in the focused tile is already before the user, and a hushed one was
            // silenced, so neither is announced as waiting.
            if (!is_seen(e.name) && !p.is_hushed(e.name)) p.agent_waiting(e.name, e.text, now, mono);
            break;
        case 2:
        case 3: p.forget_waiting(e.name); break;
        case 4:
            // The celebration shows even while the Daemon is busy; only the bubble is held back
            // then.
            p.pulse = presence::Pulse{mono, presence::Pulse::Celebrating};
            if (!p.daemon_busy) nudge(NoticeKind::Committed, e.text);
            break;
        case 6:
            // The flag tells success from failure. A failure is announced even while the Daemon is
            // busy, a success only when it is not.
            if (!e.flag)
                nudge(NoticeKind::Failed, e.text);
            else if (!p.daemon_busy)
                nudge(NoticeKind::Finished, e.text);
            break;
        case 7:
            // There is no test against `seen` here, because that list holds only agents hosted by
            // a tile of this window.
            if (!p.is_hushed(e.name)) p.agent_waiting(e.name, on_computer(e.agent, e.computer), now, mono);
            break;
        case 8:
            if (!p.daemon_busy) nudge(NoticeKind::Committed, on_computer(e.agent, e.computer));
            break;
        // Of the kinds 0 to 8, 0 and 5 end up here and change nothing.
        default: break;
        }
    }
}

void timed_remarks(Presence& p, std::size_t idle, Utc now, Mono mono) {
    for (const auto& w : presence::waiting_agents::due_reminders(p.waiting, p.announced, p.waiting_since, now)) {
        // due_reminders is given this list on each call, so the key is entered as its reminder
        // goes out. The minutes below are whole ones, rounded down: 119 seconds give 1.
        p.announced.push_back(w.key);
        const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(w.waited).count();
        p.push_notice({NoticeKind::StillWaiting, w.what, minutes}, BubbleKind::Nudge, BubbleTarget::topic(w.key), mono);
    }
    // Five idle tiles are enough for an offer, then an hour must pass. With an offer at 10:00,
    // nine idle tiles at 10:30 bring nothing, and the next offer comes at 11:00 if at least five
    // are idle then.
    if (idle >= kOfferAt && (!p.idle_noticed || now - *p.idle_noticed >= kOfferAgain)) {
        p.idle_noticed = now;
        p.push_notice({NoticeKind::IdleTiles, {}, static_cast<std::int64_t>(idle)}, BubbleKind::Quiet,
                      BubbleTarget::put_idle_tiles_away(), mono);
    }
    // The first test keeps the remark from a user who has been away for ten minutes, since the
    // streak's start stays set until the next input. A streak begun at 9:00 is remarked on at
    // 11:00 with 120 minutes and, if it goes on, at 14:00 with 300.
    if (p.streak_start && now - p.last_active < kStreakGap && now - *p.streak_start >= kBreakAfter &&
        (!p.streak_noticed || now - *p.streak_noticed >= kBreakAgain)) {
        p.streak_noticed = now;
        const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - *p.streak_start).count();
        p.push_quiet_notice({NoticeKind::TakeABreak, {}, minutes}, mono);
    }
}

// Each answer the Daemon gave since the last one seen becomes a bubble, unless
// the user could read it where it came.
void newest_lines(Presence& p, const DaemonGlimpse& seen, bool tile_focused, Mono mono) {
    p.daemon_busy = seen.busy;
    p.activity = presence::activity_code(seen.activity);
    if (seen.answers.empty()) {
        // With no answers yet there is nothing old to skip, so the first answer to arrive later
        // does get its bubble.
        p.primed = true;
        return;
    }
    const std::string& newest = seen.answers.back().id;
    // Answers already there at the first look count as seen. If that look finds a and b, last_line
    // becomes b and nothing is shown; when c follows, only c becomes a bubble.
    if (!std::exchange(p.primed, true)) p.last_line = newest;
    if (p.last_line == newest) return;
    // All of them when the one last seen is no longer among them.
    const auto last = std::ranges::find(seen.answers, p.last_line, &DaemonGlimpse::Line::id);
    const auto unseen = last == seen.answers.end() ? seen.answers.begin() : std::next(last);
    // Moved on before the return below, so that answers read in the talk box or the Daemon's tile
    // do not turn up as bubbles once the user leaves it.
    p.last_line = newest;
    if (p.talk_open || tile_focused) return;
    for (auto it = unseen; it != seen.answers.end(); ++it) {
        std::string words = daemon_line_words(it->body);
        // An answer without words for a bubble, such as one that is all code, gets neither bubble
        // nor pulse but still counts as seen.
        if (words.empty()) continue;
        p.push_bubble(std::move(words), BubbleKind::Speech, BubbleTarget::conversation(), mono);
        p.pulse = presence::Pulse{mono, presence::Pulse::Speaking};
    }
}

// The talk box's view of the running Daemon: a copy of its newest lines
// taken under its lock, and its two operations; a Daemon gone meanwhile
// hears nothing.
class DaemonTalk final : public presence::PresenceDaemon {
  public:
    explicit DaemonTalk(std::shared_ptr<DaemonService> service) : service_(std::move(service)) {}
    bool running() const override { return service_ && service_->running(); }
    std::optional<presence::TalkView> talk_view() const override {
        const auto d = daemon();
        if (!d || !d->view) return std::nullopt;
        // Held until the returned view is fully built, because the guard is destroyed only after
        // the return value is made. The transcript must not be read outside it.
        const std::lock_guard lock(d->view->mutex);
        const auto& data = d->view->data;
        return presence::TalkView{presence::newest_talk_lines(data.transcript.lines), data.brain_error,
                                  presence::activity_code(data.activity)};
    }
    void send_line(std::string_view line) override {
        if (const auto d = daemon()) d->send_operator_line(line);
    }
    void decide(std::string_view line_id, std::string_view action_id) override {
        if (const auto d = daemon()) d->decide_action(line_id, action_id);
    }

  private:
    // Asked anew by each operation, since the Daemon may stop or be replaced between frames. The
    // shared pointer keeps the Daemon alive until the caller is done with it.
    std::shared_ptr<daemon::Daemon> daemon() const { return running() ? service_->handle() : nullptr; }
    std::shared_ptr<DaemonService> service_;
};

void carry_out(App& app, const PresenceCommand& command, Mono mono) {
    using Kind = PresenceCommand::Kind;
    switch (command.kind) {
    case Kind::ShowTile: {
        // A key that matches no agent in the list, or an agent no tile hosts, leaves no tile to
        // focus; the agents panel is opened instead, unless it is already on.
        const auto agent = std::ranges::find(app.views.face_handoff.agents, command.key, &AgentRecord::name);
        const auto tile =
            agent == app.views.face_handoff.agents.end() ? std::nullopt : hosting_tile(app.tab_deck, *agent);
        if (tile)
            app.focus_tab_by_id(*tile);
        else if (!app.prefs.config.agents_panel)
            app.set_agents_panel(true);
        break;
    }
    case Kind::OpenConversation:
        // A conversation needs a running Daemon, so without one this command turns the assistant
        // on instead of opening its tab.
        if (app.workers.services.daemon && app.workers.services.daemon->running())
            app.open_assistant_tab(true);
        else
            app.set_assistant_enabled(true);
        break;
    case Kind::ChooseFace: app.open_avatar_picker(); break;
    case Kind::TurnDaemonOn: app.set_assistant_enabled(true); break;
    case Kind::PutIdleTilesAway: {
        const std::size_t n = app.tidy_deck();
        if (app.views.presence) app.views.presence->after_put_away(n, mono);
        break;
    }
    case Kind::BackToTile: app.set_face_floats(false); break;
    }
}

} // namespace

void App::floating_face_step(Frame& frame) {
    if (!views.presence) return;
    auto& handoff = views.face_handoff;
    // Both clocks are read once, so every step of the frame works with the same moment. They come
    // from the handoff, where they can be replaced.
    const Utc now = handoff.utc_now();
    const Mono mono = handoff.mono_now();
    const bool focused = keys.window_focused;
    const auto active_tab = tab_deck.active_id();

    namespace waiting_agents = presence::waiting_agents;
    std::vector<std::string> seen;
    std::vector<waiting_agents::Session> sessions;
    for (const auto& a : handoff.agents) {
        // The test of active_tab matters: without it, an agent with no tile would compare equal to
        // having no active tile and would wrongly count as seen.
        if (focused && active_tab && hosting_tile(tab_deck, a) == active_tab) seen.push_back(a.name);
        sessions.push_back({a.name, a.label, a.waiting, a.waiting_since});
    }
    std::vector<presence::WaitingItem> waiting = waiting_agents::local(sessions, now, seen);
    for (const auto& computer : handoff.fleet) {
        if (computer.hidden) continue;
        std::vector<std::string> titles;
        // With room for every title up front, no push_back moves the strings, and the
        // titles.back() handed to a session stays where it is.
        titles.reserve(computer.agents.size());
        // The local sessions have already become waiting items, so the vector is used again for
        // each computer.
        sessions.clear();
        for (const auto& a : computer.agents) {
            titles.push_back(hub::clean_line(a.label));
            sessions.push_back({a.name, titles.back(), a.waiting, a.waiting_since});
        }
        std::ranges::move(waiting_agents::remote(sessions, hub::clean_line(computer.name), now),
                          std::back_inserter(waiting));
    }
    const bool input = input_this_frame(frame.input());
    const std::size_t idle = tidy_candidates().size();
    const bool running = workers.services.daemon && workers.services.daemon->running();

    auto& p = *views.presence;
    p.keeps_files = !saving.persist.second_window;
    // Comes before p.hushed is used as the filter on the next line.
    p.prune_hushed(now);
    p.waiting = waiting_agents::not_hushed(std::move(waiting), p.hushed);
    if (input) {
        // Compared before last_active is set to now, or the gap would always be zero. After input
        // at 10:00, input at 10:09 continues the streak and input at 10:10 starts a new one.
        if (!p.streak_start || now - p.last_active >= kStreakGap) p.streak_start = now;
        p.last_active = now;
    }
    // The exchange leaves an empty queue behind, so each event is handled once, whether or not the
    // face is drawn this frame.
    take_agent_events(p, std::exchange(handoff.events, {}), seen, now, mono);
    timed_remarks(p, idle, now, mono);
    if (running)
        if (auto glimpse = workers.services.daemon->glimpse()) {
            const tab::Tab* active = tab_deck.active_tab();
            const bool tile_focused = focused && active && active->kind() == tab::TabKind::Daemon;
            newest_lines(p, *glimpse, tile_focused, mono);
        }
    if (!running) p.activity = 0;
    // Saved here because the return below may skip the second call, which covers what the drawing
    // changed.
    presence::save_when_due(p, mono);

    // No Daemon here, no face; and the Daemon's own tile on screen shows its
    // portrait, which is face enough.
    const bool starting = workers.services.daemon && workers.services.daemon->starting();
    if (any_window_over_face(views) || !(running || starting) || daemon_tile_on_screen(tab_deck)) {
        // No talk box is drawn this frame, so nobody can be typing in it.
        p.talk_typing = false;
        return;
    }
    const auto& room = views.deck_room;
    const views::presence_view::PresenceFrame given{
        .area = {room.min_x, room.min_y, room.max_x, room.max_y},
        .name = face_display_name(workers, handoff),
        .daemon_dir = face_folder(workers, handoff),
        .daemon = running ? presence_daemon(workers.services.daemon) : nullptr,
        .face_size = prefs.config.face_size,
        .now = now,
        .mono = mono,
        .wispet = prefs.config.wispet_active && prefs.config.wispet_unlocked,
        .dimmed = kestrin_active(tab_deck),
        .ui_scale = style::ui_scale(),
        .fallback_face = nullptr,
        .keep_clear = typing_boxes(views.focused_tile, views.focused_typing),
    };
    const auto drawn = handoff.draw(p, given);
    if (drawn.repaint_after) frame.request_repaint_after(*drawn.repaint_after);
    presence::save_when_due(p, mono);
    // Carried out only after drawing has finished, as commands may open windows or change the
    // deck.
    for (const auto& command : drawn.commands) carry_out(*this, command, mono);
}

std::shared_ptr<presence::PresenceDaemon> presence_daemon(std::shared_ptr<DaemonService> service) {
    // Cheap enough to make anew for each drawn frame: the object holds nothing but a share in the
    // service.
    return std::make_shared<DaemonTalk>(std::move(service));
}

Presence load_presence(const Workers& workers, const FaceHandoff& face) {
    return presence::load(face_folder(workers, face), face.utc_now(), face.mono_now());
}

} // namespace tallowin::app
