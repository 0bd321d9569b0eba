#pragma once
// The time limits of the asks in flight, kept by one thread the plug-in
// starts at its first ask: a turn blocks the verb's thread, so something
// else must raise its stop when its time is up. One thread for all asks
// costs an ask a lock, where a thread of its own would cost a start and a
// join.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace tallowin::plugins::torvane {

class TurnTimer {
  public:
    // A limit counting down; dropped, it is forgotten.
    class Armed {
      public:
        Armed(TurnTimer* timer, std::uint64_t id, std::stop_source stop)
            : timer_(timer), id_(id), stop_(std::move(stop)) {}
        ~Armed();
        Armed(const Armed&) = delete;
        Armed& operator=(const Armed&) = delete;
        [[nodiscard]] std::stop_token token() const { return stop_.get_token(); }
        [[nodiscard]] bool passed() const { return stop_.stop_requested(); }

      private:
        TurnTimer* timer_;
        std::uint64_t id_;
        std::stop_source stop_;
    };

    TurnTimer() = default;
    TurnTimer(const TurnTimer&) = delete;
    TurnTimer& operator=(const TurnTimer&) = delete;
    ~TurnTimer() = default;

    // Raises the stop once `limit` has passed; the system's words when the
    // timer's thread cannot start.
    [[nodiscard]] std::expected<Armed, std::string> arm(std::chrono::milliseconds limit);

  private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        Clock::time_point at;
        std::stop_source stop;
    };
    void run(const std::stop_token& ended);
    void disarm(std::uint64_t id);

    std::mutex mu_;
    std::condition_variable_any wake_;
    std::map<std::uint64_t, Entry> entries_;
    std::uint64_t next_id_ = 0;
    bool changed_ = false;
    std::jthread thread_; // last: stopped and joined before the rest goes
};

} // namespace tallowin::plugins::torvane
