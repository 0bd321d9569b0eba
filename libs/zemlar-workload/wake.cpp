#include "zemlar-workload/wake.hpp"

namespace zemlar_workload {

void Broadcast::notify_all() {
    {
        const std::scoped_lock lock(mutex_);
        ++rounds_;
    }
    cv_.notify_all();
}

bool Broadcast::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const uint64_t began = rounds_;
    return cv_.wait_for(lock, timeout, [&] { return rounds_ != began; });
}

uint64_t Broadcast::notifications() const {
    const std::scoped_lock lock(mutex_);
    return rounds_;
}

void Notifier::notify_one() {
    {
        const std::scoped_lock lock(mutex_);
        pending_ = true;
    }
    cv_.notify_one();
}

bool Notifier::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return pending_; })) return false;
    pending_ = false;
    return true;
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
