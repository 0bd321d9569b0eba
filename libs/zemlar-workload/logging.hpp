#pragma once
// Guest logging: a guest may log, but never flood the computer's log. A run
// passes on at most 1,000 calls and 1 MiB of text in one export call, and a
// machine at most 2,000 records and 2 MiB a minute across its calls; a line
// is cut at 8,192 bytes, and guest text reaches the log with its control characters
// escaped, so a guest can neither forge log lines nor drive a terminal. The
// programs, apps, services and workers a machine starts log into its minute.

#include "base/log.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zemlar_workload {

struct RunHost;

// The cases of `logging.log-level`, in their wire order.
enum class LogLevel : uint8_t { Debug, Info, Warn, Error };

namespace logging {

inline constexpr uint32_t kCallCap = 1000;
inline constexpr uint64_t kByteBudget = 1'048'576;
inline constexpr size_t kLineCap = 8192;
inline constexpr std::string_view kGuestTarget = "obrixnet::guest";
inline constexpr uint32_t kRecordsPerMinute = 2000;
inline constexpr uint64_t kBytesPerMinute = 2'097'152;
inline constexpr std::chrono::minutes kRateWindow{1};

// What a machine logged in the current minute, kept across its export calls.
// The minute begins at the first record after the last one ended; what it
// drops is told in one "…N records dropped" line when the next one begins.
struct Rate {
    std::optional<std::chrono::steady_clock::time_point> since;
    uint32_t records = 0;
    uint64_t bytes = 0;
    uint64_t dropped = 0;
};

// A machine's minute, shared with the programs, apps, services and workers
// it starts, which log from threads of their own.
class MachineRate {
  public:
    // Whether the minute has room for one more record at `now`; a record of
    // a minute whose bytes or count are spent is dropped and counted.
    [[nodiscard]] bool admits(std::chrono::steady_clock::time_point now);
    // Counts the bytes of a record passed on, saturating.
    void spend(uint64_t bytes);

  private:
    std::mutex lock_;
    Rate rate_;
};

// What `logging` of a program-family run counts against: its own calls and
// bytes (for a living app or service, those of the current export call) and
// the minute of the machine that started it.
struct GuestLog {
    uint32_t calls = 0; // at most 1,001
    uint64_t bytes = 0;
    bool budget_warned = false;
    std::shared_ptr<MachineRate> rate = std::make_shared<MachineRate>(); // a minute of its own without a machine
};

// One `logging.log` call of the run's guest. Calls and bytes count against
// the run's caps whether or not the log's filter keeps the record.
void log(RunHost& run, LogLevel level, std::string_view message);
void log(GuestLog& guest, LogLevel level, std::string_view message);

// `text` with every C0 control, DEL and C1 character escaped: "\n", "\r",
// "\t", the others as "\u{1b}".
[[nodiscard]] std::string escaped_guest_text(std::string_view text);

// Writes guest text as one record under the guest target, escaped; copies
// only a text that needs escaping. Every record of guest text goes through here.
void write_guest_text(base::log::Level level, std::string_view text);

struct LogField {
    std::string_view name;
    std::string value;
};
// Writes "<text> <name>=<value> …", a value holding a blank in quotes.
void write_record(base::log::Level level, std::string_view target, std::string_view text,
                  std::initializer_list<LogField> fields);

} // namespace logging
} // namespace zemlar_workload
