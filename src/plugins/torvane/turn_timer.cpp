#include "plugins/torvane/turn_timer.hpp"

#include "base/thread.hpp"

#include <system_error>
#include <vector>

namespace tallowin::plugins::torvane {

TurnTimer::Armed::~Armed() { timer_->disarm(id_); }

std::expected<TurnTimer::Armed, std::string> TurnTimer::arm(std::chrono::milliseconds limit) {
    std::lock_guard lock(mu_);
    if (!thread_.joinable()) {
        try {
            thread_ = base::spawn_named("torvane-limits", [this](std::stop_token ended) { run(ended); });
        } catch (const std::system_error& e) {
            return std::unexpected(std::string(e.what()));
        }
    }
    const std::uint64_t id = next_id_++;
    std::stop_source stop;
    entries_.emplace(id, Entry{Clock::now() + limit, stop});
    changed_ = true;
    wake_.notify_one();
    return std::expected<Armed, std::string>(std::in_place, this, id, std::move(stop));
}

void TurnTimer::disarm(std::uint64_t id) {
    std::lock_guard lock(mu_);
    entries_.erase(id);
}

void TurnTimer::run(const std::stop_token& ended) {
    std::unique_lock lock(mu_);
    while (!ended.stop_requested()) {
        std::vector<std::stop_source> due;
        const auto now = Clock::now();
        auto next = Clock::time_point::max();
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->second.at <= now) {
                due.push_back(it->second.stop);
                it = entries_.erase(it);
            } else {
                next = std::min(next, it->second.at);
                ++it;
            }
        }
        if (!due.empty()) {
            // A stop runs the turn's callbacks, which must not wait on this lock.
            lock.unlock();
            for (auto& stop : due)
                stop.request_stop();
            lock.lock();
            continue;
        }
        changed_ = false;
        if (next == Clock::time_point::max())
            wake_.wait(lock, ended, [this] { return changed_; });
        else
            wake_.wait_until(lock, ended, next, [this] { return changed_; });
    }
}

} // namespace tallowin::plugins::torvane
