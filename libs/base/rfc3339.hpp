#pragma once
// Reading an RFC 3339 date-time ("2024-05-02T10:00:00+02:00").

#include "base/error.hpp"

#include <chrono>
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

} // namespace base
