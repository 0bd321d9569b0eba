#include "zemlar-workload/wake.hpp"

namespace zemlar_workload {

// A waiter counts itself in before it reads the round it waits past, and a
// notifier raises the round before it looks for waiters (both sequentially
// consistent): a notifier that sees nobody is one no waiter could miss. One
// that sees a waiter passes through the mutex first, so the waiter is either
// inside its wait or has yet to test the round.
void Broadcast::notify_all() {
    rounds_.fetch_add(1);
    if (waiting_.load() == 0) return;
    { const std::scoped_lock lock(mutex_); }
    cv_.notify_all();
}

bool Broadcast::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    waiting_.fetch_add(1);
    const uint64_t began = rounds_.load();
    const bool woke = cv_.wait_for(lock, timeout, [&] { return rounds_.load() != began; });
    waiting_.fetch_sub(1);
    return woke;
}

uint64_t Broadcast::notifications() const { return rounds_.load(); }

void Notifier::notify_one() {
    if (forward_) forward_();
    // A notification already pending is the one kept; it still has its waker on the way.
    if (pending_.exchange(true)) return;
    if (waiting_.load() == 0) return;
    { const std::scoped_lock lock(mutex_); }
    cv_.notify_one();
}

bool Notifier::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    waiting_.fetch_add(1);
    const bool woke = cv_.wait_for(lock, timeout, [&] { return pending_.exchange(false); });
    waiting_.fetch_sub(1);
    return woke;
}

std::shared_ptr<WakeSlot> WakeHandle::arm() { return std::make_shared<WakeSlot>(shared_from_this()); }

std::shared_ptr<WakeHandle> WakeSlot::get() const {
    const std::scoped_lock lock(mutex_);
    return handle_;
}

void WakeSlot::set(std::shared_ptr<WakeHandle> handle) {
    const std::scoped_lock lock(mutex_);
    handle_ = std::move(handle);
}

void WakeSlot::wake() {
    // The slot's lock is held only to copy the handle, never while notifying.
    if (std::shared_ptr<WakeHandle> handle = get()) {
        handle->wakes.fetch_add(1);
        handle->waiters.notify_all();
        if (handle->driver) handle->driver->notify_one();
    }
    if (own_) own_->notify_all();
}

} // namespace zemlar_workload
