#pragma once
// The forge's build-log stream as lines, read on a thread of its own and
// handed over through a bounded channel that always ends with why it stopped.

#include "base/channel.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tallowin::plugins::kilnor_code {
class ByteReader;
}

namespace tallowin::plugins::kilnor {

// One line of a build's log.
struct LogLine {
    std::int64_t sequence = 0;
    std::optional<std::string> step;
    std::string line;
    std::string stream; // "stdout" or "stderr", passed through
    std::int64_t ts_micros = 0;
    friend bool operator==(const LogLine&, const LogLine&) = default;
};

// Why listening to the log stopped.
struct TailEnd {
    // NothingSent: no stream was read at all (only the verb says so).
    enum class Kind : std::uint8_t { Idle, Deadline, Closed, BudgetSpent, Failed, NothingSent };
    Kind kind = Kind::Closed;
    std::string text; // what failed, for Failed
    friend bool operator==(const TailEnd&, const TailEnd&) = default;
};

// Lines travel in batches: one hand-over per line cost more than reading it.
using LogBatch = std::vector<LogLine>;
using LogMessage = std::variant<LogBatch, TailEnd>;

// A "log" event's data as a line: an object of the five keys or an array of
// their values in order; nothing when it does not read.
[[nodiscard]] std::optional<LogLine> parse_log_line(std::string_view data);

// Sends the "log" events of the stream as LogLines, in batches handed on
// before every read that may wait, then one TailEnd: Closed
// at the stream's end, BudgetSpent when a byte beyond `max_bytes` came,
// Deadline when a read timed out, Failed with the reader's words otherwise.
// Stops early, with nothing more sent, once the channel is closed.
void read_log_stream(std::unique_ptr<kilnor_code::ByteReader> body, base::Channel<LogMessage>& out,
                     std::uint64_t max_bytes);

} // namespace tallowin::plugins::kilnor
