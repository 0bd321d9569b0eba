#pragma once
// The calling thread's two deadline slots and its stop. Runners install them
// around the export calls they bound by time; the waiting functions of the
// WASI host read them so that a guest blocked inside a host call still stops
// on time, or at once when whoever holds the run lets it go.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace wasm::wasi {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

enum class DeadlineSlot { Call, AppCall };

// The instant held in a slot of this thread, if any.
[[nodiscard]] std::optional<Instant> deadline(DeadlineSlot slot);
// Replaces the slot's value and answers the old one.
std::optional<Instant> set_deadline(DeadlineSlot slot, std::optional<Instant> value);
// The earlier of the slots that hold an instant; none when neither does.
[[nodiscard]] std::optional<Instant> effective_deadline();

// Holds a slot for one call and puts the previous value back when it ends,
// so nested calls restore correctly.
class DeadlineScope {
public:
    DeadlineScope(DeadlineSlot slot, std::optional<Instant> value)
        : m_slot(slot), m_previous(set_deadline(slot, value)) {}
    DeadlineScope(const DeadlineScope&) = delete;
    DeadlineScope& operator=(const DeadlineScope&) = delete;
    ~DeadlineScope() { set_deadline(m_slot, m_previous); }

private:
    DeadlineSlot m_slot;
    std::optional<Instant> m_previous;
};

// Raised from another thread to end this thread's waits before their
// deadlines. Nothing wakes a wait when it is raised, so a wait that has one
// looks at it at least every `kStopLook`.
using StopFlag = std::shared_ptr<const std::atomic<bool>>;
inline constexpr std::chrono::milliseconds kStopLook{10};

// This thread's stop; none while nothing can stop it.
[[nodiscard]] const StopFlag& stop_flag();
[[nodiscard]] bool stop_raised();
// The end of a wait until `until` that looks at the stop: `until` itself
// without one, else no later than `kStopLook` from now.
[[nodiscard]] Instant next_look(Instant until);

// Holds this thread's stop for one call, or for a thread's life.
class StopScope {
public:
    explicit StopScope(StopFlag stop);
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;
    ~StopScope();

private:
    StopFlag m_previous;
};

} // namespace wasm::wasi
