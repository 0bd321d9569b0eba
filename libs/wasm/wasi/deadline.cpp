/*
 * Holds two deadlines and a stop flag per thread, so limits set on one thread don't apply to
 * another; setting a deadline returns the old one, which lets a caller restore it.
 */
#include "wasm/wasi/deadline.hpp"

#include <algorithm>
#include <utility>

namespace wasm::wasi {

namespace {
thread_local std::optional<Instant> t_call_deadline;
thread_local std::optional<Instant> t_app_call_deadline;
thread_local StopFlag t_stop;

std::optional<Instant>& slot_ref(DeadlineSlot slot) {
    return slot == DeadlineSlot::Call ? t_call_deadline : t_app_call_deadline;
}
} // namespace

std::optional<Instant> deadline(DeadlineSlot slot) { return slot_ref(slot); }

std::optional<Instant> set_deadline(DeadlineSlot slot, std::optional<Instant> value) {
    return std::exchange(slot_ref(slot), value);
}

std::optional<Instant> effective_deadline() {
    if (t_call_deadline && t_app_call_deadline)
        return std::min(*t_call_deadline, *t_app_call_deadline);
    return t_call_deadline ? t_call_deadline : t_app_call_deadline;
}

const StopFlag& stop_flag() { return t_stop; }

bool stop_raised() { return t_stop && t_stop->load(std::memory_order_acquire); }

// With a stop flag installed, a wait longer than kStopLook is cut to that length, so a waiter has
// to check stop_raised() and ask again until `until` is reached.
Instant next_look(Instant until) {
    if (!t_stop)
        return until;
    const Instant now = Clock::now();
    return until > now && until - now > kStopLook ? now + kStopLook : until;
}

// Scopes nest, and must end in reverse order on the thread that made them.
StopScope::StopScope(StopFlag stop) : m_previous(std::exchange(t_stop, std::move(stop))) {}

StopScope::~StopScope() { t_stop = std::move(m_previous); }

} // namespace wasm::wasi
