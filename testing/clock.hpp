#pragma once
// An injectable clock. Code that reads the time takes a `Clock` (a function
// returning the time); production passes `system_clock()`, tests a
// `ManualClock` they move by hand, so time-dependent rules are tested without
// sleeping.

#include <chrono>
#include <functional>
#include <mutex>

namespace testing_support {

using Clock = std::function<std::chrono::system_clock::time_point()>;

[[nodiscard]] inline Clock system_clock() {
    return [] { return std::chrono::system_clock::now(); };
}

class ManualClock {
public:
    explicit ManualClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{
                             std::chrono::seconds(1'700'000'000)})
        : now_(start) {}

    [[nodiscard]] std::chrono::system_clock::time_point now() const {
        std::lock_guard lock(mu_);
        return now_;
    }
    void advance(std::chrono::system_clock::duration d) {
        std::lock_guard lock(mu_);
        now_ += d;
    }
    void set(std::chrono::system_clock::time_point t) {
        std::lock_guard lock(mu_);
        now_ = t;
    }
    // A `Clock` reading this one; the ManualClock must outlive it.
    [[nodiscard]] Clock clock() const {
        return [this] { return now(); };
    }

private:
    mutable std::mutex mu_;
    std::chrono::system_clock::time_point now_;
};

} // namespace testing_support
