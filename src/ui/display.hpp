#pragma once
// Small texts many views share: ages, counts, the Daemon's spending, and
// shortening by characters or by width.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::ui {

using Clock = std::chrono::system_clock;

// "0s", "59s", "1m", "23h", "30d"; empty when there is no stamp.
[[nodiscard]] std::string format_age(std::optional<Clock::time_point> stamp, Clock::time_point now);

// n, then "…" after budget−1 characters when the text is longer than the budget.
[[nodiscard]] std::string truncate_chars(std::string_view text, std::size_t budget);

// Measures a text's width; the painter's font does the measuring.
using Measure = std::function<float(std::string_view)>;

// The text cut to a width with "…", found by bisection over kept characters.
[[nodiscard]] std::string truncate_to_width(const Measure& measure, std::string_view text, float width);

// Number of Unicode scalar values in UTF-8 text (an invalid byte counts as one).
[[nodiscard]] std::size_t char_count(std::string_view text);
// Byte offset after the first n characters.
[[nodiscard]] std::size_t char_offset(std::string_view text, std::size_t n);

} // namespace tallowin::ui

namespace tallowin::theme {
// "9999", "10.0k", "1000.0k", "2.3M".
[[nodiscard]] std::string compact_count(std::uint64_t n);
} // namespace tallowin::theme

namespace tallowin::budget {

struct Figures {
    double spent_today = 0;      // dollars
    double daily_budget = 0;     // dollars; 0 or below: none
    std::uint32_t calls_last_hour = 0;
    std::uint32_t hourly_budget = 0;  // 0: none
    bool cost_unknown = false;        // a call today had no price card (booked at the dearest prices)
};

// "3/20·hr · $0.42/$5.00", and " · cost unknown" when spent_today is short
[[nodiscard]] std::string summary_text(const Figures& figures);

} // namespace tallowin::budget
