#pragma once
// Service times as people read them: how long ago ("5m ago") or how far ahead
// ("in 2h"). Services write RFC 3339 with an offset, date-times without one
// (read as UTC), bare dates and Unix times in seconds or milliseconds.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::plugins::util {

// The current time; tests pass a clock they set by hand.
using Clock = std::function<std::chrono::system_clock::time_point()>;
[[nodiscard]] Clock system_clock();

// The age of a service time, "?" for a blank text, or the text itself folded
// onto one line (at most 40 characters) when it is not a time.
[[nodiscard]] std::string when(std::string_view text, const Clock& clock = system_clock());

// "just now" within 5 seconds either way, else "12m ago" or "in 2h" (units
// s, m, h, d, mo of 30 days, y of 365 days, always rounded down).
[[nodiscard]] std::string relative_age(std::int64_t unix_seconds, const Clock& clock = system_clock());

// A date-time with a time of day (RFC 3339 with an offset, or without one as
// UTC, "T" or " " between date and time) as microseconds since 1970.
[[nodiscard]] std::optional<std::int64_t> date_time_micros(std::string_view text);

// The order of chat messages: by time, messages without a readable time first,
// then by id.
struct MessageOrderKey {
    std::optional<std::int64_t> micros;
    std::string id;
    friend auto operator<=>(const MessageOrderKey&, const MessageOrderKey&) = default;
    friend bool operator==(const MessageOrderKey&, const MessageOrderKey&) = default;
};
[[nodiscard]] MessageOrderKey message_order_key(std::string_view created_at, std::string_view id);

} // namespace tallowin::plugins::util
