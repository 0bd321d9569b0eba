// The floating face's frame: what it is told about waiting agents, idle
// tiles, the user's streak and the Daemon's newest line, then its window and
// what the user chose on it.

#include "app/face_handoff.hpp"

#include "app/app.hpp"

#include "base/log.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::app {
namespace {

using std::chrono::seconds;
using face_notice = daemon::face::FaceNotice;
using daemon::face::NoticeKind;

constexpr auto kStreakGap = seconds(600);
constexpr auto kBreakAfter = seconds(7200);
constexpr auto kBreakAgain = seconds(10800);
constexpr auto kOfferAgain = seconds(3600);
constexpr auto kEscalateAfter = seconds(1199);
constexpr std::size_t kOfferAt = 5;
constexpr auto kQuietWrite = seconds(2);

std::string on_computer(std::string_view agent, std::string_view computer) {
    return fmt::format("{} on {}", agent, computer);
}

bool input_this_frame(const InputFrame& input) {
    return std::ranges::any_of(input.events, [](const InputEvent& e) {
        if (std::holds_alternative<ev::Text>(e) || std::holds_alternative<ev::Wheel>(e)) return true;
        if (const auto* k = std::get_if<ev::Key>(&e)) return k->pressed;
        if (const auto* b = std::get_if<ev::Button>(&e)) return b->pressed;
        return false;
    });
}

// The tile whose shell is one of the agent's processes.
std::optional<TabId> hosting_tile(const App& app, const AgentRecord& agent) {
    for (const auto& t : app.tab_deck.tabs) {
        const auto* term = t.terminal();
        if (!term || term->console()) continue;
        const auto pid = term->pid();
        if (pid && std::ranges::find(agent.processes, *pid) != agent.processes.end()) return t.id;
    }
    return std::nullopt;
}

bool any_window_over_face(const App& app) {
    const auto& m = app.views.machine_dialogs;
    return app.views.settings_window.open || app.views.palette.open || app.views.switcher.open ||
           app.views.onboarding.open || app.views.persona_wizard.open || app.views.face_gallery.open ||
           app.views.quit_modal_open || app.views.agent_picker.open || m.new_machine_open || m.new_local_open ||
           m.open_local_open || m.picker_open || app.views.kestrin_windows.kestrins_open ||
           app.views.kestrin_windows.store_open;
}

bool kestrin_active(const App& app) {
    return std::ranges::any_of(app.tab_deck.tabs, [&](const tab::Tab& t) {
        const auto* k = std::get_if<tab::KestrinView>(&t.payload);
        if (!k || !k->activity) return false;
        return std::ranges::none_of(app.tab_deck.deck.minimized, [&](const auto& m) { return m.tab == t.id; });
    });
}

std::chrono::nanoseconds waited(Utc now, Utc since) {
    return now > since ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - since)
                       : std::chrono::nanoseconds::zero();
}

void take_agent_events(Presence& p, std::vector<AgentEvent> events, const std::vector<std::string>& seen, Utc now,
                       Mono mono) {
    const auto is_seen = [&](const std::string& n) { return std::ranges::find(seen, n) != seen.end(); };
    for (auto& e : events) {
        switch (e.kind) {
        case 1:
            if (!is_seen(e.name) && !p.is_hushed(e.name)) p.agent_waiting(e.name, e.text, now, mono);
            break;
        case 2:
        case 3: p.forget_waiting(e.name); break;
        case 4:
            p.last_bubble = mono;
            p.bubble_state = 2;
            p.notify_unless_busy({NoticeKind::Committed, e.text, 0});
            break;
        case 6:
            if (e.flag)
                p.notify_unless_busy({NoticeKind::Finished, e.text, 0});
            else
                p.notify({NoticeKind::Failed, e.text, 0}, true, std::string(daemon::face::kGeneralKey));
            break;
        case 7:
            if (!p.is_hushed(e.name)) p.agent_waiting(e.name, on_computer(e.agent, e.computer), now, mono);
            break;
        case 8: p.notify_unless_busy({NoticeKind::Committed, on_computer(e.agent, e.computer), 0}); break;
        default: break;
        }
    }
}

void timed_remarks(Presence& p, std::size_t idle, Utc now) {
    for (const auto& n : p.notices) {
        if (n.seen || p.is_escalated(n.key)) continue;
        const auto since = p.waiting_since(n.key);
        if (!since || now - *since <= kEscalateAfter) continue;
        p.escalated.push_back(n.key);
        const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(n.waited).count();
        p.notify({NoticeKind::StillWaiting, n.text, minutes}, true, n.key);
    }
    if (idle >= kOfferAt && (!p.last_tidy_offer || now - *p.last_tidy_offer >= kOfferAgain)) {
        p.last_tidy_offer = now;
        p.notify({NoticeKind::IdleTiles, {}, static_cast<std::int64_t>(idle)}, false,
                 std::string(daemon::face::kOfferKey));
    }
    if (p.active_since && p.last_input && now - *p.last_input < kStreakGap && now - *p.active_since >= kBreakAfter &&
        (!p.last_break_reminder || now - *p.last_break_reminder >= kBreakAgain)) {
        p.last_break_reminder = now;
        const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - *p.active_since).count();
        p.notify_unless_busy({NoticeKind::TakeABreak, {}, minutes});
    }
}

void newest_line(Presence& p, const DaemonGlimpse& seen, bool tile_focused, Mono mono) {
    p.daemon_busy = seen.busy;
    if (!seen.newest) {
        p.line_initialized = true;
        return;
    }
    if (!p.line_initialized) {
        p.last_line = seen.newest->id;
        p.line_initialized = true;
        return;
    }
    if (p.last_line == seen.newest->id) return;
    p.last_line = seen.newest->id;
    // A line the user can read in the tile or the talk box needs no bubble.
    if (!seen.newest->from_daemon || p.talk_open || tile_focused) return;
    std::string words = daemon_line_words(seen.newest->body);
    if (words.empty()) return;
    p.push_bubble(std::move(words), daemon::face::kDaemonLineBubble, std::nullopt);
    p.last_bubble = mono;
    p.bubble_state = 0;
}

void write_when_quiet(App& app, const std::filesystem::path& folder, Mono mono) {
    auto& p = *app.views.presence;
    if (!p.dirty || mono - p.changed_at < kQuietWrite) return;
    app.views.face_handoff.window->save_json(p, folder);
    p.dirty = false;
}

void carry_out(App& app, const FaceAction& action, Mono mono) {
    switch (action.kind) {
    case FaceActionKind::OpenAgent: {
        const auto agent = std::ranges::find(app.views.face_handoff.agents, action.name, &AgentRecord::name);
        const auto tile = agent == app.views.face_handoff.agents.end() ? std::nullopt : hosting_tile(app, *agent);
        if (tile)
            app.focus_tab_by_id(*tile);
        else if (!app.prefs.config.agents_panel)
            app.set_agents_panel(true);
        break;
    }
    case FaceActionKind::OpenConversation:
        if (app.workers.services.daemon && app.workers.services.daemon->running())
            app.open_assistant_tab(true);
        else
            app.set_assistant_enabled(true);
        break;
    case FaceActionKind::ChooseFace: app.open_avatar_picker(); break;
    case FaceActionKind::TurnOn: app.set_assistant_enabled(true); break;
    case FaceActionKind::TidyTiles: {
        const std::size_t n = app.tidy_deck();
        if (app.views.presence) app.views.presence->note_tidied(n, mono);
        break;
    }
    case FaceActionKind::BackToTile: app.set_face_floats(false); break;
    }
}

} // namespace

void floating_face_step(App& app, Frame& frame) {
    if (!app.views.presence) return;
    auto& handoff = app.views.face_handoff;
    const Utc now = handoff.utc_now();
    const Mono mono = handoff.mono_now();
    const bool focused = app.keys.window_focused;
    const auto active_tab = app.tab_deck.active_id();

    std::vector<std::string> seen;
    std::vector<daemon::face::WaitingNotice> notices;
    for (const auto& a : handoff.agents) {
        const bool here = focused && active_tab && hosting_tile(app, a) == active_tab;
        if (here) seen.push_back(a.name);
        if (a.waiting && a.waiting_since) notices.push_back({a.name, a.label, waited(now, *a.waiting_since), here});
    }
    for (const auto& computer : handoff.fleet) {
        if (computer.hidden) continue;
        for (const auto& a : computer.agents)
            if (a.waiting && a.waiting_since)
                notices.push_back({a.name, on_computer(a.label, computer.name), waited(now, *a.waiting_since), false});
    }
    const bool input = input_this_frame(frame.input());
    const std::size_t idle = app.tidy_candidates().size();
    const std::string name = face_display_name(app);
    const auto folder = face_folder(app);
    const bool running = app.workers.services.daemon && app.workers.services.daemon->running();

    auto& p = *app.views.presence;
    std::erase_if(p.hushed, [&](const auto& h) { return h.second <= now; });
    std::erase_if(notices, [&](const auto& n) { return p.is_hushed(n.key); });
    p.notices = std::move(notices);
    if (input) {
        if (!p.active_since || !p.last_input || now - *p.last_input >= kStreakGap) p.active_since = now;
        p.last_input = now;
    }
    take_agent_events(p, std::exchange(handoff.events, {}), seen, now, mono);
    timed_remarks(p, idle, now);
    if (running)
        if (auto glimpse = app.workers.services.daemon->glimpse()) {
            const tab::Tab* active = app.tab_deck.active_tab();
            const bool tile_focused = focused && active && active->kind() == tab::TabKind::Daemon;
            newest_line(p, *glimpse, tile_focused, mono);
        }
    write_when_quiet(app, folder, mono);

    if (any_window_over_face(app)) {
        p.capture = false;
        return;
    }
    const FaceFrameInput given{.deck_rect = app.tab_deck.deck_room,
                               .display_name = name,
                               .daemon_folder = folder,
                               .daemon_running = running,
                               .face_size = app.prefs.config.face_size,
                               .now = now,
                               .wispet = app.prefs.config.wispet_active && app.prefs.config.wispet_unlocked,
                               .kestrin_active = kestrin_active(app)};
    const auto actions = handoff.window->draw(p, given);
    write_when_quiet(app, folder, mono);
    for (const auto& action : actions) carry_out(app, action, mono);
}

} // namespace tallowin::app
