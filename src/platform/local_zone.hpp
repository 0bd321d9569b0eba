#pragma once
// This computer's time zone, from the operating system's zone database: the
// zone TZ names when the database knows it, else the one /etc/localtime
// points at, else UTC (as the C library does). TZ is read at every call.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
} // namespace date

namespace tallowin::platform {

// The value of TZ, or none when it is unset.
[[nodiscard]] std::optional<std::string> tz_variable();

// The zone of the database named `name` (an IANA name such as
// Europe/Berlin), or none when the database has no such zone.
[[nodiscard]] const date::time_zone* find_zone(std::string_view name);

// The computer's zone, or the sentence that says the database lacks even UTC.
[[nodiscard]] std::expected<const date::time_zone*, std::string> local_zone();

} // namespace tallowin::platform
