// The panel-only workers' controls: visible flags and the agent watchers.

#include "app/workers.hpp"

#include "agents/activity/feed.hpp"
#include "agents/agents_watch.hpp"
#include "agents/claude/watcher.hpp"
#include "agents/fleet/worker.hpp"
#include "agents/torvane/watch.hpp"
#include "app/log_targets.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"

#include <system_error>
#include <tuple>

namespace tallowin::app {

// The fleet inbox and the shared state are made here because the header only declares their types.
// Both exist before any worker starts, so messages can already queue.
AgentsControl::AgentsControl(bool agents_panel, bool face_floats, bool fleet_share)
    : fleet(base::make_channel<fleet::FleetMessage>(fleet::kFleetInboxSlots)),
      watch(std::make_shared<agents::AgentsWatch>()) {
    // Set before any watcher starts, so the first read sees the caller's settings.
    // `window_focused` keeps its default of true, so a first frame with focus does not count as
    // coming back.
    flags->agents_panel = agents_panel;
    flags->face_floats = face_floats;
    flags->fleet_share = fleet_share;
}

void AgentsControl::set_activity_visible(bool visible) {
    // Stores the new value before any wake-up is sent, so a woken watcher already finds it. The
    // old value tells whether anything changed, and repeated calls with the same value send
    // nothing.
    const bool before = flags->activity_visible.exchange(visible);
    if (before == visible) return;
    (void)claude_wake->try_send(Wake{});
    if (visible) (void)torvane_wake->try_send(Wake{});
}

void AgentsControl::refresh() {
    (void)claude_wake->try_send(Wake{});
    (void)torvane_wake->try_send(Wake{});
    (void)fleet->try_send(fleet::FleetMessage{fleet::FleetMessage::Wake{}});
}

void AgentsControl::start_torvane(std::shared_ptr<torvane::TorvaneShared> service, std::function<void()> repaint) {
    // With no service there is no watcher, and wake-ups sent to `torvane_wake` have no reader.
    if (!service) return;
    const AgentsFlags& f = *flags;
    agents::torvane::WatchLinks links{
        .wait = agents::torvane::channel_waiter(torvane_wake),
        .shared = *watch,
        .flags = {.panel_open = f.agents_panel, .activity_open = f.activity_visible, .focused = f.window_focused},
        .service = *service,
        .repaint = std::move(repaint),
        .activity_seq = *newest_seq,
        .setup = {},
    };
    // `links` is built by dereferencing these pointers, so the tuple shares their ownership and
    // keeps the objects alive for as long as the watcher holds it.
    auto keep = std::make_shared<std::tuple<decltype(flags), decltype(watch), decltype(newest_seq), decltype(service)>>(
        flags, watch, newest_seq, service);
    torvane_watcher_ = agents::torvane::start_watcher([wake = torvane_wake] { wake->close(); }, std::move(keep),
                                                      std::move(links));
}

void AgentsControl::start_claude_watch(std::function<void()> repaint) {
    // The callbacks capture shared pointers, not `this`, so the thread does not reach into the
    // control. Sessions go to the fleet inbox without waiting; a batch that cannot be queued is
    // dropped.
    claude::ClaudeWatchSetup setup{
        .watch = watch,
        .newest_seq = newest_seq,
        .switches = [flags = flags] {
            // Loads the flags anew at each call, so a flipped flag is seen without restarting the
            // watcher. The loads are separate and can straddle a change.
            return claude::WatchSwitches{.agents_panel = flags->agents_panel, .activity_panel = flags->activity_visible,
                                         .face_floats = flags->face_floats, .fleet_share = flags->fleet_share,
                                         .window_focused = flags->window_focused};
        },
        .wait = claude::wait_on(claude_wake),
        .repaint = std::move(repaint),
        .to_fleet = [inbox = fleet](std::vector<claude::ClaudeSession> sessions) {
            (void)inbox->try_send(fleet::FleetMessage{fleet::FleetMessage::Sessions{std::move(sessions)}});
        },
        .claude_dir = claude::config_dir(),
        .processes = claude::system_processes(),
        .machines = [] { return vortel::MachineDiskRegistry::shared().list(); },
        .now = [] { return std::chrono::time_point_cast<activity::Duration>(std::chrono::system_clock::now()); },
        .periods = {},
    };
    try {
        claude_thread = base::spawn_named("agents-claude", [setup = std::move(setup), wake = claude_wake](
                                                               std::stop_token stop) mutable {
            // Destroying the `jthread` requests a stop and then joins. Closing the channel ends a
            // wait on it; without that, a sleeping watcher could hold up the join. If the stop
            // came first, the callback runs at once.
            const std::stop_callback closing(stop, [&wake] { wake->close(); });
            claude::claude_watch(std::move(setup));
        });
    } catch (const std::system_error& e) {
        base::log::warn(kAgentsLog, "agents :: could not start the Claude Code watcher: {}", e.what());
    }
}

void AgentsControl::start_fleet(std::function<std::optional<fleet::BridgeSession>()> sign_in, FleetChoices choices,
                                std::optional<std::filesystem::path> data_dir, std::function<void()> repaint) {
    // `activity_panel` points at a single flag but shares ownership of the whole `AgentsFlags`, so
    // the flag lives as long as the worker holds the pointer.
    fleet::FleetStart start{
        .identity = std::nullopt,
        .data_dir = std::move(data_dir),
        .sign_in = std::move(sign_in),
        .links = {.watch = watch,
                  .activity_panel = std::shared_ptr<std::atomic<bool>>(flags, &flags->activity_visible),
                  .newest_seq = newest_seq,
                  .repaint = std::move(repaint)},
        .share = choices.share,
        .show = choices.show,
        .brief = choices.brief,
    };
    try {
        fleet_thread = base::spawn_named("agents-fleet", [start = std::move(start), inbox = fleet](
                                                             std::stop_token stop) mutable {
            // Closes the inbox on a stop request, as the Claude Code watcher does with its
            // channel. Being declared later, this thread is joined first, while that watcher may
            // still be sending; the captured pointer keeps the channel alive.
            const std::stop_callback closing(stop, [&inbox] { inbox->close(); });
            fleet::thread_main(std::move(start), inbox);
        });
    } catch (const std::system_error& e) {
        base::log::warn(kAgentsLog, "agents :: could not start the fleet worker: {}", e.what());
    }
}

void AgentsControl::fleet_choices(FleetChoices choices) {
    (void)fleet->try_send(fleet::FleetMessage{
        // The three choices travel in one message, so the worker cannot see half of a change.
        fleet::FleetMessage::Settings{.share = choices.share, .show = choices.show, .brief = choices.brief}});
}

void AgentsControl::quit_fleet(std::chrono::milliseconds wait) const {
    // Nobody would answer before the first frame started the worker.
    if (!fleet_thread.joinable()) return;
    // A new channel for each call, shared with the message: a reply that comes after the wait ran
    // out still has somewhere to go.
    auto reply = base::make_channel<fleet::QuitReply>(1);
    // Waits only if the request was queued; an inbox that does not take it ends the call at once.
    // Running out of time is treated like a reply.
    if (fleet->try_send(fleet::FleetMessage{fleet::FleetMessage::Quit{reply}}) == base::SendResult::Sent)
        (void)reply->recv_for(wait);
}

void AgentsControl::copy_activity(activity::ActivityFeed& feed) const { feed.copy_new(*watch, *newest_seq); }

} // namespace tallowin::app
