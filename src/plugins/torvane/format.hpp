#pragma once
// The shape every verb's text shares: how an agent is named, how a service
// status reads, which runs are in flight, how long something took, and how
// a list is cut to fit the answer.

#include "plugins/torvane/records.hpp"
#include "plugins/util/when.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::torvane {

// Lists answer within this many bytes.
inline constexpr std::size_t kListBytes = 3'800;

// "name#discriminator", or the name alone.
[[nodiscard]] std::string agent_label(const TAgent& agent);
// "WAITING_FOR_INPUT" reads "waiting for input", "" reads "?".
[[nodiscard]] std::string status_word(std::string_view status);
// Queued, pending or running.
[[nodiscard]] bool is_in_flight(std::string_view status);
// "800ms", "42s", "3m 07s", "2h 05m"; a negative count is 0.
[[nodiscard]] std::string duration_text(std::int64_t millis);
// Milliseconds since 1970 as whole seconds, rounded down.
[[nodiscard]] constexpr std::int64_t whole_seconds(std::int64_t millis) {
    return millis / 1000 - (millis % 1000 < 0 ? 1 : 0);
}

// The clock's time in milliseconds since 1970.
[[nodiscard]] std::int64_t now_millis(const util::Clock& clock);

// The header and as many lines as fit in kListBytes (the first always), then
// "(+n more — hint)" when fewer than `count` were shown.
[[nodiscard]] std::string lines_within_budget(std::string_view header, const std::vector<std::string>& lines,
                                              std::size_t count, std::string_view hint);

} // namespace tallowin::plugins::torvane
