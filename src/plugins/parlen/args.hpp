#pragma once
// The chat verbs' own argument checks. Each reads one key, sends nothing and
// answers the value or a sentence that tells the model what to write instead.
// Characters are Unicode scalar values unless a check names another unit.

#include "base/error.hpp"
#include "base/json.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
} // namespace date

namespace tallowin::plugins::parlen {

// The clock the checks of one call read points in time against.
struct CheckClock {
    const date::time_zone& zone; // the operator's: where local dates and times are read
    std::chrono::sys_time<std::chrono::nanoseconds> now;
};

inline constexpr std::size_t kMaxNameChars = 200;
inline constexpr std::size_t kMaxBodyChars = 20'000;

// At most 200 characters, one line, and something left once "#", "/", "@"
// and blanks are set aside; the value comes back as given.
[[nodiscard]] base::Result<std::string> check_name(std::string_view key, std::string value);
[[nodiscard]] base::Result<std::string> name_arg(const base::json::Value& args, std::string_view key);
[[nodiscard]] base::Result<std::optional<std::string>> opt_name_arg(const base::json::Value& args,
                                                                    std::string_view key);
// `limit` from 1 to `maximum`; 0 reads as 1.
[[nodiscard]] base::Result<std::uint64_t> limit_arg(const base::json::Value& args, std::uint64_t fallback,
                                                    std::uint64_t maximum);
[[nodiscard]] base::Result<std::optional<std::string>> cursor_arg(const base::json::Value& args);
[[nodiscard]] base::Result<std::string> check_emoji(const base::json::Value& args);

struct Body {
    std::string text;     // cleaned and trimmed, never empty
    bool cleaned = false; // cleaning removed something
};
[[nodiscard]] base::Result<Body> body_arg(const base::json::Value& args);

// An RFC 3339 instant, a local date or date-time, or a span back from now
// ("24h", "7 days ago"), as an RFC 3339 UTC instant with "Z".
[[nodiscard]] base::Result<std::optional<std::string>> time_arg(const base::json::Value& args, std::string_view key,
                                                                const CheckClock& clock);

// The instant `wall` shows on the zone's clock: the earlier of two; in a
// skipped hour the first of 30, 60, 90 and 120 minutes later that exists.
[[nodiscard]] std::optional<std::chrono::sys_seconds> local_to_instant(const date::time_zone& zone,
                                                                       std::chrono::local_seconds wall);

} // namespace tallowin::plugins::parlen
