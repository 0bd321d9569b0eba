/*
 * Lets one owner announce a single, final close to threads that block and to callbacks that were
 * registered. Sender and receivers share one State, so the state outlives the sender; a Waiting
 * refers to it only weakly. The flag and the waiter map change under one mutex, while callbacks
 * run outside it.
 */
#include "machines/net/closed_signal.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace tallowin::machines {

struct ClosedSignal::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    // Starts at 1 because an id of 0 marks a Waiting that holds no registration.
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, std::function<void()>> waiters;

    void close() {
        std::map<std::uint64_t, std::function<void()>> woken;
        {
            std::lock_guard lock(mutex);
            if (closed) return;
            closed = true;
            // Taking the whole map under the lock means each callback is taken once, by the call
            // that set `closed`.
            woken.swap(waiters);
        }
        changed.notify_all();
        // Outside the lock: a waiter may well ask the signal again.
        for (auto& [id, done] : woken) done();
    }
};

ClosedSignal::Waiting::Waiting(Waiting&& other) noexcept
    : m_state(std::move(other.m_state)), m_id(std::exchange(other.m_id, 0)) {}

ClosedSignal::Waiting& ClosedSignal::Waiting::operator=(Waiting&& other) noexcept {
    if (this != &other) {
        // Takes over the old registration and drops it at the end of this block.
        Waiting gone(std::move(*this));
        m_state = std::move(other.m_state);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

ClosedSignal::Waiting::~Waiting() {
    if (m_id == 0) return;
    if (auto state = m_state.lock()) {
        // Declared before the lock and so destroyed after it: whatever the callback captured is
        // released with the mutex free. An id that `close` has already taken is not found, and
        // nothing happens.
        std::function<void()> dropped;
        std::lock_guard lock(state->mutex);
        if (auto at = state->waiters.find(m_id); at != state->waiters.end()) {
            dropped = std::move(at->second);
            state->waiters.erase(at);
        }
    }
}

bool ClosedSignal::Receiver::closed() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->closed;
}

ClosedSignal::ClosedSignal() : m_state(std::make_shared<State>()) {}

ClosedSignal& ClosedSignal::operator=(ClosedSignal&& other) noexcept {
    if (this != &other) {
        // Receivers of the old state must learn that their sender is gone before it is replaced.
        close();
        m_state = std::move(other.m_state);
    }
    return *this;
}

ClosedSignal::~ClosedSignal() { close(); }

void ClosedSignal::close() {
    // The state is null after a move, and then there is nothing to close.
    if (m_state) m_state->close();
}

ClosedSignal::Receiver ClosedSignal::receiver() const { return Receiver(m_state); }

ClosedSignal::Waiting ClosedSignal::wait_closed(const Receiver& receiver, std::function<void()> done) {
    State& state = *receiver.m_state;
    {
        std::lock_guard lock(state.mutex);
        // Check and registration share one lock, so a close cannot slip between them and leave
        // `done` unrun.
        if (!state.closed) {
            const std::uint64_t id = state.next_id++;
            state.waiters.emplace(id, std::move(done));
            return Waiting(receiver.m_state, id);
        }
    }
    done();
    return {};
}

bool ClosedSignal::wait_closed_until(const Receiver& receiver, std::chrono::steady_clock::time_point deadline) {
    State& state = *receiver.m_state;
    std::unique_lock lock(state.mutex);
    return state.changed.wait_until(lock, deadline, [&] { return state.closed; });
}

} // namespace tallowin::machines
