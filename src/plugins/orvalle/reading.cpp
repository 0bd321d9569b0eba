/*
 * Turns the ways an operator writes a time into an instant and records how it was read: from now,
 * on the local clock, or with its own offset. Reader tries the forms in a fixed order and the
 * first that fits wins. read_window builds a span from two such readings or from a count of days.
 * event_zone uses the recorded manner to decide which zone name an event may carry, and refuses
 * where the times and the name would disagree.
 */
#include "plugins/orvalle/reading.hpp"

#include "plugins/orvalle/args.hpp"
#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include "base/json.hpp"
#include "base/rfc3339.hpp"
#include "base/text.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <fmt/format.h>

#include <array>
#include <limits>

namespace tallowin::plugins::orvalle {

namespace {

using namespace std::chrono;
using How = TimeReading::How;

constexpr std::string_view kUsage = "use 2026-10-06 15:00 (your local time), 2026-10-06T15:00:00-07:00, 2026-10-06, "
                                    "now, today, tomorrow 09:30, 3pm, +3d or +2h";
constexpr int kFirstYear = 1970;
constexpr int kLastYear = 2200;
// Bounds the arithmetic on offsets: 100,000 weeks are 700,000 days, about 1,900 years, which the
// calendar types still hold, and 100,000 hours are under 12 years.
constexpr std::uint64_t kMostOffset = 100'000;

enum class Unit : std::uint8_t { Days, Weeks, Hours, Minutes };

// Expects trimmed lower case and matches whole words. No unit means days, so "+3" is "+3d"; "m" is
// minutes, not months.
std::optional<Unit> offset_unit(std::string_view unit) {
    static constexpr std::array<std::pair<std::string_view, Unit>, 18> kUnits{{
        {"", Unit::Days},         {"d", Unit::Days},          {"day", Unit::Days},       {"days", Unit::Days},
        {"w", Unit::Weeks},       {"wk", Unit::Weeks},        {"week", Unit::Weeks},     {"weeks", Unit::Weeks},
        {"h", Unit::Hours},       {"hr", Unit::Hours},        {"hrs", Unit::Hours},      {"hour", Unit::Hours},
        {"hours", Unit::Hours},   {"m", Unit::Minutes},       {"min", Unit::Minutes},    {"mins", Unit::Minutes},
        {"minute", Unit::Minutes}, {"minutes", Unit::Minutes},
    }};
    for (const auto& [name, u] : kUnits)
        if (name == unit) return u;
    return std::nullopt;
}

// "%Y-%m-%d" in exactly ten ASCII bytes.
std::optional<Day> read_date(std::string_view text) {
    // The length is tested first, which keeps the fixed positions below within the text.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    int parts[3] = {0, 0, 0};
    const std::size_t starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
    for (int p = 0; p < 3; ++p)
        for (std::size_t i = starts[p]; i < starts[p] + lengths[p]; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            parts[p] = parts[p] * 10 + (text[i] - '0');
        }
    const Day day{year(parts[0]), month(static_cast<unsigned>(parts[1])), std::chrono::day(static_cast<unsigned>(parts[2]))};
    // Digits in the right places are not enough: 2026-02-30 gets this far and is turned away here.
    if (!day.ok()) return std::nullopt;
    return day;
}

// The offset written at the end of an RFC 3339 text that has read.
int written_offset(std::string_view text) {
    if (text.ends_with('Z') || text.ends_with('z')) return 0;
    // Relies on read_rfc3339 having accepted the text, so the last six bytes are a sign, hh, a
    // colon and mm. "-07:30" gives 25,200 + 1,800 and then the sign, so -27,000 seconds.
    const std::string_view tail = text.substr(text.size() - 6);
    const int value = ((tail[1] - '0') * 10 + (tail[2] - '0')) * 3'600 + ((tail[4] - '0') * 10 + (tail[5] - '0')) * 60;
    return tail[0] == '-' ? -value : value;
}

bool all_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The words are views into `text`, which must outlive them. Stepping by decoded characters keeps a
// space of several bytes from being cut apart.
std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0, word = std::string_view::npos;
    while (at < text.size()) {
        const auto ch = base::decode_utf8(text, at);
        if (base::is_white_space(ch.cp)) {
            if (word != std::string_view::npos) words.push_back(text.substr(word, at - word));
            word = std::string_view::npos;
        } else if (word == std::string_view::npos) {
            word = at;
        }
        at += ch.length;
    }
    // The last word has no white space after it to close it in the loop.
    if (word != std::string_view::npos) words.push_back(text.substr(word));
    return words;
}

// One reading of one argument. It borrows the clock and the name, so it must not outlive them.
// day_end_ matters only to forms that give a whole day; a written time of day is the same either
// way.
class Reader {
public:
    Reader(const OperatorClock& clock, std::string_view name, bool day_end)
        : clock_(clock), name_(name), day_end_(day_end) {}

    base::Result<TimeReading> read(std::string_view written) const {
        const std::string_view text = base::trim(written);
        if (util::char_count(text) > 64) return refuse("is too long to be a time");
        const std::string shown = util::one_line(text, 64);
        auto reading = TALLOWIN_TRY(read_form(text, shown));
        // The exact limit on years, taken in UTC for every form. 2200-12-31 20:00 on a clock seven
        // hours behind UTC is already 2201 there and is refused.
        const auto utc_year = Day(floor<days>(reading.instant)).year();
        if (utc_year < year(kFirstYear) || utc_year > year(kLastYear))
            return refuse(fmt::format("is outside the years {}–{} (`{}`)", kFirstYear, kLastYear, shown));
        return reading;
    }

private:
    [[nodiscard]] std::unexpected<base::Error> refuse(std::string_view why) const {
        return base::fail(fmt::format("`{}` {}", name_, why));
    }
    [[nodiscard]] std::unexpected<base::Error> out_of_range() const { return refuse("is out of range"); }
    [[nodiscard]] std::unexpected<base::Error> outside_years(std::string_view shown) const {
        return refuse(fmt::format("is outside the years {}–{} (`{}`)", kFirstYear, kLastYear, shown));
    }

    // The date on the operator's clock, not in UTC: at 02:00 UTC on the 6th, a zone seven hours
    // behind is still on the 5th.
    [[nodiscard]] Day today() const { return local_day(clock_.local_zone, clock_.now); }

    // The start (or, with day_end, the end) of a local day as a whole-day reading.
    base::Result<TimeReading> whole_day(Day day, std::string_view shown) const {
        if (!day.ok()) return out_of_range();
        // Wider by a year at each end, because a local date can fall in another year in UTC:
        // 1969-12-31 20:00 seven hours behind UTC is 1970 there. read() makes the exact check;
        // this one keeps far-off dates away from the nanosecond clock.
        if (day.year() < year(kFirstYear - 1) || day.year() > year(kLastYear + 1)) return outside_years(shown);
        const auto at = day_start(clock_.local_zone, day, day_end_);
        if (!at) return out_of_range();
        return TimeReading{How::Local, 0, *at, true};
    }

    base::Result<TimeReading> day_at(Day day, seconds time_of_day, std::string_view shown) const {
        if (!day.ok()) return out_of_range();
        if (day.year() < year(kFirstYear - 1) || day.year() > year(kLastYear + 1)) return outside_years(shown);
        // The time is added on the wall clock before the zone is applied. So 15:00 stays 15:00 on
        // a day when the clocks change, which 15 hours after midnight would not.
        const auto at = local_instant(clock_.local_zone, WallTime(sys_days(day).time_since_epoch()) + time_of_day);
        if (!at) return out_of_range();
        return TimeReading{How::Local, 0, *at, false};
    }

    // Tries "now", day words, signed offsets, RFC 3339, the same without seconds, a time alone, a
    // date with a time, and a bare date. Forms with their own offset come before the local ones,
    // so a written offset is honoured and not read on this computer's clock.
    base::Result<TimeReading> read_form(std::string_view text, std::string_view shown) const {
        const std::string lower = platform::text::ascii_lower(text);
        if (lower == "now") return TimeReading{How::Now, 0, clock_.now, false};

        const auto words = words_of(lower);
        static constexpr std::array<std::pair<std::string_view, int>, 3> kDays{
            {{"today", 0}, {"tomorrow", 1}, {"yesterday", -1}}};
        for (const auto& [word, shift] : kDays) {
            if (words.empty() || words.front() != word) continue;
            // Shifts the date, not the instant, so "tomorrow" on 31 October is 1 November even if
            // the clocks change between them.
            const Day day{sys_days(today()) + days(shift)};
            std::string rest;
            for (std::size_t i = 1; i < words.size(); ++i) {
                // "tomorrow at 9 am" leaves "9 am" for the time parser.
                if (words[i] == "at") continue;
                if (!rest.empty()) rest += ' ';
                rest += words[i];
            }
            if (rest.empty()) return whole_day(day, shown);
            const auto time_of_day = parse_time_of_day(rest);
            // After a day word no other form is tried, so the message can name the part that
            // failed.
            if (!time_of_day)
                return refuse(fmt::format("has a time of day I can't read after `{}` — {}", word, kUsage));
            return day_at(day, *time_of_day, shown);
        }

        if (lower.starts_with('+') || lower.starts_with('-')) {
            // An empty result means "not this form" and lets the later ones try; a result that
            // holds an error is final.
            if (auto offset = read_relative(lower, shown)) return std::move(*offset);
        }

        if (auto offset = read_offset_time(text, shown)) return std::move(*offset);
        // Accepts an offset time without seconds: in "2026-10-06 15:00-07:00" byte 16 is the "-",
        // so ":00" goes in there and the text is read again. A colon at 16 means seconds are
        // present. The length test comes before the indexing, and the ASCII test keeps the cut
        // from splitting a character.
        if (all_ascii(text) && text.size() >= 17 && (text[10] == ' ' || text[10] == 'T' || text[10] == 't') &&
            text[13] == ':' && text[16] != ':') {
            const std::string with_seconds = std::string(text.substr(0, 16)) + ":00" + std::string(text.substr(16));
            if (auto offset = read_offset_time(with_seconds, shown)) return std::move(*offset);
        }

        // A time alone is today's, even when that hour has passed.
        if (const auto time_of_day = parse_time_of_day(lower)) return day_at(today(), *time_of_day, shown);

        // Only a text that did not read with an offset gets here, so date and time are taken on
        // the local clock. If either half fails, the attempt is dropped and the bare date is
        // tried.
        if (const auto split = text.find_first_of(" Tt"); split != std::string_view::npos) {
            const auto date = read_date(base::trim(text.substr(0, split)));
            const auto time_of_day = parse_time_of_day(platform::text::ascii_lower(text.substr(split + 1)));
            if (date && time_of_day) return day_at(*date, *time_of_day, shown);
        }

        if (const auto date = read_date(text)) return whole_day(*date, shown);

        return refuse(fmt::format("is not a time I can read (`{}`) — {}", shown, kUsage));
    }

    // RFC 3339 with its own offset; none when the text is not that.
    std::optional<base::Result<TimeReading>> read_offset_time(std::string_view text, std::string_view shown) const {
        // Three outcomes: empty when the text is not RFC 3339, an error when it is but the year is
        // out of range, else the reading.
        const auto read = base::read_rfc3339(text);
        if (!read) return std::nullopt;
        // Checked here, before the nanosecond clock, which ends in 2262.
        const auto utc_year = Day(floor<days>(read->seconds)).year();
        if (utc_year < year(kFirstYear) || utc_year > year(kLastYear)) return outside_years(shown);
        // Keeps the written offset beside the instant, because event_zone compares it with this
        // computer's.
        return TimeReading{How::Offset, written_offset(text),
                           time_point_cast<nanoseconds>(read->seconds) + read->fraction, false};
    }

    // "+3d", "- 2 hours": none when no digit follows the sign.
    std::optional<base::Result<TimeReading>> read_relative(std::string_view lower, std::string_view shown) const {
        const bool back = lower.front() == '-';
        const std::string_view rest = base::trim(lower.substr(1));
        std::size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
            ++digits;
        if (digits == 0) return std::nullopt;
        const auto count = base::parse_decimal(rest.substr(0, digits));
        // The count must fit a signed 64-bit number, since it is given its sign below.
        if (!count || *count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return refuse("is an offset too large to read");
        if (*count > kMostOffset) return refuse("is an implausibly large offset");
        const std::string_view unit_text = base::trim(rest.substr(digits));
        const auto unit = offset_unit(unit_text);
        if (!unit)
            return refuse(fmt::format("has an offset unit I don't know (`{}`) — use d, w, h or m",
                                      util::one_line(unit_text, 12)));
        const auto n = static_cast<std::int64_t>(*count) * (back ? -1 : 1);
        // Days and weeks move the date and give a whole day; hours and minutes move the instant.
        // At 14:20 on 6 October "+2d" is all of the 8th, while "+48h" is the moment 48 hours from
        // 14:20.
        switch (*unit) {
        case Unit::Days:
        case Unit::Weeks: {
            const auto shift = *unit == Unit::Weeks ? n * 7 : n;
            return whole_day(Day{sys_days(today()) + days(shift)}, shown);
        }
        case Unit::Hours:
        case Unit::Minutes: {
            const auto moved = clock_.now + (*unit == Unit::Hours ? hours(n) : minutes(n));
            return TimeReading{How::Now, 0, moved, false};
        }
        }
        return std::nullopt;
    }

    const OperatorClock& clock_;
    std::string_view name_;
    bool day_end_;
};

} // namespace

base::Result<TimeReading> read_time(const OperatorClock& clock, std::string_view name, std::string_view text,
                                    bool day_end) {
    return Reader(clock, name, day_end).read(text);
}

// With nothing given, the window runs from today's local midnight for 7 days. `to` and `days`
// exclude each other, and the end always lies after the start.
base::Result<Window> read_window(const base::json::Value& args, const OperatorClock& clock) {
    const auto& zone = clock.local_zone;
    const auto from_text = TALLOWIN_TRY(util::args::opt_str(args, "from"));
    Instant from;
    if (from_text) {
        from = TALLOWIN_TRY(read_time(clock, "from", *from_text, false)).instant;
    } else {
        const auto midnight = day_start(zone, local_day(zone, clock.now));
        if (!midnight) return base::fail("today's midnight is not on your clock");
        from = *midnight;
    }
    const auto* days_value = args.is_object() ? args.find("days") : nullptr;
    // A null or blank `days` counts as absent, so it doesn't clash with `to`.
    const bool days_given = days_value != nullptr && !days_value->is_null() &&
                            !(days_value->is_string() && base::trim(*days_value->as_string()).empty());
    const auto to_text = TALLOWIN_TRY(util::args::opt_str(args, "to"));
    Instant to;
    if (to_text) {
        if (days_given) return base::fail("pass `to` or `days`, not both");
        // day_end is true, so a bare date is included: from 2026-10-06 to 2026-10-08 covers three
        // days.
        to = TALLOWIN_TRY(read_time(clock, "to", *to_text, true)).instant;
    } else {
        const auto count = TALLOWIN_TRY(util::args::opt_u64(args, "days", 7, kMostWindowDays));
        if (count == 0) return base::fail("`days` must be at least 1");
        // Counted as local days and not as blocks of 24 hours, since a day on which the clocks
        // change is shorter or longer.
        const auto later = add_local_days(zone, from, static_cast<long long>(count));
        if (!later) return base::fail("`days` runs past the end of the calendar");
        to = *later;
    }
    if (to <= from)
        return base::fail(
            fmt::format("`to` ({}) is not after `from` ({})", local_stamp(zone, to), local_stamp(zone, from)));
    // The extra hour is for clocks going back inside the window; without it the largest `days`
    // allowed would be refused then.
    constexpr auto kLongest = days(kMostWindowDays) + hours(1);
    if (to - from > kLongest)
        return base::fail(fmt::format("that window is longer than {} days ({} – {}) — ask for {} days or fewer at a time",
                                      kMostWindowDays, local_stamp(zone, from), local_stamp(zone, to), kMostWindowDays));
    return Window{from, to};
}

// Picks the zone name sent with the event. A given `timezone` comes first, then this computer's
// zone; with neither, only a repeat is an error.
base::Result<std::optional<std::string>> event_zone(const std::optional<std::string>& timezone,
                                                    const TimeReading& start, std::optional<TimeReading::How> end_how,
                                                    bool has_rrule, const OperatorClock& clock) {
    const auto& zone = clock.zone_name;
    if (timezone) {
        if (!zone || platform::text::equal_ignoring_ascii_case(*zone, *timezone)) return timezone;
        // A time read on this computer's clock can't be relabelled: 09:00 in Berlin is not 09:00
        // in New York. Readings from "now" or with an offset are fixed instants and pass. An empty
        // end_how never equals Local.
        if (start.how == How::Local || end_how == How::Local)
            return base::fail(fmt::format(
                "`start`/`end` were read on this computer's clock ({0}), but `timezone` is {1} — write them with "
                "that zone's offset (like 2026-10-13T09:00:00-04:00), or leave `timezone` out to use {0}",
                *zone, util::one_line(*timezone, 64)));
        return timezone;
    }
    if (zone) {
        // A single event is one instant in any zone, so only repeats are checked. An offset of 0
        // skips the check, and the repeat then follows this computer's zone.
        if (has_rrule && start.how == How::Offset && start.offset_seconds != 0) {
            // Asked for at the start's own instant, because a zone's offset varies over the year.
            // A start at +09:00 is 32,400 seconds; Berlin in July is at 7,200, so the repeat is
            // refused until `timezone` is passed.
            const int here = offset_seconds(clock.local_zone, start.instant);
            if (here != start.offset_seconds)
                return base::fail(fmt::format(
                    "`start` is on a {} clock, not this computer's ({}, {} then), and a repeat follows one zone — pass "
                    "`timezone` too: the IANA zone that offset belongs to (like Asia/Tokyo)",
                    offset_text(start.offset_seconds), *zone, offset_text(here)));
        }
        return zone;
    }
    if (has_rrule)
        return base::fail("`rrule` needs `timezone` (an IANA zone like America/Los_Angeles): a repeat follows one "
                          "zone's clock, and this computer doesn't say which zone it is in — ask the operator, or use "
                          "the zone orvalle.calendars shows for the calendar if it is theirs");
    // A success that holds no zone, which differs from the failures above.
    return std::optional<std::string>{};
}

} // namespace tallowin::plugins::orvalle
