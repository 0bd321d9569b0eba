/*
 * Turns single JSON arguments of the chat verbs into checked values, or into a refusal that names
 * the key. The argument checks fetch a value through util::args, pass a failure there straight on,
 * and then apply their own limits with the UTF-8 walkers near the top. Times take a longer way:
 * time_arg hands the text to read_time, which tries four forms in turn, and the local forms go
 * through placed and local_to_instant to become UTC. No state is kept between calls; the zone and
 * the current time come in with CheckClock.
 */
#include "plugins/parlen/args.hpp"

#include "base/rfc3339.hpp"
#include "base/text.hpp"
#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <array>
#include <limits>
#include <utility>

namespace tallowin::plugins::parlen {
namespace {

using namespace std::chrono;

constexpr std::size_t kMaxCursorBytes = 512;
// Counted in UTF-16 code units, unlike the limits on names and bodies, which count characters: 64
// units hold 32 code points above U+FFFF.
constexpr std::size_t kMaxEmojiUnits = 64;
constexpr std::size_t kArgEmojiChars = 40;
constexpr std::size_t kArgTimeChars = 60;
constexpr std::int64_t kMaxSpanSeconds = 315'360'000; // 3,650 days

bool name_edge(char32_t cp) { return cp == '#' || cp == '/' || cp == '@' || base::is_white_space(cp); }

bool cursor_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-_=+/.:").find(c) != std::string_view::npos;
}

std::size_t utf16_units(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto ch = base::decode_utf8(text, at);
        // A code point above U+FFFF takes a surrogate pair in UTF-16, so U+1F44D counts as 2,
        // while U+2764 followed by U+FE0F counts as 1 + 1.
        units += ch.cp > 0xFFFF ? 2 : 1;
        at += ch.length;
    }
    return units;
}

// Stops at the first match. Empty text gives false, which is how check_name comes to refuse an
// empty value.
template <class Test> bool any_char(std::string_view text, Test test) {
    for (std::size_t at = 0; at < text.size();) {
        const auto ch = base::decode_utf8(text, at);
        if (test(ch.cp)) return true;
        at += ch.length;
    }
    return false;
}

// Exactly `count` digits at `at`.
bool read_digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size() || text[at] < '0' || text[at] > '9') return false;
    const auto value = base::parse_decimal(text.substr(at, count));
    if (!value) return false;
    out = static_cast<int>(*value);
    return true;
}

// A clock reading without a zone. The fraction stays apart because local_to_instant works in whole
// seconds; placed adds it back after the zone lookup.
struct Wall {
    local_seconds at;
    nanoseconds fraction{0};
};

std::optional<local_days> read_date(std::string_view text) {
    int y = 0, m = 0, d = 0;
    if (text.size() != 10 || !read_digits(text, 0, 4, y) || text[4] != '-' || !read_digits(text, 5, 2, m) ||
        text[7] != '-' || !read_digits(text, 8, 2, d))
        return std::nullopt;
    const year_month_day day{year(y), month(static_cast<unsigned>(m)), std::chrono::day(static_cast<unsigned>(d))};
    // The digits alone would let 2026-02-30 through; ok() refuses days the calendar does not have.
    if (!day.ok()) return std::nullopt;
    // Carries the day count over unchanged into local time; no zone is applied yet.
    return local_days(sys_days(day).time_since_epoch());
}

// "%Y-%m-%d" then "T" or a blank, "%H:%M", and optionally ":%S" with a fraction.
std::optional<Wall> read_local_date_time(std::string_view text) {
    // 16 is the length of "2026-10-06 09:00", so indexes up to 15 exist from here on. The exits at
    // lengths 16 and 19 below do the same for the reads of text[16] and text[19].
    if (text.size() < 16 || (text[10] != 'T' && text[10] != ' ')) return std::nullopt;
    const auto day = read_date(text.substr(0, 10));
    int h = 0, mi = 0, s = 0;
    if (!day || !read_digits(text, 11, 2, h) || text[13] != ':' || !read_digits(text, 14, 2, mi) || h > 23 || mi > 59)
        return std::nullopt;
    Wall wall{*day + hours(h) + minutes(mi)};
    if (text.size() == 16) return wall;
    if (text[16] != ':' || !read_digits(text, 17, 2, s) || s > 59) return std::nullopt;
    wall.at += seconds(s);
    if (text.size() == 19) return wall;
    // Refuses a bare trailing dot (length 20) and more than nine fraction digits (length above
    // 29), so nanos stays below one second.
    if (text[19] != '.' || text.size() == 20 || text.size() > 29) return std::nullopt;
    std::int64_t nanos = 0;
    std::size_t n = 0;
    for (std::size_t at = 20; at < text.size(); ++at, ++n) {
        if (text[at] < '0' || text[at] > '9') return std::nullopt;
        nanos = nanos * 10 + (text[at] - '0');
    }
    // Scales a short fraction up to nanoseconds: ".25" leaves the loop above with nanos 25 and n
    // 2, and seven more factors of ten make 250,000,000.
    for (; n < 9; ++n)
        nanos *= 10;
    wall.fraction = nanoseconds(nanos);
    return wall;
}

// Matches the whole unit in lower case. "m" is a minute; there is no unit for months or years,
// whose length varies, so "3 months" is no span.
std::optional<std::int64_t> unit_seconds(std::string_view unit) {
    static constexpr std::array<std::pair<std::string_view, std::int64_t>, 16> kUnits{{
        {"s", 1},
        {"sec", 1},
        {"secs", 1},
        {"m", 60},
        {"min", 60},
        {"mins", 60},
        {"h", 3'600},
        {"hr", 3'600},
        {"hrs", 3'600},
        {"d", 86'400},
        {"day", 86'400},
        {"days", 86'400},
        {"w", 604'800},
        {"wk", 604'800},
        {"week", 604'800},
        {"weeks", 604'800},
    }};
    for (const auto& [text, secs] : kUnits)
        if (text == unit) return secs;
    return std::nullopt;
}

// Seconds back from now, or none when the text is no span or too long a one.
std::optional<std::int64_t> read_span(std::string_view text) {
    // "7 days ago" becomes "7 days", then the count 7 and the unit "days", which makes 604,800
    // seconds. "ago" without a number is left with no digits and is refused below.
    if (text.ends_with("ago")) text = base::trim_end(text.substr(0, text.size() - 3));
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits == 0) return std::nullopt;
    const auto unit = unit_seconds(base::trim(text.substr(digits)));
    if (!unit) return std::nullopt;
    const auto count = base::parse_decimal(text.substr(0, digits));
    constexpr auto kMostSeconds = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Tested by division before the product is formed, so a huge count is refused and the signed
    // multiplication below cannot overflow.
    if (!count || *count > kMostSeconds / static_cast<std::uint64_t>(*unit)) return std::nullopt;
    const auto span = static_cast<std::int64_t>(*count) * *unit;
    // The limit itself still passes: 3650d gives exactly 315,360,000 seconds, and so does 521w
    // with 315,100,800, but 522w gives 315,705,600 and is refused.
    if (span > kMaxSpanSeconds) return std::nullopt;
    return span;
}

using Instant = sys_time<nanoseconds>;

// The instant of the wall time, when the nanosecond clock holds it.
std::optional<Instant> placed(const date::time_zone& zone, const Wall& wall) {
    // The bounds are compared in whole seconds, before the cast to nanoseconds that could
    // overflow. The second kept free at each end leaves room for the fraction, so a date in the
    // year 9999 gives no instant instead of a wrapped one.
    constexpr auto kFirst = ceil<seconds>(Instant::min()) + seconds(1);
    constexpr auto kLast = floor<seconds>(Instant::max()) - seconds(1);
    const auto at = local_to_instant(zone, wall.at);
    if (!at || *at < kFirst || *at > kLast) return std::nullopt;
    return time_point_cast<nanoseconds>(*at) + wall.fraction;
}

std::optional<Instant> read_time(std::string_view text, const CheckClock& clock) {
    // The form with its own offset goes first, as it needs no zone. A text that matches a local
    // form is settled there: if its time cannot be placed, the later forms are not tried. A bare
    // date means midnight in the operator's zone.
    if (auto exact = base::parse_rfc3339(text)) return *exact;
    if (const auto wall = read_local_date_time(text)) return placed(clock.zone, *wall);
    if (const auto day = read_date(text)) return placed(clock.zone, Wall{local_seconds(*day)});
    if (const auto span = read_span(text)) return clock.now - seconds(*span);
    return std::nullopt;
}

} // namespace

base::Result<std::string> check_name(std::string_view key, std::string value) {
    // Length and control characters are checked before the last refusal quotes the value, so that
    // message holds at most 200 characters of it, all on one line.
    if (const auto n = util::char_count(value); n > kMaxNameChars)
        return base::fail(fmt::format("`{}` is {} characters — a name or id is at most {}", key, n, kMaxNameChars));
    if (any_char(value, [](char32_t cp) { return base::is_control(cp); }))
        return base::fail(fmt::format("`{}` must be one line of text", key));
    // At least one character must be something other than a mark or a blank: "#general" passes and
    // keeps its "#", while "# /" is refused.
    if (!any_char(value, [](char32_t cp) { return !name_edge(cp); }))
        return base::fail(fmt::format("`{}` names nothing, got `{}`", key, value));
    return value;
}

base::Result<std::string> name_arg(const base::json::Value& args, std::string_view key) {
    return check_name(key, TALLOWIN_TRY(util::args::req_str(args, key)));
}

base::Result<std::optional<std::string>> opt_name_arg(const base::json::Value& args, std::string_view key) {
    auto value = TALLOWIN_TRY(util::args::opt_str(args, key));
    if (!value) return std::nullopt;
    return TALLOWIN_TRY(check_name(key, std::move(*value)));
}

base::Result<std::uint64_t> limit_arg(const base::json::Value& args, std::uint64_t fallback, std::uint64_t maximum) {
    const auto limit = TALLOWIN_TRY(util::args::opt_u64(args, "limit", fallback, maximum));
    return limit == 0 ? 1 : limit;
}

base::Result<std::optional<std::string>> cursor_arg(const base::json::Value& args) {
    auto cursor = TALLOWIN_TRY(util::args::opt_str(args, "cursor"));
    if (!cursor) return std::nullopt;
    // The size is counted in bytes, which equals characters here, since cursor_char admits ASCII
    // only. The refusal does not quote the cursor.
    bool plain = cursor->size() <= kMaxCursorBytes;
    for (const char c : *cursor)
        plain = plain && cursor_char(c);
    if (!plain) return base::fail("`cursor` must be the cursor a previous parlen.search answered with, as given");
    return cursor;
}

base::Result<std::string> check_emoji(const base::json::Value& args) {
    auto emoji = TALLOWIN_TRY(util::args::req_str(args, "emoji"));
    if (utf16_units(emoji) > kMaxEmojiUnits) return base::fail("`emoji` is too long — one emoji, or a :shortcode:");
    const bool odd = any_char(
        emoji, [](char32_t cp) { return base::is_white_space(cp) || base::is_control(cp) || cp == '/' || cp == '\\'; });
    // The dot test also catches empty text, for which any_char finds nothing odd. What passes
    // holds no slash or backslash and is neither "." nor "..", so it cannot act as a path step.
    if (odd || emoji.find_first_not_of('.') == std::string::npos)
        return base::fail(
            fmt::format("`emoji` must be one emoji or a :shortcode:, got `{}`", util::one_line(emoji, kArgEmojiChars)));
    return emoji;
}

base::Result<Body> body_arg(const base::json::Value& args) {
    const auto raw = TALLOWIN_TRY(util::args::req_raw_str(args, "body"));
    // Counts the text as it came, so an overlong body is refused and not silently cut.
    if (const auto n = util::char_count(raw); n > kMaxBodyChars)
        return base::fail(fmt::format("`body` is {} characters — a message is at most {}", n, kMaxBodyChars));
    std::string lines;
    lines.reserve(raw.size());
    // Makes every line end a "\n": in "a\r\nb\rc" the first "\r" is dropped because the "\n" after
    // it is copied on the next turn, and the lone one is replaced, giving "a\nb\nc".
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\r') {
            lines += raw[i];
        } else if (i + 1 >= raw.size() || raw[i + 1] != '\n') {
            lines += '\n';
        }
    }
    Body body;
    // The limit is applied again because it must hold for the sanitized text, not just for the raw
    // one. Trimming comes last, so the emptiness test below also catches a body of blanks.
    body.text = std::string(base::trim(util::clip(util::sanitize_untrusted(lines), kMaxBodyChars)));
    if (body.text.empty()) return base::fail("`body` is empty once control and invisible characters are removed");
    // Compared with the trimmed `lines`, not with `raw`, so changed line ends and outer blanks do
    // not count as cleaning.
    body.cleaned = body.text != base::trim(lines);
    return body;
}

base::Result<std::optional<std::string>> time_arg(const base::json::Value& args, std::string_view key,
                                                  const CheckClock& clock) {
    const auto text = TALLOWIN_TRY(util::args::opt_str(args, key));
    if (!text) return std::nullopt;
    const auto at = read_time(*text, clock);
    if (!at)
        return base::fail(fmt::format("`{}` must be an ISO-8601 instant (2026-10-06T09:00:00Z), a local date or time "
                                      "(2026-10-06, 2026-10-06 09:00) or a span back from now (30m, 24h, 7d), got `{}`",
                                      key, util::one_line(*text, kArgTimeChars)));
    return base::utc_timestamp(*at);
}

// Walks forward out of a clock gap in fixed steps. Where clocks jump from 02:00 (UTC+1) to 03:00
// (UTC+2), 02:30 does not exist, but 30 minutes later 03:00 does, which is 01:00 UTC. A gap that
// swallows all five tries, such as a skipped day, gives none.
std::optional<sys_seconds> local_to_instant(const date::time_zone& zone, local_seconds wall) {
    for (const auto later : {minutes(0), minutes(30), minutes(60), minutes(90), minutes(120)}) {
        const auto shown = date::local_seconds((wall + later).time_since_epoch());
        const auto info = zone.get_info(shown);
        if (info.result == date::local_info::nonexistent) continue;
        // For a time that occurs twice, `first` holds the offset in force before the change, hence
        // the earlier instant: 02:30 at a change from UTC+2 back to UTC+1 becomes 00:30 UTC.
        return sys_seconds((wall + later).time_since_epoch() - info.first.offset);
    }
    return std::nullopt;
}

} // namespace tallowin::plugins::parlen
