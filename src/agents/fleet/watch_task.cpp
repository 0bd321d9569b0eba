/*
 * Keeps one watch call going at a time on a thread: each turn blocks in the call, sends its frames
 * out through the events channel, then pauses before the next call. State is filled before the
 * thread starts, and the thread holds its own reference to it. After that the destructor reaches
 * the thread only through the cancel handle and the stop token.
 */
#include "agents/fleet/watch_task.hpp"

#include "base/log.hpp"
#include "base/thread.hpp"
#include "hub/bridge/watch.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <random>

namespace tallowin::fleet {

namespace {

constexpr const char* kWatchLog = "tallowin::agents::fleet";

} // namespace

struct WatchTask::State {
    Links links;
    hub::bridge::WatchCancel cancel;
    std::mutex mutex;
    std::condition_variable_any pause;

    // False once the worker is gone.
    bool deliver(WatchEvent event) {
        // The event must be queued before the wake. The other way round, the worker could wake,
        // find nothing to drain and sleep on until its deadline.
        if (!links.events->send(std::move(event))) return false;
        (void)links.wake->try_send(FleetMessage{FleetMessage::Wake{}});
        return true;
    }
};

WatchTask::WatchTask(Links links) : state_(std::make_shared<State>()) {
    state_->links = std::move(links);
    thread_ = base::spawn_named("fleet-watch", [state = state_](std::stop_token stop) {
        const auto& l = state->links;
        std::uint32_t failures = 0;
        std::mt19937 random(std::random_device{}());
        while (!stop.stop_requested()) {
            bool got_frame = false;
            auto ended = hub::bridge::watch(l.client, l.instance_id, l.timings.watch_quiet, state->cancel,
                                            [&](hub::bridge::WatchFrame frame) {
                                                got_frame = true;
                                                return state->deliver({l.generation, std::move(frame)});
                                            });
            if (stop.stop_requested()) return;
            // Any frame proves the connection worked, so a later error counts as the first failure
            // again and gets the shortest back-off.
            if (got_frame) failures = 0;
            std::chrono::milliseconds wait = l.timings.watch_clean_pause;
            if (!ended) {
                ++failures;
                base::log::debug(kWatchLog, "fleet :: watch ended: {} {}", ended.error().code, ended.error().message);
                auto text = bridge_error_text(ended.error().code, ended.error().message);
                if (!state->deliver({l.generation, std::move(text.sentence)})) return;
                const auto base = text.hard ? l.timings.hard_pause : backoff_pause(l.timings.watch_pause_unit, failures);
                // Spreads the pause by up to a fifth either way, so a base of 1000 ms becomes 800
                // to 1200 ms and computers cut off together don't all return together.
                std::uniform_real_distribution<double> factor(0.8, 1.2);
                wait = std::chrono::milliseconds(static_cast<std::int64_t>(double(base.count()) * factor(random)));
            }
            std::unique_lock lock(state->mutex);
            // The predicate never holds, so only the timeout or a stop request ends this wait;
            // spurious wake-ups go back to sleep.
            state->pause.wait_for(lock, stop, wait, [] { return false; });
        }
    });
}

WatchTask::~WatchTask() {
    // The thread may be blocked inside the watch call, which isn't given the stop token, so the
    // call is cancelled separately before the join.
    state_->cancel.cancel();
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

} // namespace tallowin::fleet
