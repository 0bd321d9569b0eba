#include "kestrin-runtime/instance/running_slots.hpp"

#include "kestrin-runtime/instance/link.hpp"

#include <algorithm>

namespace kestrin_runtime {

bool RunningSlots::try_take(const std::shared_ptr<InstanceLink>& asker) {
    std::lock_guard lock(m_mutex);
    if (m_running < m_limit) {
        ++m_running;
        return true;
    }
    m_waiting.push_back(asker);
    return false;
}

void RunningSlots::give_back() {
    std::lock_guard lock(m_mutex);
    if (m_running > 0) --m_running;
    wake_all_locked();
}

void RunningSlots::set_limit(std::uint64_t n) {
    std::lock_guard lock(m_mutex);
    m_limit = std::max<std::uint64_t>(n, 1);
    wake_all_locked();
}

std::uint64_t RunningSlots::running() const {
    std::lock_guard lock(m_mutex);
    return m_running;
}

std::uint64_t RunningSlots::limit() const {
    std::lock_guard lock(m_mutex);
    return m_limit;
}

void RunningSlots::wake_all_locked() {
    // Every waiting kestrin asks again; the first to lock takes the slot and the rest wait anew.
    for (const auto& entry : std::exchange(m_waiting, {}))
        if (auto link = entry.lock()) link->wake();
}

} // namespace kestrin_runtime
