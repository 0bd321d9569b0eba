#pragma once
// The forge's build-log stream as lines, read on a thread of its own and
// handed over through a bounded channel that always ends with why it stopped.

#include "base/channel.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tallowin::hub {
class EventStreamBody;
}

namespace tallowin::plugins::kilnor {

// One line of a build's log.
struct LogLine {
    std::int64_t sequence = 0;
    std::optional<std::string> step;
    std::string line;
    std::string stream; // "stdout" or "stderr", passed through
    std::int64_t ts_micros = 0;
};

// Why listening to the log stopped.
struct TailEnd {
    enum class Kind : std::uint8_t { Idle, Deadline, Closed, BudgetSpent, Failed };
    Kind kind = Kind::Closed;
    std::string text; // what failed, for Failed
    friend bool operator==(const TailEnd&, const TailEnd&) = default;
};

using LogMessage = std::variant<LogLine, TailEnd>;

// Sends each "log" event of the stream as a LogLine, then one TailEnd: Closed
// at the stream's end, BudgetSpent after `max_bytes` bytes, Deadline when a
// read timed out, Failed with the reader's words otherwise. Stops early, with
// nothing more sent, once the channel is closed.
void read_log_stream(hub::EventStreamBody& body, base::Channel<LogMessage>& out, std::uint64_t max_bytes);

} // namespace tallowin::plugins::kilnor
