#pragma once
// The memory a machine's connections may hold for it: bytes received and not
// yet read, bytes queued and not yet sent, datagrams waiting. Every holder
// (a stream's two halves, a connection's datagram queue) can count on its
// first 64 KiB while the pool has room; the 32 MiB above the reserves go
// first come, first served.

#include "zemlar-workload/wake.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zemlar_workload {

class EgressBufferPool : public std::enable_shared_from_this<EgressBufferPool> {
  public:
    static constexpr uint64_t kCapacity = 64ull << 20;
    static constexpr uint64_t kReserve = 64ull << 10;
    static constexpr uint64_t kShared = 32ull << 20;

    // Two counters (index 0 and 1) of what one owner holds; what is still
    // held when it goes is given back.
    class Holder {
      public:
        explicit Holder(std::shared_ptr<EgressBufferPool> pool) : pool_(std::move(pool)) {}
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;
        ~Holder();

        // All of `n`, or nothing.
        [[nodiscard]] bool take(int index, uint64_t n) { return pool_->take(*this, index, n, false) == n; }
        // As much of `n` as the pool allows now.
        [[nodiscard]] uint64_t take_some(int index, uint64_t n) { return pool_->take(*this, index, n, true); }
        void give(int index, uint64_t n) { pool_->give(*this, index, n); }
        [[nodiscard]] uint64_t held(int index) const;
        // What `take_some` would grant counter `index` now.
        [[nodiscard]] uint64_t room(int index) const { return pool_->room(*this, index); }
        [[nodiscard]] EgressBufferPool& pool() const { return *pool_; }

      private:
        friend class EgressBufferPool;
        std::shared_ptr<EgressBufferPool> pool_;
        std::array<uint64_t, 2> held_{}; // under the pool's lock
    };

    explicit EgressBufferPool(uint64_t capacity = kCapacity);

    [[nodiscard]] uint64_t used() const;
    // `job` runs once on the runtime after the next give-back (at once if one
    // came since `seen`, a `rounds()` reading).
    void when_freed(uint64_t seen, std::function<void()> job);
    [[nodiscard]] uint64_t rounds() const;
    // For a host call: waits for a give-back; false when `timeout` passed first.
    bool wait_freed(std::chrono::milliseconds timeout);

  private:
    uint64_t room(const Holder& holder, int index) const;
    uint64_t room_locked(const Holder& holder, int index) const;
    uint64_t take(Holder& holder, int index, uint64_t n, bool partly);
    void give(Holder& holder, int index, uint64_t n);

    mutable std::mutex mutex_;
    const uint64_t capacity_;
    const uint64_t shared_;
    uint64_t used_ = 0;
    uint64_t over_ = 0; // the sum of what each counter holds beyond its reserve
    uint64_t rounds_ = 0;
    std::vector<std::function<void()>> waiting_;
    uint32_t host_waiting_ = 0; // a give-back tells `freed_` only while a host call waits
    Broadcast freed_;
};

} // namespace zemlar_workload
