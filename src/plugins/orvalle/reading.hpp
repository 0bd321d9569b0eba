#pragma once
// Times as a model writes them for the operator, read on this computer's
// clock: "2026-10-06 15:00", RFC 3339 with its own offset, a bare date, now,
// today / tomorrow / yesterday with or without a time, "3pm", "+3d", "-2h";
// the window of the agenda and of busy times; and the zone a new event is
// sent with.

#include "plugins/orvalle/times.hpp"

#include "base/error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace base::json {
class Value;
} // namespace base::json

namespace tallowin::plugins::orvalle {

struct TimeReading {
    enum class How : std::uint8_t { Local, Now, Offset };
    How how = How::Local;
    int offset_seconds = 0; // the written offset east of UTC, for Offset
    Instant instant;
    bool whole_day = false; // the text named a day rather than a moment
};

// `name` is the argument as messages show it; with `day_end` a text naming
// a day stands for the midnight that ends it.
[[nodiscard]] base::Result<TimeReading> read_time(const OperatorClock& clock, std::string_view name,
                                                  std::string_view text, bool day_end);

struct Window {
    Instant from;
    Instant to; // after `from`, at most 92 days and one hour later
};
inline constexpr int kMostWindowDays = 92;
// `from`, `to` and `days`; by default today and the next six days.
[[nodiscard]] base::Result<Window> read_window(const base::json::Value& args, const OperatorClock& clock);

// The zone a new event goes out with, or none: `timezone` as given, else the
// computer's; a repeating event must have one.
[[nodiscard]] base::Result<std::optional<std::string>> event_zone(const std::optional<std::string>& timezone,
                                                                  const TimeReading& start,
                                                                  std::optional<TimeReading::How> end_how,
                                                                  bool has_rrule, const OperatorClock& clock);

} // namespace tallowin::plugins::orvalle
