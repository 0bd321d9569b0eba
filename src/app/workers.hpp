#pragma once
// The controls of the background workers whose results only a panel shows:
// the three agent watchers and the metrics sampler. They sleep while their
// visible flag is off; the window thread flips the flags with an exchange and
// wakes a worker over its channel when the change asks for it. A worker that
// is not running leaves its channel without a reader; a wake-up that cannot
// be delivered is dropped.

#include "base/channel.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace tallowin::agents {
struct AgentsWatch;
}
namespace tallowin::activity {
struct ActivityFeed;
}
namespace tallowin::torvane {
class TorvaneShared;
}
namespace tallowin::fleet {
struct FleetMessage;
struct BridgeSession;
} // namespace tallowin::fleet

namespace tallowin::app {

struct Wake {};

// Wake-ups queue at most this many; one waiting is as good as several.
inline constexpr std::size_t kWakeSlots = 4;

struct AgentsFlags {
    std::atomic<bool> activity_visible{false};
    std::atomic<bool> second_watcher_flag{false};
    std::atomic<bool> agents_panel{true};
    std::atomic<bool> face_floats{true};
    std::atomic<bool> starts_on{true};
    std::atomic<bool> fleet_share{true};
    std::atomic<bool> window_focused{true};
};

class AgentsControl {
public:
    AgentsControl(bool agents_panel, bool face_floats, bool fleet_share);

    base::ChannelPtr<Wake> claude_wake = base::make_channel<Wake>(kWakeSlots);
    base::ChannelPtr<Wake> torvane_wake = base::make_channel<Wake>(kWakeSlots);
    // The fleet worker's inbox: this computer's sessions, [fleet] changes,
    // wake-ups and the goodbye at exit.
    base::ChannelPtr<fleet::FleetMessage> fleet;
    std::shared_ptr<AgentsFlags> flags = std::make_shared<AgentsFlags>();
    // The agents' shared state with its activity log, and the newest sequence
    // number the log gave out, which the window reads without the lock.
    std::shared_ptr<agents::AgentsWatch> watch;
    std::shared_ptr<std::atomic<std::uint64_t>> newest_seq = std::make_shared<std::atomic<std::uint64_t>>(0);

    // Sets the activity-stream flag; wakes the Claude Code watcher when it
    // changed and the agent-service watcher too when the stream is now shown.
    void set_activity_visible(bool visible);
    // Wakes both watchers and asks the fleet worker to re-read.
    void refresh();
    // Starts the agent-service watcher on `torvane_wake`; it runs until this
    // control is dropped.
    void start_torvane(std::shared_ptr<torvane::TorvaneShared> service, std::function<void()> repaint);
    // Brings the window's copy of the activity log up to date; locks the
    // shared state only when the log has something new.
    void copy_activity(activity::ActivityFeed& feed) const;

    // Starts the Claude Code watcher ("agents-claude") on this computer's
    // sessions; a thread that cannot start is logged and the app runs on.
    void start_claude_watch(std::function<void()> repaint);

    // Starts the fleet worker ("agents-fleet"): it shares this computer's
    // sessions and shows the other computers'.
    struct FleetChoices {
        bool share = true;
        bool show = true;
        bool brief = false;
    };
    void start_fleet(std::function<std::optional<fleet::BridgeSession>()> sign_in, FleetChoices choices,
                     std::optional<std::filesystem::path> data_dir, std::function<void()> repaint);
    // Hands changed [fleet] choices to the fleet worker.
    void fleet_choices(FleetChoices choices);
    // Asks the fleet worker to say goodbye and waits for it, at most `wait`;
    // a worker that is gone is not waited for.
    void quit_fleet(std::chrono::milliseconds wait) const;

    // Last, so that they stop before the state they publish into goes.
    std::jthread claude_thread;
    std::jthread fleet_thread;

private:
    // Dropping it stops the agent-service watcher and waits for its end.
    std::shared_ptr<void> torvane_watcher_;
};

} // namespace tallowin::app
