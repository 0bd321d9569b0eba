#include "plugins/orvalle/args.hpp"

#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include "base/json.hpp"
#include "base/text.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace tallowin::plugins::orvalle {

namespace {

using util::one_line;

constexpr std::int64_t kMostMinutes = 527'040;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::optional<std::uint64_t> unit_minutes(std::string_view unit) {
    static constexpr std::array<std::pair<std::string_view, std::uint64_t>, 19> kUnits{{
        {"", 1},     {"m", 1},       {"min", 1},  {"mins", 1}, {"minute", 1}, {"minutes", 1},
        {"h", 60},   {"hr", 60},     {"hrs", 60}, {"hour", 60}, {"hours", 60}, {"d", 1'440},
        {"day", 1'440}, {"days", 1'440}, {"w", 10'080}, {"wk", 10'080}, {"wks", 10'080}, {"week", 10'080}, {"weeks", 10'080},
    }};
    for (const auto& [name, minutes] : kUnits)
        if (name == unit) return minutes;
    return std::nullopt;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

// A decimal number of digits only, or none past 2^64 - 1.
std::optional<std::uint64_t> digits_value(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (const char c : text)
        if (!is_digit(c)) return std::nullopt;
    return base::parse_decimal(text);
}

bool is_username(std::string_view name) {
    if (name.empty() || name.size() > 100) return false;
    for (const char c : name)
        if (!is_letter(c) && !is_digit(c) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

} // namespace

base::Result<std::int64_t> parse_duration(std::string_view written) {
    const auto refuse = [&] {
        return base::fail(fmt::format("`duration` must be a length like 30m, 1h, 1h30m or 2d, got `{}`",
                                      one_line(written, 40)));
    };
    const std::string_view trimmed = base::trim(written);
    if (trimmed.empty()) return refuse();
    std::string text;
    for (std::size_t at = 0; at < trimmed.size();) {
        const auto ch = base::decode_utf8(trimmed, at);
        if (!base::is_white_space(ch.cp)) text += platform::text::ascii_lower(trimmed.substr(at, ch.length));
        at += ch.length;
    }
    if (text.empty() || text.size() > 40) return refuse();
    if (text.starts_with('p')) {
        text.erase(0, 1);
        std::erase(text, 't');
    }
    if (text.empty()) return refuse();
    std::uint64_t total = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t digits_from = at;
        while (at < text.size() && is_digit(text[at]))
            ++at;
        const auto count = digits_value(std::string_view(text).substr(digits_from, at - digits_from));
        if (!count) return refuse();
        const std::size_t unit_from = at;
        while (at < text.size() && is_letter(text[at]))
            ++at;
        const auto minutes = unit_minutes(std::string_view(text).substr(unit_from, at - unit_from));
        if (!minutes) return refuse();
        total = saturating_add(total, saturating_mul(*count, *minutes));
    }
    if (total == 0) return base::fail("`duration` must be longer than zero");
    if (total > static_cast<std::uint64_t>(kMostMinutes)) return base::fail("`duration` is longer than 366 days");
    return static_cast<std::int64_t>(total);
}

std::optional<std::chrono::seconds> parse_time_of_day(std::string_view written) {
    using namespace std::chrono;
    std::string_view text = base::trim(written);
    if (text == "midnight") return seconds(0);
    if (text == "noon") return hours(12);
    enum class Half { None, Morning, Afternoon } half = Half::None;
    for (const auto& [suffix, which] : {std::pair{"am", Half::Morning}, std::pair{"a.m.", Half::Morning},
                                        std::pair{"pm", Half::Afternoon}, std::pair{"p.m.", Half::Afternoon}}) {
        if (half == Half::None && text.ends_with(suffix)) {
            half = which;
            text = base::trim(text.substr(0, text.size() - std::string_view(suffix).size()));
        }
    }
    if (text.empty()) return std::nullopt;
    for (const char c : text)
        if (!is_digit(c) && c != ':' && c != '.') return std::nullopt;
    const auto pieces = base::split(text, ':');
    if (pieces.size() > 3) return std::nullopt;
    const auto hour = digits_value(pieces[0]);
    if (!hour) return std::nullopt;
    std::uint64_t minute = 0, second = 0;
    if (pieces.size() >= 2) {
        if (pieces[1].size() != 2) return std::nullopt;
        const auto m = digits_value(pieces[1]);
        if (!m) return std::nullopt;
        minute = *m;
    }
    if (pieces.size() == 3) {
        const auto s = digits_value(pieces[2].substr(0, pieces[2].find('.')));
        if (!s) return std::nullopt;
        second = *s;
    }
    std::uint64_t h = *hour;
    if (half == Half::None) {
        if (pieces.size() == 1) return std::nullopt;
    } else {
        if (h < 1 || h > 12) return std::nullopt;
        if (half == Half::Morning && h == 12) h = 0;
        if (half == Half::Afternoon && h != 12) h += 12;
    }
    if (h > 23 || minute > 59 || second > 59) return std::nullopt;
    return hours(h) + minutes(minute) + seconds(second);
}

base::Result<AttendeeRefs> attendee_list(const base::json::Value& args, std::string_view key) {
    if (const auto* value = args.is_object() ? args.find(key) : nullptr) {
        if (const auto* items = value->as_array(); items && items->size() > kMostPeople)
            return base::fail(fmt::format("`{}` has {} people — at most {}", key, items->size(), kMostPeople));
    }
    const auto entries = TALLOWIN_TRY(util::args::opt_list(args, key));
    AttendeeRefs refs;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& entry = entries[i];
        if (util::is_uuid(entry)) {
            auto id = platform::text::ascii_lower(entry);
            if (std::find(refs.ids.begin(), refs.ids.end(), id) == refs.ids.end()) refs.ids.push_back(std::move(id));
            continue;
        }
        std::string_view name = entry;
        while (name.starts_with('@'))
            name.remove_prefix(1);
        if (const auto at = name.find('@'); at != std::string_view::npos)
            return base::fail(fmt::format(
                "`{}[{}]` (`{}`) is not a username — orvalle invites Meridel members by username or identity id "
                "only and ignores everything after an '@', so it would invite whoever is named `{}` here; an email "
                "address can't be invited",
                key, i, one_line(entry, 60), one_line(name.substr(0, at), 40)));
        if (!is_username(name))
            return base::fail(
                fmt::format("`{}[{}]` must be a username or an identity id, got `{}`", key, i, one_line(entry, 60)));
        const bool known = std::any_of(refs.usernames.begin(), refs.usernames.end(), [&](const std::string& u) {
            return platform::text::equal_ignoring_ascii_case(u, name);
        });
        if (!known) refs.usernames.emplace_back(name);
    }
    return refs;
}

base::Result<std::optional<std::string>> opt_str_max(const base::json::Value& args, std::string_view key,
                                                     std::size_t max_chars) {
    auto text = TALLOWIN_TRY(util::args::opt_str(args, key));
    if (text && util::char_count(*text) > max_chars)
        return base::fail(fmt::format("`{}` is longer than {} characters", key, max_chars));
    return text;
}

base::Result<EventRef> event_ref(const base::json::Value& args) {
    using namespace std::chrono;
    const auto text = TALLOWIN_TRY(util::args::req_str(args, "event"));
    if (util::is_uuid(text)) return EventRef{platform::text::ascii_lower(text), std::nullopt};
    const auto refuse = [&] {
        return base::fail(fmt::format(
            "`event` must be an event id (a UUID) or an occurrence id (`<uuid>@<millis>`) from orvalle.agenda, got `{}`",
            one_line(text, 80)));
    };
    const auto at = text.find('@');
    if (at == std::string::npos || !util::is_uuid(std::string_view(text).substr(0, at))) return refuse();
    std::string_view millis = std::string_view(text).substr(at + 1);
    const bool negative = millis.starts_with('-');
    if (negative || millis.starts_with('+')) millis.remove_prefix(1);
    const auto count = digits_value(millis);
    if (!count || *count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return refuse();
    // 1970-01-01T00:00:00Z to the last millisecond of 2200.
    constexpr std::uint64_t kLastMillis = 7'289'654'399'999;
    if ((negative && *count != 0) || *count > kLastMillis) return refuse();
    return EventRef{platform::text::ascii_lower(text.substr(0, at)),
                    Instant(milliseconds(static_cast<std::int64_t>(*count)))};
}

} // namespace tallowin::plugins::orvalle
