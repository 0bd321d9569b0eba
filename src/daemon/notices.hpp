#pragma once
// Short fixed sentences for events that need no model (an agent finished,
// tiles lie idle, time for a break), rotating through a few phrasings so the
// same event does not always read the same.

#include <cstdint>
#include <string>
#include <variant>

namespace tallowin::daemon {

namespace notice {
struct AgentDone {
    std::string name;
};
struct AgentWaiting {
    std::string name;
    std::int64_t minutes = 0;
};
struct Committed {
    std::string name;
};
struct RunFinished {
    std::string name;
};
struct RunFailed {
    std::string name;
};
struct IdleTiles {
    std::uint32_t count = 0;
};
struct PutAway {
    std::uint32_t count = 0;
};
struct BreakReminder {
    std::int64_t minutes = 0;
};
struct TurnedOff {};
} // namespace notice

using Notice =
    std::variant<notice::AgentDone, notice::AgentWaiting, notice::Committed, notice::RunFinished, notice::RunFailed,
                 notice::IdleTiles, notice::PutAway, notice::BreakReminder, notice::TurnedOff>;

// The sentence for a notice. `counter` belongs to the caller, is shared by
// all kinds and moves on by one with every call.
[[nodiscard]] std::string notice_text(std::uint64_t& counter, const Notice& notice);

// "0 min", "59 min", "1 h", "2 h 30 min"; below 1 minute reads "0 min".
[[nodiscard]] std::string duration_text(std::int64_t minutes);

} // namespace tallowin::daemon
