/*
 * Formats short texts for display and shortens strings to fit. The UTF-8 helpers share one rule
 * for how far a lead byte reaches, so counting, cutting by characters and cutting by width agree
 * on where characters begin. The number helpers scale, round and print, and summary_text joins
 * them into the spending line.
 */
#include "ui/display.hpp"

#include <fmt/format.h>

#include <cmath>

namespace tallowin::ui {

std::string format_age(std::optional<Clock::time_point> stamp, Clock::time_point now) {
    if (!stamp) return {};
    // Units are cut, not rounded: 119 seconds is "1m" and 86399 is "23h". A stamp ahead of `now`
    // shows as "0s".
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(now - *stamp).count();
    if (s < 60) return fmt::format("{}s", s < 0 ? 0 : s);
    if (s < 3600) return fmt::format("{}m", s / 60);
    if (s < 86400) return fmt::format("{}h", s / 3600);
    return fmt::format("{}d", s / 86400);
}

namespace {
// Judges by the lead byte alone. Stray continuation bytes and invalid leads count as 1, so the
// loops using this always advance.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}
} // namespace

std::size_t char_offset(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    while (n > 0 && i < text.size()) {
        i += sequence_length(static_cast<unsigned char>(text[i]));
        --n;
    }
    // A sequence cut off at the end of the text can carry i past it; the clamp keeps the result
    // valid for substr.
    return i < text.size() ? i : text.size();
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i += sequence_length(static_cast<unsigned char>(text[i])))
        ++count;
    return count;
}

std::string truncate_chars(std::string_view text, std::size_t budget) {
    if (budget == 0) return {};
    if (char_count(text) <= budget) return std::string(text);
    // The ellipsis uses one character of the budget: "hello" with 4 gives "hel…", and with 1 just
    // "…".
    std::string out(text.substr(0, char_offset(text, budget - 1)));
    out += "…";
    return out;
}

std::string truncate_to_width(const Measure& measure, std::string_view text, float width) {
    if (width <= 0) return {};
    if (measure(text) <= width) return std::string(text);
    if (measure("…") > width) return {};
    // Throughout the search `lo` kept characters fit and `hi` do not; zero fits because the bare
    // ellipsis was measured above. With 10 per character and width 35, "hello" tries 2 (30, fits),
    // then 3 (40, too wide), and gives "he…". This relies on width growing with length.
    std::size_t lo = 0, hi = char_count(text);
    const auto candidate = [&](std::size_t k) {
        std::string s(text.substr(0, char_offset(text, k)));
        s += "…";
        return s;
    };
    while (lo + 1 < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (measure(candidate(mid)) <= width) lo = mid;
        else hi = mid;
    }
    return candidate(lo);
}

} // namespace tallowin::ui

namespace tallowin::theme {

namespace {
// One decimal, an exact half to the even digit (the quotient is a double).
std::string one_decimal(double v) {
    // An exact tie goes to the even digit: 12.25 scales to 122.5 and gives "12.2", while 12.75
    // gives "12.8". Everything else rounds to nearest.
    const double scaled = v * 10.0;
    double r = std::nearbyint(scaled);  // default rounding mode: half to even
    if (std::fabs(scaled - std::trunc(scaled)) != 0.5) r = std::round(scaled);
    return fmt::format("{:.1f}", r / 10.0);
}
} // namespace

// The unit is chosen from n before rounding, so 999,999 prints as "1000.0k" and not as "1.0M".
std::string compact_count(std::uint64_t n) {
    if (n <= 9999) return fmt::format("{}", n);
    if (n <= 999'999) return one_decimal(static_cast<double>(n) / 1000.0) + "k";
    return one_decimal(static_cast<double>(n) / 1'000'000.0) + "M";
}

} // namespace tallowin::theme

namespace tallowin::budget {

namespace {
// Ties go to the even digit here too: 0.125 scales to 12.5 and prints as "0.12".
std::string two_decimals(double v) {
    const double scaled = v * 100.0;
    double r = std::round(scaled);
    if (std::fabs(scaled - std::trunc(scaled)) == 0.5) r = std::nearbyint(scaled);
    return fmt::format("{:.2f}", r / 100.0);
}
} // namespace

// A limit that is not set is left out along with its slash, so 3 calls and 0.42 dollars without
// limits give "3·hr · $0.42".
std::string summary_text(const Figures& f) {
    std::string calls = fmt::format("{}", f.calls_last_hour);
    if (f.hourly_budget != 0) calls += fmt::format("/{}", f.hourly_budget);
    calls += "·hr";
    // GCC 12 at -O3 sees overlapping copies in the inlined string concatenation
    // (its bug 105329): the strings are distinct temporaries.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    std::string spend = "$" + two_decimals(f.spent_today);
    if (f.daily_budget > 0) spend += "/$" + two_decimals(f.daily_budget);
    std::string line = calls + " · " + spend;
#pragma GCC diagnostic pop
    if (f.cost_unknown) line += " · priced as the dearest known model";
    return line;
}

} // namespace tallowin::budget
