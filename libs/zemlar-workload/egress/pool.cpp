/*
 * Keeps byte counts for its holders against one capacity. Changes to the counters go through take
 * and give under one mutex, which keep used_ equal to the sum of the holders' counters. A
 * give-back also bumps rounds_, then, after the lock is released, posts the queued jobs to the
 * runtime and wakes blocked host calls.
 */
#include "zemlar-workload/egress/pool.hpp"

#include "base/rt.hpp"

#include <algorithm>

namespace zemlar_workload {

namespace {

uint64_t beyond_reserve(uint64_t held) {
    return held > EgressBufferPool::kReserve ? held - EgressBufferPool::kReserve : 0;
}

} // namespace

EgressBufferPool::Holder::~Holder() {
    // UINT64_MAX is cut to what the counter holds, so this empties it; a counter already at 0
    // makes give return early.
    for (int i = 0; i < 2; ++i)
        pool_->give(*this, i, UINT64_MAX);
}

uint64_t EgressBufferPool::Holder::held(int index) const {
    std::lock_guard lock(pool_->mutex_);
    return held_[size_t(index)];
}

EgressBufferPool::EgressBufferPool(uint64_t capacity)
    : capacity_(capacity), shared_(capacity > kShared ? capacity - kShared : 0) {}

uint64_t EgressBufferPool::used() const {
    std::lock_guard lock(mutex_);
    return used_;
}

uint64_t EgressBufferPool::rounds() const {
    std::lock_guard lock(mutex_);
    return rounds_;
}

uint64_t EgressBufferPool::room_locked(const Holder& holder, int index) const {
    const uint64_t h = holder.held_[size_t(index)];
    // With 40 KiB held and the shared part used up, 24 KiB of reserve is left, less if the whole
    // pool has less room.
    const uint64_t reserve_left = kReserve - std::min(h, kReserve);
    const uint64_t shared_left = shared_ > over_ ? shared_ - over_ : 0;
    return std::min(capacity_ - used_, reserve_left + shared_left);
}

uint64_t EgressBufferPool::room(const Holder& holder, int index) const {
    std::lock_guard lock(mutex_);
    return room_locked(holder, index);
}

uint64_t EgressBufferPool::take(Holder& holder, int index, uint64_t n, bool partly) {
    std::lock_guard lock(mutex_);
    uint64_t& h = holder.held_[size_t(index)];
    const uint64_t room = room_locked(holder, index);
    const uint64_t granted = n <= room ? n : partly ? room : 0;
    if (granted == 0) return 0;
    // Just the part above the reserve counts as shared: going from 60 to 70 KiB adds 6 KiB.
    over_ += beyond_reserve(h + granted) - beyond_reserve(h);
    h += granted;
    used_ += granted;
    return granted;
}

void EgressBufferPool::give(Holder& holder, int index, uint64_t n) {
    std::vector<std::function<void()>> jobs;
    bool tell_hosts = false;
    {
        std::lock_guard lock(mutex_);
        uint64_t& h = holder.held_[size_t(index)];
        n = std::min(n, h);
        if (n == 0) return;
        over_ -= beyond_reserve(h) - beyond_reserve(h - n);
        h -= n;
        used_ -= n;
        ++rounds_;
        if (!waiting_.empty()) jobs.swap(waiting_);
        tell_hosts = host_waiting_ > 0;
    }
    for (auto& job : jobs)
        base::rt::runtime().post(std::move(job));
    if (tell_hosts) freed_.notify_all();
}

bool EgressBufferPool::wait_freed(std::chrono::milliseconds timeout) {
    {
        std::lock_guard lock(mutex_);
        // Counted before the wait starts, because give notifies only if it sees a waiter.
        ++host_waiting_;
    }
    const bool freed = freed_.wait_for(timeout);
    std::lock_guard lock(mutex_);
    --host_waiting_;
    return freed;
}

void EgressBufferPool::when_freed(uint64_t seen, std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        // Compared under the lock that guards the bump, so a give-back since the caller's reading
        // isn't missed: seen 7 with rounds_ at 8 posts at once.
        if (rounds_ == seen) {
            waiting_.push_back(std::move(job));
            return;
        }
    }
    base::rt::runtime().post(std::move(job));
}

} // namespace zemlar_workload
