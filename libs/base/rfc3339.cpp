/*
 * Turns RFC 3339 text into UTC and back. One strict reader checks the shape, splits the time into
 * whole seconds and a fraction, and takes off the offset. The two parsers for the nanosecond clock
 * build on it and differ just in what they do with a time that clock cannot hold: one refuses it,
 * the other clamps it. The writer also supplies the bounds quoted in the refusal.
 */
#include "base/rfc3339.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <utility>

namespace base {
namespace {

bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    // Fails before reading when the range runs past the end, so callers may probe a position the
    // text does not have.
    if (at + count > text.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

} // namespace

base::Result<Rfc3339Time> read_rfc3339(std::string_view text) {
    using namespace std::chrono;
    const auto bad = [&] { return fail(fmt::format("`{}` is not an RFC 3339 date-time", text)); };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    // Twenty characters are the 19 of date and time plus at least a zone letter; the size test
    // comes before the fixed indexes so that short text is never read past its end.
    if (!digits(text, 0, 4, y) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' ||
        !digits(text, 8, 2, d) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits(text, 11, 2, h) ||
        text[13] != ':' || !digits(text, 14, 2, mi) || text[16] != ':' || !digits(text, 17, 2, sec))
        return bad();
    std::size_t at = 19;
    std::int64_t nanos = 0;
    if (at < text.size() && text[at] == '.') {
        std::size_t n = 0;
        // Digits past the ninth are read but dropped, so the fraction is cut, not rounded; `.5` is
        // padded below to 500000000.
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++n)
            if (n < 9) nanos = nanos * 10 + (text[at] - '0');
        if (n == 0) return bad();
        for (; n < 9; ++n)
            nanos *= 10;
    }
    if (at >= text.size()) return bad();
    minutes offset{0};
    if (text[at] == 'Z' || text[at] == 'z') {
        ++at;
    } else if (text[at] == '+' || text[at] == '-') {
        int oh = 0, om = 0;
        if (!digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' ||
            !digits(text, at + 4, 2, om) || oh > 23 || om > 59)
            return bad();
        offset = hours(oh) + minutes(om);
        if (text[at] == '-') offset = -offset;
        at += 6;
    } else {
        return bad();
    }
    const year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    // Second 60 is let through for leap seconds and rolls over: 23:59:60Z becomes 00:00:00 of the
    // next day. Text left after the zone is refused.
    if (at != text.size() || !date.ok() || h > 23 || mi > 59 || sec > 60) return bad();
    // Whole seconds first: years 0000 to 9999 fit in them, not in nanoseconds.
    return Rfc3339Time{sys_days(date) + hours(h) + minutes(mi) + seconds(sec) - offset, nanoseconds(nanos)};
}

std::string utc_timestamp(std::chrono::sys_time<std::chrono::nanoseconds> at) {
    using namespace std::chrono;
    // Floor, not truncation, keeps times before 1970 right: one nanosecond before the epoch is
    // 1969-12-31 at 23:59:59.999999999.
    auto day = floor<days>(at);
    year_month_day date(day);
    hh_mm_ss clock(floor<seconds>(at - day));
    auto nanos = (at - floor<seconds>(at)).count();
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                  clock.hours().count(), clock.minutes().count(), clock.seconds().count());
    if (nanos != 0) {
        // The shortest of the three widths that loses nothing: 1500000 ns is not whole
        // milliseconds, so it is written as .001500.
        auto [digits, unit] = nanos % 1'000'000 == 0 ? std::pair{3, 1'000'000}
                              : nanos % 1'000 == 0   ? std::pair{6, 1'000}
                                                     : std::pair{9, 1};
        out += fmt::format(".{:0{}}", nanos / unit, digits);
    }
    return out + "Z";
}

namespace {

using UtcNanos = std::chrono::sys_time<std::chrono::nanoseconds>;

// The times the nanosecond clock holds whole: from its first whole day (so
// that a time can be cut to its day and written) to the second before its
// last partial one.
constexpr std::chrono::sys_seconds kFirstSecond =
    std::chrono::ceil<std::chrono::days>(UtcNanos(std::chrono::nanoseconds::min()));
// One second short, so that adding a fraction of up to 999999999 ns cannot overflow.
constexpr std::chrono::sys_seconds kLastSecond =
    std::chrono::floor<std::chrono::seconds>(UtcNanos(std::chrono::nanoseconds::max())) - std::chrono::seconds(1);

bool fits_clock(const Rfc3339Time& t) { return t.seconds >= kFirstSecond && t.seconds <= kLastSecond; }

// Needs a time that passed the range check: the cast multiplies seconds into nanoseconds and would
// overflow beyond it.
UtcNanos on_clock(const Rfc3339Time& t) {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(t.seconds) + t.fraction;
}

} // namespace

base::Result<UtcNanos> parse_rfc3339(std::string_view text) {
    const auto t = TALLOWIN_TRY(read_rfc3339(text));
    if (!fits_clock(t))
        return fail(fmt::format("`{}` lies outside {} to {}, the times this program can keep", text,
                                utc_timestamp(UtcNanos(kFirstSecond)), utc_timestamp(UtcNanos(kLastSecond))));
    return on_clock(t);
}

base::Result<UtcNanos> parse_rfc3339_clamped(std::string_view text) {
    const auto t = TALLOWIN_TRY(read_rfc3339(text));
    // Before the clock: the epoch, from which every time until the clock's end
    // can still be subtracted.
    if (t.seconds < kFirstSecond) return UtcNanos{};
    if (t.seconds > kLastSecond) return UtcNanos(kLastSecond);
    return on_clock(t);
}

} // namespace base
