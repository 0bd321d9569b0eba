#pragma once
// The gate on how many kestrins run at once: a count of slots held, the
// limit, and the kestrins that asked while it was full. One per runtime.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrin_runtime {

class InstanceLink;

inline constexpr std::uint64_t kDefaultMaxRunning = 8;

class RunningSlots {
  public:
    // True when a slot was free and is now held; else `asker` is woken once one may be.
    bool try_take(const std::shared_ptr<InstanceLink>& asker);
    // Frees a slot and wakes every kestrin that waits, to ask again.
    void give_back();
    // At least 1; waiting kestrins are woken to ask again.
    void set_limit(std::uint64_t n);
    [[nodiscard]] std::uint64_t running() const;
    [[nodiscard]] std::uint64_t limit() const;

  private:
    void wake_all_locked();

    mutable std::mutex m_mutex;
    std::uint64_t m_running = 0;
    std::uint64_t m_limit = kDefaultMaxRunning;
    std::vector<std::weak_ptr<InstanceLink>> m_waiting;
};

} // namespace kestrin_runtime
