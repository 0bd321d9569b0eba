#pragma once
// The controls of the background workers whose results only a panel shows:
// the three agent watchers and the metrics sampler. They sleep while their
// visible flag is off; the window thread flips the flags with an exchange and
// wakes a worker over its channel when the change asks for it. A worker that
// is not running leaves its channel without a reader; a wake-up that cannot
// be delivered is dropped.

#include "base/channel.hpp"

#include <atomic>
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

namespace tallowin::app {

struct Wake {};
enum class FleetCommand : std::uint8_t { Stop, Refresh };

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
    base::ChannelPtr<FleetCommand> fleet = base::make_channel<FleetCommand>(kWakeSlots);
    // The goodbye at exit: the fleet worker answers on the channel it is sent
    // once it has said goodbye. Closed while no fleet worker runs.
    base::ChannelPtr<base::ChannelPtr<Wake>> fleet_goodbye = base::make_channel<base::ChannelPtr<Wake>>(1);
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

    // Last, so that it stops before the state it publishes into goes.
    std::jthread claude_thread;

private:
    // Dropping it stops the agent-service watcher and waits for its end.
    std::shared_ptr<void> torvane_watcher_;
};

} // namespace tallowin::app
