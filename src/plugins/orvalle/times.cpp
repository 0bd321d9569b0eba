#include "plugins/orvalle/times.hpp"

#include "base/rfc3339.hpp"
#include "base/text.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <array>

namespace tallowin::plugins::orvalle {

namespace {

using namespace std::chrono;

// The seconds the nanosecond clock holds whole; instants beyond are none.
constexpr sys_seconds kFirstSecond = ceil<days>(Instant(nanoseconds::min()));
constexpr sys_seconds kLastSecond = floor<seconds>(Instant(nanoseconds::max())) - seconds(1);

std::optional<Instant> held(sys_seconds at) {
    if (at < kFirstSecond || at > kLastSecond) return std::nullopt;
    return time_point_cast<nanoseconds>(at);
}

date::local_seconds to_date(WallTime wall) { return date::local_seconds(seconds(wall.time_since_epoch())); }

// The instant the clock shows `wall` at, the earlier of two; none in a gap.
std::optional<sys_seconds> shown_at(const date::time_zone& zone, WallTime wall) {
    const auto info = zone.get_info(to_date(wall));
    if (info.result == date::local_info::nonexistent) return std::nullopt;
    return sys_seconds(wall.time_since_epoch() - info.first.offset);
}

// Local wall-clock time of an instant, to the nanosecond.
local_time<nanoseconds> wall_of(const date::time_zone& zone, Instant at) {
    return local_time<nanoseconds>(at.time_since_epoch() + seconds(offset_seconds(zone, at)));
}

bool on_day_boundary(local_time<nanoseconds> wall) { return wall == floor<days>(wall); }

Day day_of(local_time<nanoseconds> wall) { return Day(sys_days(floor<days>(wall).time_since_epoch())); }

std::string clock_text(local_time<nanoseconds> wall) {
    const hh_mm_ss<seconds> t(floor<seconds>(wall - floor<days>(wall)));
    return fmt::format("{:02}:{:02}", t.hours().count(), t.minutes().count());
}

constexpr std::array<std::string_view, 7> kWeekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

} // namespace

std::optional<Instant> service_time(std::string_view text) {
    text = base::trim(text);
    if (auto read = base::read_rfc3339(text)) {
        if (auto at = held(read->seconds)) return *at + read->fraction;
        return std::nullopt;
    }
    // "%Y-%m-%dT%H:%M:%S" and a fraction, without an offset: UTC.
    if (text.size() < 19 || text[10] != 'T') return std::nullopt;
    return service_time(std::string(text) + "Z");
}

std::vector<BusyTime> busy_times(const std::vector<BusyInterval>& intervals) {
    std::vector<BusyTime> out;
    out.reserve(intervals.size());
    for (const auto& interval : intervals) {
        const auto start = service_time(interval.starts_at);
        if (!start) continue;
        out.push_back({*start, service_time(interval.ends_at), &interval});
    }
    return out;
}

std::optional<Instant> local_instant(const date::time_zone& zone, WallTime wall) {
    if (const auto at = shown_at(zone, wall)) return held(*at);
    if (const auto later = shown_at(zone, wall + hours(1))) return held(*later);
    return std::nullopt;
}

std::optional<Instant> day_start(const date::time_zone& zone, Day day, bool following_day) {
    if (!day.ok()) return std::nullopt;
    sys_days date = sys_days(day);
    if (following_day) date += days(1);
    if (!Day(date).ok()) return std::nullopt;
    const WallTime midnight(date.time_since_epoch());
    if (const auto at = shown_at(zone, midnight)) return held(*at);
    if (const auto at = shown_at(zone, midnight + hours(1))) return held(*at);
    return std::nullopt;
}

std::optional<Instant> add_local_days(const date::time_zone& zone, Instant at, long long count) {
    const auto wall = wall_of(zone, at);
    const auto whole = floor<seconds>(wall);
    constexpr long long kMostDays = 4'000'000;
    if (count > kMostDays || count < -kMostDays) return std::nullopt;
    const auto moved = local_instant(zone, WallTime(whole.time_since_epoch()) + days(count));
    if (!moved) return std::nullopt;
    return *moved + (wall - whole);
}

Day local_day(const date::time_zone& zone, Instant at) { return day_of(wall_of(zone, at)); }

int offset_seconds(const date::time_zone& zone, Instant at) {
    return static_cast<int>(zone.get_info(floor<seconds>(at)).offset.count());
}

std::string offset_text(int seconds_east) {
    if (seconds_east == 0) return "UTC";
    const int minutes_east = (seconds_east < 0 ? -seconds_east : seconds_east) / 60;
    return fmt::format("UTC{}{:02}:{:02}", seconds_east < 0 ? '-' : '+', minutes_east / 60, minutes_east % 60);
}

std::string offset_text(const date::time_zone& zone, Instant at) { return offset_text(offset_seconds(zone, at)); }

std::string day_text(Day day) {
    const weekday wd{sys_days(day)};
    return fmt::format("{} {} {}", kWeekdays[wd.c_encoding()], kMonths[static_cast<unsigned>(day.month()) - 1],
                       static_cast<unsigned>(day.day()));
}

std::string local_stamp(const date::time_zone& zone, Instant at) {
    const auto wall = wall_of(zone, at);
    return day_text(day_of(wall)) + " " + clock_text(wall);
}

std::string span_text(const date::time_zone& zone, Instant start, Instant end) {
    const auto from = wall_of(zone, start);
    const auto to = wall_of(zone, end);
    if (!on_day_boundary(from) || !on_day_boundary(to))
        return day_text(day_of(from)) + " " + clock_text(from) + " – " + day_text(day_of(to)) + " " + clock_text(to);
    const Day first = day_of(from);
    const Day end_day = day_of(to);
    const Day last = Day(sys_days(end_day) - days(1)).ok() ? Day(sys_days(end_day) - days(1)) : end_day;
    if (sys_days(first) >= sys_days(last)) return day_text(first);
    return day_text(first) + " – " + day_text(last);
}

std::string time_range(const date::time_zone& zone, Instant start, std::optional<Instant> end) {
    const auto from = wall_of(zone, start);
    if (!end || *end <= start) return clock_text(from);
    const auto to = wall_of(zone, *end);
    if (!on_day_boundary(from) || !on_day_boundary(to)) {
        if (day_of(from) == day_of(to)) return clock_text(from) + "–" + clock_text(to);
        return clock_text(from) + " → " + day_text(day_of(to)) + " " + clock_text(to);
    }
    const auto whole_days = (sys_days(day_of(to)) - sys_days(day_of(from))).count();
    if (whole_days < 2) return "all day";
    return "all day, through " + day_text(Day(sys_days(day_of(to)) - days(1)));
}

std::string day_and_range(const date::time_zone& zone, Instant start, std::optional<Instant> end) {
    return day_text(local_day(zone, start)) + ", " + time_range(zone, start, end);
}

bool zone_name_plausible(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    bool letter = false;
    for (const char c : name) {
        const bool digit = c >= '0' && c <= '9';
        if (!is_ascii_letter(c) && !digit && c != '+' && c != '-' && c != '_' && c != '/') return false;
        letter = letter || is_ascii_letter(c);
    }
    return letter;
}

bool zone_name_valid(std::string_view name) {
    if (!zone_name_plausible(name)) return false;
    if (name == "UTC" || name == "GMT") return true;
    return name.find('/') != std::string_view::npos && !name.starts_with('/') &&
           name.find("//") == std::string_view::npos;
}

} // namespace tallowin::plugins::orvalle
