#pragma once
// The calling thread's two deadline slots. Runners install them around the
// export calls they bound by time; the waiting functions of the WASI host read
// them so that a guest blocked inside a host call still stops on time.

#include <chrono>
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

} // namespace wasm::wasi
