#pragma once
// Reading an RFC 3339 date-time ("2024-05-02T10:00:00+02:00").

#include "base/error.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace base {

// An RFC 3339 date-time as read, in UTC: whole seconds (any year 0000 to 9999
// and its offset fit) and the fraction of a second.
struct Rfc3339Time {
    std::chrono::sys_seconds seconds;
    std::chrono::nanoseconds fraction{0};
    friend bool operator==(const Rfc3339Time&, const Rfc3339Time&) = default;
};
// Refused with "`{text}` is not an RFC 3339 date-time".
[[nodiscard]] Result<Rfc3339Time> read_rfc3339(std::string_view text);

// RFC 3339 in UTC with "Z"; a fraction only when there is one, as 3, 6 or 9 digits.
[[nodiscard]] std::string utc_timestamp(std::chrono::sys_time<std::chrono::nanoseconds> at);

// An RFC 3339 date-time with "Z" or an offset, as UTC on the nanosecond
// clock; a time the clock cannot hold (before 1677-09-22 or after
// 2262-04-11T23:47:15Z) is refused with a sentence.
[[nodiscard]] Result<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view text);

// The same, with a time after the clock's range moved to its last whole
// second and one before it to 1970-01-01T00:00:00Z: for records that must
// keep their place in time order.
[[nodiscard]] Result<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339_clamped(std::string_view text);

} // namespace base
