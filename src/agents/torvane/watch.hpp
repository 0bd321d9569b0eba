#pragma once
// The agent-service watcher, the thread "agents-torvane": while the agents
// panel or the activity stream is on screen it lists the recent runs of the
// user's agents every 20 s (60 s while the window has no focus), turns them
// into activity while the stream is shown, and publishes both into the
// agents' shared state. Hidden, it sends nothing and sleeps until woken.

#include "agents/torvane/watch_state.hpp"
#include "base/channel.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace tallowin::torvane {
class TorvaneShared;
}

namespace tallowin::agents {
struct AgentsWatch;
}

namespace tallowin::agents::torvane {

enum class Wakeup : std::uint8_t { Woken, TimedOut, Closed };
// Waits for a wake message for at most `limit` (without one: for as long as
// it takes); a message takes every other one already waiting with it.
using WaitForWake = std::function<Wakeup(std::optional<std::chrono::milliseconds> limit)>;

template <class T>
[[nodiscard]] WaitForWake channel_waiter(base::ChannelPtr<T> channel) {
    return [channel = std::move(channel)](std::optional<std::chrono::milliseconds> limit) {
        const auto got = limit ? channel->recv_for(*limit) : channel->recv();
        if (!got) return channel->closed() ? Wakeup::Closed : Wakeup::TimedOut;
        while (channel->try_recv()) {
        }
        return Wakeup::Woken;
    };
}

// The window keeps these current.
struct WatchFlags {
    const std::atomic<bool>& panel_open;
    const std::atomic<bool>& activity_open;
    const std::atomic<bool>& focused;
};

struct WatchLinks {
    WaitForWake wait;
    AgentsWatch& shared;
    WatchFlags flags;
    const ::tallowin::torvane::TorvaneShared& service;
    std::function<void()> repaint;
    std::atomic<std::uint64_t>& activity_seq;
    WatchSetup setup;
};

// The thread's body; returns once the wake channel is closed.
void watch(const WatchLinks& links);

// What starts a named thread; it throws std::system_error when it cannot.
using SpawnThread = std::function<std::jthread(std::string, std::function<void(std::stop_token)>)>;

// Starts "agents-torvane" over `links`, which the thread keeps alive through
// `keep`. Dropping the result closes the wake channel and waits for the
// thread. Null, with a warning logged, when the thread cannot start.
[[nodiscard]] std::shared_ptr<void> start_watcher(std::function<void()> close_wake, std::shared_ptr<void> keep,
                                                  WatchLinks links, const SpawnThread& spawn = {});

} // namespace tallowin::agents::torvane
