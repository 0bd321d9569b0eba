#pragma once
// A result that arrives later: polled with a waker from asynchronous code, or
// waited for from a plain thread. It completes exactly once; dropping it
// abandons the work behind it.

#include "halvane/provider.hpp"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace mosaikon::llm {

using Waker = halvane::Waker;

template <class T>
class Pending {
public:
    // The value, or nullopt while it is not ready (the waker will be called).
    using Step = std::function<std::optional<T>(const Waker&)>;

    explicit Pending(Step step) : step_(std::move(step)) {}

    [[nodiscard]] static Pending ready(T value) {
        auto held = std::make_shared<std::optional<T>>(std::move(value));
        return Pending([held](const Waker&) { return std::exchange(*held, std::nullopt); });
    }

    // Polling after the value was handed out is a programming error.
    [[nodiscard]] std::optional<T> poll(const Waker& wake) {
        auto value = step_(wake);
        if (value) step_ = nullptr;
        return value;
    }

    // Blocks the calling thread until the value is there.
    [[nodiscard]] T wait() {
        auto parking = std::make_shared<Parking>();
        Waker wake = [parking] { parking->wake(); };
        for (;;) {
            if (auto value = poll(wake)) return std::move(*value);
            parking->park();
        }
    }

private:
    struct Parking {
        std::mutex mu;
        std::condition_variable cv;
        bool woken = false;
        void wake() {
            std::lock_guard lock(mu);
            woken = true;
            cv.notify_one();
        }
        void park() {
            std::unique_lock lock(mu);
            cv.wait(lock, [&] { return woken; });
            woken = false;
        }
    };
    Step step_;
};

} // namespace mosaikon::llm
