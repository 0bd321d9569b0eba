#pragma once
// The calendar's two clocks: the service speaks in instants, the operator in
// days and times of this computer's zone. Local times become instants by one
// rule: shown once, that instant; shown twice (a fold), the earlier; skipped
// (a gap), one hour later, and none when that is skipped too. Days and times
// are written in English ("Tue Oct 6", "15:00") by our own formatter, never
// through the C locale.

#include "plugins/orvalle/records.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace date {
class time_zone;
} // namespace date

namespace tallowin::plugins::orvalle {

using Day = std::chrono::year_month_day;
using WallTime = std::chrono::local_seconds;

// The clock of one verb call: every "now", "today" and relative time of the
// call is read against the same moment.
struct OperatorClock {
    const date::time_zone& local_zone;    // where wall-clock times are read and written
    std::optional<std::string> zone_name; // the operator's IANA name, when TZ gave one
    Instant now;
};

// A time the service sent: RFC 3339 ("T", "t" or a blank between date and
// time), else "%Y-%m-%dT%H:%M:%S" with an optional fraction as UTC.
[[nodiscard]] std::optional<Instant> service_time(std::string_view text);

struct BusyTime {
    Instant start;
    std::optional<Instant> end;
    const BusyInterval* interval;
};
// The intervals whose start reads, in list order.
[[nodiscard]] std::vector<BusyTime> busy_times(const std::vector<BusyInterval>& intervals);

[[nodiscard]] std::optional<Instant> local_instant(const date::time_zone& zone, WallTime wall);
// Local midnight that begins `day` (or the day after it); 01:00 where the
// clock skips midnight.
[[nodiscard]] std::optional<Instant> day_start(const date::time_zone& zone, Day day, bool following_day = false);
// The same local time of day `days` days later (or earlier), resolved.
[[nodiscard]] std::optional<Instant> add_local_days(const date::time_zone& zone, Instant at, long long days);

[[nodiscard]] Day local_day(const date::time_zone& zone, Instant at);
// The offset in force at `at`, in seconds east of UTC.
[[nodiscard]] int offset_seconds(const date::time_zone& zone, Instant at);
// "UTC-07:00", or "UTC" for zero.
[[nodiscard]] std::string offset_text(int seconds_east);
[[nodiscard]] std::string offset_text(const date::time_zone& zone, Instant at);

// "Tue Oct 6".
[[nodiscard]] std::string day_text(Day day);
// "Tue Oct 6 15:00".
[[nodiscard]] std::string local_stamp(const date::time_zone& zone, Instant at);
// A window: "Tue Oct 6 09:00 – Tue Oct 6 17:00", or its days when both ends
// are midnights ("Tue Oct 6", "Tue Oct 6 – Thu Oct 8").
[[nodiscard]] std::string span_text(const date::time_zone& zone, Instant start, Instant end);
// The clock part of an occurrence: "15:00–16:00", "23:00 → Wed Oct 7 01:00",
// "all day", "all day, through Thu Oct 8", or the start alone.
[[nodiscard]] std::string time_range(const date::time_zone& zone, Instant start, std::optional<Instant> end);
// "Tue Oct 6, 15:00–16:00".
[[nodiscard]] std::string day_and_range(const date::time_zone& zone, Instant start, std::optional<Instant> end);

// 1 to 64 ASCII letters, digits, "+", "-", "_" and "/", at least one letter.
[[nodiscard]] bool zone_name_plausible(std::string_view name);
// Plausible, and "Area/Place" (no leading "/", no "//") or exactly UTC or GMT.
// Never looked up in a database.
[[nodiscard]] bool zone_name_valid(std::string_view name);

} // namespace tallowin::plugins::orvalle
