/*
 * Turns timestamps into short relative ages and builds sort keys for messages. Text is trimmed and
 * offered to three strict readers, for a date with a time, a bare date and a Unix number; a reader
 * gives nothing unless the whole text matches, and text that none accepts comes back folded onto
 * one line. The date and time readers share one Scanner by reference, so each carries on where the
 * last stopped. Accepted values become UTC seconds since 1970 and are compared with the clock
 * passed in.
 */
#include "plugins/util/when.hpp"

#include "base/text.hpp"
#include "plugins/util/text.hpp"

#include <array>
#include <limits>

namespace tallowin::plugins::util {
namespace {

using namespace std::chrono;

constexpr std::size_t kShownChars = 40;
// From this magnitude on a Unix number counts milliseconds (year 5138 in seconds).
constexpr std::int64_t kMillisecondsFrom = 100'000'000'000;
constexpr std::int64_t kJustNowBelow = 5;

// Seconds are negative before 1970 while nanos still count forwards: half a second before the
// epoch is seconds -1 with 500,000,000 nanos.
struct Instant {
    std::int64_t seconds = 0;
    std::int64_t nanos = 0; // of the second, dropped by ages
};

// A cursor that reads fields from left to right. A take or number that fails leaves the position
// alone, and the position never passes the end, so the subtraction in number cannot wrap. It holds
// only a view, so the text must outlive it.
class Scanner {
public:
    explicit Scanner(std::string_view text) : s_(text) {}

    [[nodiscard]] bool at_end() const { return i_ == s_.size(); }
    [[nodiscard]] bool next_is(char c) const { return i_ < s_.size() && s_[i_] == c; }
    bool take(char c) {
        if (!next_is(c)) return false;
        ++i_;
        return true;
    }
    // Exactly `count` ASCII digits.
    bool number(std::size_t count, int& out) {
        if (s_.size() - i_ < count) return false;
        out = 0;
        for (std::size_t k = 0; k < count; ++k) {
            char c = s_[i_ + k];
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        i_ += count;
        return true;
    }
    // One or more digits of a fraction as nanoseconds; digits past the ninth are read and dropped.
    bool fraction(std::int64_t& nanos) {
        std::size_t start = i_;
        nanos = 0;
        for (; i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; ++i_)
            if (i_ - start < 9) nanos = nanos * 10 + (s_[i_] - '0');
        // Scales short fractions up to nine digits: .5 gives 5, then eight multiplications by ten
        // make 500,000,000.
        for (std::size_t k = i_ - start; k < 9; ++k) nanos *= 10;
        return i_ > start;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
};

// "YYYY-MM-DD" as days since 1970, when the day exists.
std::optional<std::int64_t> read_date(Scanner& in) {
    int y = 0, m = 0, d = 0;
    if (!in.number(4, y) || !in.take('-') || !in.number(2, m) || !in.take('-') || !in.number(2, d)) return std::nullopt;
    year_month_day date{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
    if (!date.ok()) return std::nullopt;
    return sys_days(date).time_since_epoch().count();
}

// "HH:MM:SS" with an optional fraction, as seconds of the day.
std::optional<std::int64_t> read_time(Scanner& in, std::int64_t& nanos) {
    int h = 0, m = 0, s = 0;
    if (!in.number(2, h) || !in.take(':') || !in.number(2, m) || !in.take(':') || !in.number(2, s)) return std::nullopt;
    if (h > 23 || m > 59 || s > 60) return std::nullopt; // 60: a leap second
    nanos = 0;
    if (in.take('.') && !in.fraction(nanos)) return std::nullopt;
    // Second 60 runs into the next minute, so 23:59:60 gives 86,400, the following midnight.
    return h * 3600 + m * 60 + s;
}

// "Z" or "±hh:mm" as seconds east of UTC.
std::optional<std::int64_t> read_offset(Scanner& in) {
    if (in.take('Z') || in.take('z')) return 0;
    int sign = in.take('+') ? 1 : in.take('-') ? -1 : 0;
    int h = 0, m = 0;
    if (sign == 0 || !in.number(2, h) || !in.take(':') || !in.number(2, m) || h > 23 || m > 59) return std::nullopt;
    return sign * (h * 3600 + m * 60);
}

// A date with a time of day: with an offset (RFC 3339), or without one as UTC.
std::optional<Instant> read_date_time(std::string_view text) {
    Scanner in(text);
    auto days = read_date(in);
    if (!days) return std::nullopt;
    bool upper_t = in.take('T'), space = !upper_t && in.take(' '), lower_t = !upper_t && !space && in.take('t');
    if (!upper_t && !space && !lower_t) return std::nullopt;
    Instant instant;
    auto seconds = read_time(in, instant.nanos);
    if (!seconds) return std::nullopt;
    instant.seconds = *days * 86'400 + *seconds;
    // Without an offset, T or a blank is accepted but t is not: 2023-11-14t22:08:20 needs a z or a
    // numeric offset to be read.
    if (in.at_end()) return lower_t ? std::nullopt : std::optional(instant);
    auto offset = read_offset(in);
    if (!offset || !in.at_end()) return std::nullopt;
    // East of UTC the local time is ahead, so the offset comes off: 00:08:20+02:00 is 22:08:20 of
    // the day before.
    instant.seconds -= *offset;
    return instant;
}

std::optional<std::int64_t> read_bare_date(std::string_view text) {
    Scanner in(text);
    auto days = read_date(in);
    if (!days || !in.at_end()) return std::nullopt;
    return *days * 86'400;
}

// A signed decimal Unix time; large magnitudes are milliseconds.
std::optional<std::int64_t> read_unix_number(std::string_view text) {
    bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number so that the 64-bit minimum fits.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        int digit = c - '0';
        // Division rounds towards zero, which makes this bound exact for negative values: after
        // 922337203685477580 a digit 8 still reaches the minimum, and a 9 is refused.
        if (value < (kMin + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so 9223372036854775808 without a minus is
        // refused.
        if (value == kMin) return std::nullopt;
        value = -value;
    }
    if (value >= kMillisecondsFrom || value <= -kMillisecondsFrom) {
        std::int64_t q = value / 1000;
        return value % 1000 < 0 ? q - 1 : q; // towards minus infinity
    }
    return value;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    // The sign of b tells which end was passed: subtracting a negative runs over the maximum,
    // subtracting a positive under the minimum.
    if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? std::numeric_limits<std::int64_t>::max()
                                                         : std::numeric_limits<std::int64_t>::min();
    return out;
}

std::string amount(std::uint64_t r) {
    struct Unit {
        std::uint64_t seconds;
        const char* suffix;
    };
    // Must stay ordered from largest to smallest, since the first unit that fits is used; 3,599
    // seconds miss the hour and give 59m.
    static constexpr std::array<Unit, 5> kUnits{{
        {31'536'000, "y"},
        {2'592'000, "mo"},
        {86'400, "d"},
        {3'600, "h"},
        {60, "m"},
    }};
    for (const Unit& unit : kUnits)
        if (r >= unit.seconds) return std::to_string(r / unit.seconds) + unit.suffix;
    return std::to_string(r) + "s";
}

} // namespace

Clock system_clock() {
    // The full name is needed: system_clock alone would find this function, not the standard
    // clock.
    return [] { return std::chrono::system_clock::now(); };
}

std::string relative_age(std::int64_t unix_seconds, const Clock& clock) {
    // floor, not truncation: a clock before 1970 reads as negative seconds.
    std::int64_t now = floor<seconds>(clock().time_since_epoch()).count();
    std::int64_t distance = saturating_sub(now, unix_seconds);
    // Negated as unsigned, because the magnitude of the 64-bit minimum does not fit the signed
    // type.
    std::uint64_t r = distance < 0 ? 0 - static_cast<std::uint64_t>(distance) : static_cast<std::uint64_t>(distance);
    if (r < kJustNowBelow) return "just now";
    return distance < 0 ? "in " + amount(r) : amount(r) + " ago";
}

std::string when(std::string_view text, const Clock& clock) {
    std::string_view trimmed = base::trim(text);
    if (trimmed.empty()) return "?";
    // No text fits two of the three shapes, so their order does not change the result. 20231114
    // has no dashes and counts as Unix seconds.
    if (auto instant = read_date_time(trimmed)) return relative_age(instant->seconds, clock);
    if (auto midnight = read_bare_date(trimmed)) return relative_age(*midnight, clock);
    if (auto unix_time = read_unix_number(trimmed)) return relative_age(*unix_time, clock);
    return one_line(trimmed, kShownChars);
}

std::optional<std::int64_t> date_time_micros(std::string_view text) {
    auto instant = read_date_time(base::trim(text));
    if (!instant) return std::nullopt;
    // Years have four digits, so the product stays far inside 64 bits. The nanos are never
    // negative, so adding them is right before 1970 too.
    return instant->seconds * 1'000'000 + instant->nanos / 1'000;
}

MessageOrderKey message_order_key(std::string_view created_at, std::string_view id) {
    // An unreadable time leaves the optional empty instead of failing, so the message still gets a
    // key, with its own copy of the id.
    return {date_time_micros(created_at), std::string(id)};
}

} // namespace tallowin::plugins::util
