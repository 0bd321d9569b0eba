#pragma once
// Wake handles: how something that arrives for a parked machine (data on a
// connection or a guest socket stream) reaches it. The host task that sees
// it raises a wake-up through a slot; the handle counts them, tells whoever
// waits, and lets the next exchange see that it was woken.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace zemlar_workload {

// Wakes every thread waiting at the moment of a notification; keeps nothing
// for later waiters.
class Broadcast {
  public:
    void notify_all();
    // Waits for a notification after this call began; false when `timeout` passed first.
    bool wait_for(std::chrono::milliseconds timeout);
    [[nodiscard]] uint64_t notifications() const;

  private:
    // A notifier with nobody waiting touches only the two atomics.
    std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<uint64_t> rounds_{0};
    std::atomic<uint32_t> waiting_{0};
};

// Wakes one waiter, or keeps one pending notification for the next wait.
class Notifier {
  public:
    // `forward`, when given, is told of every notification too: how a driver
    // that waits on something else (its commands) hears of a wake-up.
    explicit Notifier(std::function<void()> forward = {}) : forward_(std::move(forward)) {}
    void notify_one();
    // Takes the pending notification or waits for one; false when `timeout` passed first.
    bool wait_for(std::chrono::milliseconds timeout);

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<bool> pending_{false};
    std::atomic<uint32_t> waiting_{0};
    std::function<void()> forward_;
};

class WakeSlot;

// One per machine instance. A wake-up is pending exactly when `wakes` is ahead of `seen`.
struct WakeHandle : std::enable_shared_from_this<WakeHandle> {
    Broadcast waiters;
    std::atomic<uint64_t> wakes{0};
    std::atomic<uint64_t> seen{0};
    std::shared_ptr<Notifier> driver; // none: only `waiters` are told

    [[nodiscard]] bool pending() const { return wakes.load() != seen.load(); }
    // An exchange begins: every wake-up raised so far counts as handled.
    void mark_seen() { seen.store(wakes.load()); }
    // A fresh slot holding this handle, with no notifier of its own.
    [[nodiscard]] std::shared_ptr<WakeSlot> arm();
};

// What the places that may wake a machine hold, while the handle behind it
// is set, replaced or taken away.
class WakeSlot {
  public:
    // `own`: the whole machine's slot is told after every wake-up raised through it.
    explicit WakeSlot(std::shared_ptr<WakeHandle> handle = {}, std::shared_ptr<Broadcast> own = {})
        : handle_(std::move(handle)), own_(std::move(own)) {}

    [[nodiscard]] std::shared_ptr<WakeHandle> get() const;
    void set(std::shared_ptr<WakeHandle> handle);
    // Raises one wake-up.
    void wake();

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<WakeHandle> handle_;
    std::shared_ptr<Broadcast> own_;
};

} // namespace zemlar_workload
