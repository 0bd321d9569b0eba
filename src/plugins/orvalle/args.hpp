#pragma once
// The calendar's own argument forms: an event's length, a time of day inside
// a written time, the people to invite, texts with a length limit and the
// event (or one occurrence of it) a verb names. Each refusal is one sentence
// naming the argument, for the model.

#include "plugins/orvalle/records.hpp"

#include "base/error.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::json {
class Value;
} // namespace base::json

namespace tallowin::plugins::orvalle {

// A length in whole minutes, 1 to 527,040 (366 days): "30m", "1h30", "2 days",
// "PT1H30M"; a number without a unit counts minutes.
[[nodiscard]] base::Result<std::int64_t> parse_duration(std::string_view text);

// "09:30", "9:30am", "3 pm", "noon", "midnight"; a bare hour ("9") is none.
[[nodiscard]] std::optional<std::chrono::seconds> parse_time_of_day(std::string_view text);

struct AttendeeRefs {
    std::vector<std::string> ids;       // lower case, each once
    std::vector<std::string> usernames; // without "@", each once in any ASCII case
};
inline constexpr std::size_t kMostPeople = 100;
[[nodiscard]] base::Result<AttendeeRefs> attendee_list(const base::json::Value& args, std::string_view key);

// A trimmed text of at most `max_chars` characters, absent when blank.
[[nodiscard]] base::Result<std::optional<std::string>> opt_str_max(const base::json::Value& args, std::string_view key,
                                                                   std::size_t max_chars);

struct EventRef {
    std::string event_id;                    // lower case
    std::optional<Instant> occurrence_start; // when one occurrence was named
};
// `event`: a UUID, or "<uuid>@<millis>" of an occurrence in the years 1970 to 2200.
[[nodiscard]] base::Result<EventRef> event_ref(const base::json::Value& args);

} // namespace tallowin::plugins::orvalle
