/*
 * Passes messages between a kestrin's tile, its thread and the host through queues guarded by one
 * mutex. Whoever has something for the thread changes a queue or flag under the lock and then
 * signals m_ready; wait sleeps until ready_locked finds something, and the loop empties the queues
 * afterwards. Events go to the tile without a signal, as take_events doesn't wait. m_input_closed
 * marks the tile's end of the traffic, m_thread_gone the thread's.
 */
#include "kestrin-runtime/instance/link.hpp"

#include "kestrin-runtime/host_state.hpp"

#include <chrono>

namespace kestrin_runtime {

bool InstanceLink::send_input(TileInput input) {
    {
        std::lock_guard lock(m_mutex);
        if (m_thread_gone) return false;
        m_input.push_back(std::move(input));
    }
    m_ready.notify_one();
    return true;
}

// Inputs already queued stay; input_closed turns true once they have been taken.
void InstanceLink::close_input() {
    {
        std::lock_guard lock(m_mutex);
        m_input_closed = true;
    }
    m_ready.notify_one();
}

void InstanceLink::wake() {
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_ready.notify_one();
}

void InstanceLink::nudge() {
    {
        std::lock_guard lock(m_mutex);
        m_nudged = true;
    }
    m_ready.notify_one();
}

std::vector<HostEvent> InstanceLink::take_events() {
    std::lock_guard lock(m_mutex);
    std::vector<HostEvent> out(std::make_move_iterator(m_events.begin()), std::make_move_iterator(m_events.end()));
    m_events.clear();
    return out;
}

bool InstanceLink::thread_running() const {
    std::lock_guard lock(m_mutex);
    return !m_thread_gone;
}

bool InstanceLink::post_event(HostEvent event) {
    std::lock_guard lock(m_mutex);
    // With the tile gone nobody drains m_events, so an event is refused rather than piled up.
    if (m_input_closed) return false;
    m_events.push_back(std::move(event));
    return true;
}

void InstanceLink::post_refusal(std::string reason) {
    {
        std::lock_guard lock(m_mutex);
        m_refusals.push_back(std::move(reason));
    }
    m_ready.notify_one();
}

bool InstanceLink::push_realtime(RealtimeMessage message) {
    {
        std::lock_guard lock(m_mutex);
        if (m_thread_gone || m_realtime.size() >= kRealtimeInboxMessages) return false;
        m_realtime.push_back(std::move(message));
    }
    m_ready.notify_one();
    return true;
}

std::optional<RealtimeMessage> InstanceLink::take_realtime() {
    std::lock_guard lock(m_mutex);
    if (m_realtime.empty()) return std::nullopt;
    RealtimeMessage message = std::move(m_realtime.front());
    m_realtime.pop_front();
    return message;
}

// m_nudged is left out because wait clears it itself: a nudge ends one wait, while these
// conditions hold until the loop has dealt with them.
bool InstanceLink::ready_locked() const {
    return m_input_closed || m_woken || !m_input.empty() || !m_refusals.empty() || !m_realtime.empty();
}

void InstanceLink::wait(const Clock& clock, std::optional<double> deadline_ms) {
    std::unique_lock lock(m_mutex);
    // Tested again after each wakeup, which may be spurious or may come from the timer.
    while (!ready_locked()) {
        if (m_nudged) {
            m_nudged = false;
            return;
        }
        if (!deadline_ms) {
            m_ready.wait(lock);
            continue;
        }
        // Read afresh on each turn, since the clock may not run with real time; a sleep that ends
        // too early is followed by another. With a deadline of 1016 and the clock at 1010 it
        // sleeps up to 6 ms.
        const double left = *deadline_ms - clock.monotonic_ms();
        if (left <= 0) return;
        m_ready.wait_for(lock, std::chrono::duration<double, std::milli>(left));
    }
}

std::optional<TileInput> InstanceLink::next_input() {
    std::lock_guard lock(m_mutex);
    if (m_input.empty()) return std::nullopt;
    TileInput input = std::move(m_input.front());
    m_input.pop_front();
    return input;
}

std::size_t InstanceLink::waiting_inputs() const {
    std::lock_guard lock(m_mutex);
    return m_input.size();
}

bool InstanceLink::input_closed() const {
    std::lock_guard lock(m_mutex);
    return m_input_closed && m_input.empty();
}

bool InstanceLink::take_wake() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_woken, false);
}

std::vector<std::string> InstanceLink::take_refusals() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out(std::make_move_iterator(m_refusals.begin()),
                                 std::make_move_iterator(m_refusals.end()));
    m_refusals.clear();
    return out;
}

// m_events is left alone so the tile can still drain the last status. Inputs and room messages
// have no reader any more and are freed.
void InstanceLink::thread_ended() {
    std::lock_guard lock(m_mutex);
    m_thread_gone = true;
    m_input.clear();
    m_realtime.clear();
}

std::uint64_t lower_to_zero(std::atomic<std::uint64_t>& counter, std::uint64_t n) {
    std::uint64_t was = counter.load(std::memory_order_relaxed);
    // A failed exchange reloads `was`, so the new value is worked out from the current count.
    // Lowering 5 by 8 stores 0 and answers 5.
    while (!counter.compare_exchange_weak(was, was > n ? was - n : 0, std::memory_order_acq_rel))
        ;
    return was;
}

} // namespace kestrin_runtime
