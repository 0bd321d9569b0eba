// The watcher's loop: idle while nothing shows its results, one cycle per
// interval otherwise, a wake message starting the next one at once.

#include "agents/torvane/watch.hpp"

#include "agents/agents_watch.hpp"
#include "agents/torvane/activity.hpp"
#include "agents/torvane/log_targets.hpp"
#include "agents/torvane/runs.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "torvane-sdk/client.hpp"
#include "torvane/shared.hpp"

#include <system_error>

namespace tallowin::agents::torvane {
namespace {

// Holds the links by reference, so they must outlive it. Its other fields are used only by the
// thread in run() and need no lock.
class Watcher {
public:
    explicit Watcher(const WatchLinks& links) : links_(links) {}

    void run() {
        const WatchTiming& timing = links_.setup.timing;
        for (;;) {
            while (!links_.flags.panel_open && !links_.flags.activity_open) {
                if (links_.wait(std::nullopt) == Wakeup::Closed) return;
                // Any wake while hidden forgets the last cycle, so a panel shown again gets fresh
                // results at once, even 5 s after the previous cycle.
                last_cycle_.reset();
            }
            // Read again on each pass, so a focus change counts from the last cycle's start once
            // the current wait ends.
            const std::chrono::milliseconds interval = links_.flags.focused ? timing.focused : timing.unfocused;
            if (!last_cycle_ || mono() - *last_cycle_ >= interval) {
                // Stamped before the work, so the interval runs from start to start and a slow
                // cycle does not push the next one back by its own length.
                last_cycle_ = mono();
                cycle();
            }
            const auto since = mono() - *last_cycle_;
            // Rounded up because a wait cut short would miss the interval: with 19,995.4 ms left,
            // 19,995 ms would end 0.4 ms early, find nothing due and cost another min_wait of 250
            // ms.
            const auto left = since < interval ? std::chrono::ceil<std::chrono::milliseconds>(interval - since)
                                               : std::chrono::milliseconds(0);
            switch (links_.wait(std::max(left, timing.min_wait))) {
            case Wakeup::Closed: return;
            case Wakeup::Woken: last_cycle_.reset(); break;
            case Wakeup::TimedOut: break;
            }
        }
    }

private:
    Mono mono() const { return links_.setup.clocks.mono(); }

    void publish(TorvaneStatus status, std::vector<activity::ActivityEvent> events = {}) {
        links_.shared.publish_torvane(links_.repaint, std::move(status), std::move(events), links_.activity_seq);
    }

    void cycle() {
        const auto client = links_.service.client();
        const auto settings = links_.service.settings();
        if (!client || !settings.token || settings.token->empty()) {
            // The agent list goes, but last_rest_url_ stays, so a token returning for the same
            // address brings the runs without Loading.
            state_ = {};
            publish(TorvaneNotConfigured{});
            return;
        }
        if (settings.rest != last_rest_url_) {
            state_ = {};
            publish(TorvaneLoading{});
            last_rest_url_ = settings.rest;
        }
        // Dropping the watcher joins its thread and so waits for a running cycle; the limit of 30
        // s per request bounds each step of that wait.
        const torvane_sdk::TorvaneClient limited = client->limited_to(links_.setup.timing.request_limit);
        auto polled = poll_runs(state_, limited, links_.setup.clocks.utc(), links_.setup);
        if (!polled) {
            // The address is already remembered, so a retry after a failure does not go back to
            // Loading.
            publish(TorvaneFailed{std::move(polled).error()});
            return;
        }
        std::vector<activity::ActivityEvent> events;
        // Must come before the publish below, which moves the runs out of `polled`.
        if (links_.flags.activity_open)
            events = runs_to_activity(state_, limited, *polled, links_.setup.clocks.utc(), links_.setup);
        publish(TorvaneRuns{std::move(*polled)}, std::move(events));
    }

    const WatchLinks& links_;
    TorvaneWatchState state_;
    std::optional<Mono> last_cycle_;
    std::string last_rest_url_;
};

} // namespace

void watch(const WatchLinks& links) { Watcher(links).run(); }

std::shared_ptr<void> start_watcher(std::function<void()> close_wake, std::shared_ptr<void> keep, WatchLinks links,
                                    const SpawnThread& spawn) {
    // The stop token is ignored: the loop ends only when its wait answers Closed.
    auto body = [keep, links = std::move(links)](std::stop_token) { watch(links); };
    try {
        std::jthread thread = spawn ? spawn("agents-torvane", std::move(body))
                                    : base::spawn_named("agents-torvane", std::move(body));
        struct Running {
            std::function<void()> close;
            std::jthread thread;
            // Close comes first, as joining a thread that still waits for a wake would block,
            // without end when nothing is shown.
            ~Running() {
                close();
                if (thread.joinable()) thread.join();
            }
        };
        return std::make_shared<Running>(std::move(close_wake), std::move(thread));
    } catch (const std::system_error& e) {
        base::log::warn(kServiceLog, "agents :: could not start the torvane watcher: {}", e.code().message());
        return nullptr;
    }
}

} // namespace tallowin::agents::torvane
