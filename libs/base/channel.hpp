#pragma once
// The one bounded multi-producer channel type. Senders block (or fail with
// try_send) while the channel is full, so a stalled reader bounds memory.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace base {

enum class SendResult { Sent, Full, Closed };

template <class T>
class Channel {
public:
    explicit Channel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Blocks while full; false once the channel is closed.
    bool send(T value) {
        std::unique_lock lock(mutex_);
        not_full_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
        if (closed_) return false;
        items_.push_back(std::move(value));
        not_empty_.notify_one();
        return true;
    }

    // Like send, but gives up at the deadline (reported as Full).
    template <class Clock, class Duration>
    SendResult send_until(T value, std::chrono::time_point<Clock, Duration> deadline) {
        std::unique_lock lock(mutex_);
        if (!not_full_.wait_until(lock, deadline, [&] { return closed_ || items_.size() < capacity_; }))
            return SendResult::Full;
        if (closed_) return SendResult::Closed;
        items_.push_back(std::move(value));
        not_empty_.notify_one();
        return SendResult::Sent;
    }

    SendResult try_send(T value) {
        std::lock_guard lock(mutex_);
        if (closed_) return SendResult::Closed;
        if (items_.size() >= capacity_) return SendResult::Full;
        items_.push_back(std::move(value));
        not_empty_.notify_one();
        return SendResult::Sent;
    }

    // Blocks until an item arrives; nullopt once closed and drained.
    std::optional<T> recv() {
        std::unique_lock lock(mutex_);
        not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
        return pop_locked();
    }

    template <class Rep, class Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        not_empty_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); });
        return pop_locked();
    }

    std::optional<T> try_recv() {
        std::lock_guard lock(mutex_);
        return pop_locked();
    }

    // Wakes every waiter; items already queued can still be received.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        not_empty_.notify_all();
        not_full_.notify_all();
    }

    [[nodiscard]] bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    [[nodiscard]] std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }
    [[nodiscard]] std::size_t capacity() const { return capacity_; }

private:
    // GCC 12 at -O2 takes the members of a moved variant holding a vector for
    // maybe uninitialised where this is inlined (a file compiled alone); the
    // queue holds only whole values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    std::optional<T> pop_locked() {
        if (items_.empty()) return std::nullopt;
        T value = std::move(items_.front());
        items_.pop_front();
        not_full_.notify_one();
        return value;
    }
#pragma GCC diagnostic pop

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable not_empty_;
    std::condition_variable not_full_;
    std::deque<T> items_;
    bool closed_ = false;
};

template <class T>
using ChannelPtr = std::shared_ptr<Channel<T>>;

template <class T>
[[nodiscard]] ChannelPtr<T> make_channel(std::size_t capacity) {
    return std::make_shared<Channel<T>>(capacity);
}

} // namespace base
