#include "daemon/tools/schedule_tools.hpp"

#include "base/text.hpp"
#include "daemon/brain/chat_line.hpp"
#include "daemon/text.hpp"
#include "daemon/turn/titles.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

namespace tallowin::daemon::tools {
namespace {

constexpr std::string_view kUnavailable = "schedule store unavailable";

using platform::text::ascii_lower;

std::expected<ScheduleKind, std::string> kind_of(std::string_view tool, std::string_view mode,
                                                 const std::optional<std::string>& body,
                                                 const std::optional<NestedToolCall>& nested) {
    const std::string m = ascii_lower(mode);
    if (m == "reminder" || m == "prompt") {
        if (!body || base::trim(*body).empty()) return std::unexpected(fmt::format("{} {}: body required", tool, m));
        if (m == "reminder") return ScheduleKind{ScheduleKind::Reminder{*body}};
        return ScheduleKind{ScheduleKind::Prompt{*body}};
    }
    if (m == "tool") {
        if (!nested) return std::unexpected(fmt::format("{} tool: tool required", tool));
        const auto tag = nested->get().tag();
        if (tag == "schedule_at" || tag == "schedule_every" || tag == "cancel_schedule")
            return std::unexpected(fmt::format("{} tool: a scheduled tool cannot schedule or cancel entries", tool));
        return ScheduleKind{ScheduleKind::Tool{*nested, title(nested->get())}};
    }
    return std::unexpected(fmt::format("{}: unknown mode `{}` (use reminder|prompt|tool)", tool, m));
}

// A time in the past is accepted however far back (it is due at once); one
// later than the clock can hold is refused rather than moved.
base::Result<UtcTime> due_time(std::string_view text) {
    const auto read = TALLOWIN_TRY(read_rfc3339(text));
    return read.seconds < std::chrono::sys_seconds{} ? parse_rfc3339_clamped(text) : parse_rfc3339(text);
}

// The clock's last whole second but one, as the readers of stored times keep it.
constexpr std::chrono::sys_seconds kLastSecond =
    std::chrono::floor<std::chrono::seconds>(UtcTime::max()) - std::chrono::seconds(1);

// `delay` seconds after `now`; none when that falls after the clock's end.
std::optional<UtcTime> first_fire(UtcTime now, std::uint64_t delay) {
    const auto from = std::chrono::floor<std::chrono::seconds>(now);
    const std::int64_t room = (kLastSecond - from).count();
    if (room < 0 || delay > static_cast<std::uint64_t>(room)) return std::nullopt;
    const auto at = from + std::chrono::seconds(static_cast<std::int64_t>(delay));
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(at) + (now - from);
}

constexpr std::uint64_t kShortestInterval = 5;

// A time in the computer's zone, to the second when the minute would hide
// what was asked (an interval under a minute, a time off the whole minute).
std::string when(UtcTime at, bool to_the_second) {
    const bool whole_minute = std::chrono::floor<std::chrono::minutes>(at) == at;
    return to_the_second || !whole_minute ? local_time_seconds(at) : local_time_long(at);
}

// An example time for a refusal: an hour from now, never the value refused.
std::string example_time(UtcTime now) {
    return utc_timestamp(std::chrono::floor<std::chrono::seconds>(now) + std::chrono::hours(1));
}

// The times a repeat fires at most: its first, then one each interval while
// the clock and `until` allow (saturated; a count it never reaches is as good).
std::uint64_t fires_possible(UtcTime first, std::uint64_t interval, std::optional<UtcTime> until) {
    const UtcTime end = until ? std::min(*until, UtcTime(kLastSecond)) : UtcTime(kLastSecond);
    if (end < first) return 1;
    const auto span = std::chrono::floor<std::chrono::seconds>(end - first).count();
    return 1 + static_cast<std::uint64_t>(span) / interval;
}

// "every 10 minutes until you cancel it", "every 30 seconds, 3 times at most, until ...".
std::string repeat_sentence(std::uint64_t interval, std::optional<std::uint32_t> max_runs,
                            std::optional<UtcTime> until) {
    const auto every = [&]() -> std::string {
        for (const auto& [seconds, unit] :
             {std::pair<std::uint64_t, std::string_view>{86'400, "day"}, {3'600, "hour"}, {60, "minute"}})
            if (interval % seconds == 0) {
                const std::uint64_t n = interval / seconds;
                return n == 1 ? fmt::format("every {}", unit) : fmt::format("every {} {}s", n, unit);
            }
        return fmt::format("every {} seconds", interval);
    }();
    const bool seconds = interval < 60;
    const std::string runs = max_runs ? fmt::format("{} times", *max_runs) : std::string();
    if (max_runs && until) return fmt::format("{}, {} at most, until {}", every, runs, when(*until, seconds));
    if (max_runs) return fmt::format("{}, {} in all", every, runs);
    if (until) return fmt::format("{} until {}", every, when(*until, seconds));
    return fmt::format("{} until you cancel it", every);
}

} // namespace

ToolOutcome schedule_at(Schedule* schedule, const ScheduleAt& call, bool by_operator) {
    if (!schedule) return {std::string(kUnavailable), false};
    auto at = due_time(call.at);
    if (!at)
        return {fmt::format("schedule_at: bad `at` (need RFC-3339 like {}): {}", example_time(schedule->now()),
                            at.error().message),
                false};
    auto kind = kind_of("schedule_at", call.mode, call.body, call.tool);
    if (!kind) return {kind.error(), false};
    auto entry = schedule->add(*at, call.note, *kind, std::nullopt, by_operator);
    if (!entry) return {"schedule_at write failed: " + entry.error().message, false};
    // A time gone by is said as written, and that it fires now: moved to 1970 it named a day nobody asked for.
    if (entry->at <= schedule->now())
        return {fmt::format("scheduled {} for {}, a time that has passed, so it fires now (id={})",
                            kind_line(entry->kind), base::first_chars(base::trim(call.at), 60), entry->id),
                true};
    return {fmt::format("scheduled {} for {} (id={})", kind_line(entry->kind), when(entry->at, false), entry->id),
            true};
}

ToolOutcome schedule_every(Schedule* schedule, const ScheduleEvery& call, bool by_operator) {
    if (!schedule) return {std::string(kUnavailable), false};
    // Raised quietly, a 0 became a reminder every five seconds for ever.
    if (call.interval_secs < kShortestInterval)
        return {fmt::format("schedule_every: `interval_secs` {} is below the shortest interval of {} seconds, so "
                            "nothing was scheduled",
                            call.interval_secs, kShortestInterval),
                false};
    const std::uint64_t interval = call.interval_secs;
    // Accepted, a cap of 0 still fired once.
    if (call.max_runs && *call.max_runs == 0)
        return {"schedule_every: `max_runs` 0 would never let it run; it takes how many times it fires at most, 1 "
                "or more, so nothing was scheduled",
                false};
    std::optional<UtcTime> until;
    // An end after the clock's last day is no end, and the sentence says so.
    std::string endless_note;
    if (call.until) {
        auto parsed = parse_rfc3339_clamped(*call.until);
        if (!parsed)
            return {fmt::format("schedule_every: `until` \"{}\" is not a time; it takes one in RFC 3339, like "
                                "{} ({})",
                                base::first_chars(*call.until, 60), example_time(schedule->now()),
                                parsed.error().message),
                    false};
        if (parse_rfc3339(*call.until)) until = *parsed;
        else if (*parsed > schedule->now())
            endless_note = fmt::format(" (`until` {} is later than the last time this program can keep, so it sets "
                                       "no end)",
                                       base::first_chars(base::trim(*call.until), 60));
        else until = *parsed;
    }
    auto kind = kind_of("schedule_every", call.mode, call.body, call.tool);
    if (!kind) return {kind.error(), false};
    const std::uint64_t first_after = call.first_after_secs ? std::max<std::uint64_t>(*call.first_after_secs, 1) : interval;
    const auto first = first_fire(schedule->now(), first_after);
    if (!first)
        return {fmt::format("schedule_every: `{}` {} puts the first fire after {}, the last time this program can keep",
                            call.first_after_secs ? "first_after_secs" : "interval_secs", first_after,
                            utc_timestamp(UtcTime(kLastSecond))),
                false};
    // Accepted, an end already past still fired once.
    if (until && *until < *first)
        return {fmt::format("schedule_every: `until` \"{}\" is {} the first fire at {}, so it would never run; it "
                            "takes a time after that, so nothing was scheduled",
                            base::first_chars(*call.until, 60), *until < schedule->now() ? "in the past, before" : "before",
                            when(*first, true)),
                false};
    Recurrence recurrence{interval, until, std::nullopt};
    if (call.max_runs) recurrence.runs_remaining = *call.max_runs - 1;
    auto entry = schedule->add(*first, call.note, *kind, recurrence, by_operator);
    if (!entry) return {"schedule_every write failed: " + entry.error().message, false};
    const bool seconds = interval < 60;
    if (call.max_runs == 1)
        return {fmt::format("scheduled {}: it fires once, {} (id={})", kind_line(entry->kind),
                            when(entry->at, seconds), entry->id),
                true};
    // Never a promise of repeats the clock or the end cannot hold.
    const std::uint64_t possible = fires_possible(entry->at, interval, until);
    const std::string_view end_words = until ? "its `until`" : "the last time this program can keep";
    if (possible == 1)
        return {fmt::format("scheduled {}: it fires once, {}; a second fire {} seconds later would fall after {}, "
                            "so it does not repeat (id={})",
                            kind_line(entry->kind), when(entry->at, seconds), interval, end_words, entry->id),
                true};
    // A count the clock or the end can never reach is no count to promise.
    std::optional<std::uint32_t> runs = call.max_runs;
    std::string uncounted_note;
    if (runs && *runs > possible) {
        uncounted_note =
            fmt::format(" (`max_runs` {} is more fires than fit before {}, so it sets no count)", *runs, end_words);
        runs.reset();
    }
    return {fmt::format("scheduled {}: it first fires {}, then {}{}{} (id={})", kind_line(entry->kind),
                        when(entry->at, seconds), repeat_sentence(interval, runs, until), endless_note, uncounted_note,
                        entry->id),
            true};
}

ToolOutcome cancel_schedule(Schedule* schedule, const CancelSchedule& call) {
    if (!schedule) return {std::string(kUnavailable), false};
    auto id = canonical_uuid(call.id);
    if (!id) return {"cancel_schedule: bad id: " + id.error().message, false};
    auto removed = schedule->cancel(*id);
    if (!removed) return {"cancel_schedule write failed: " + removed.error().message, false};
    if (!*removed) {
        const auto live = schedule->sorted_entries();
        std::string out = fmt::format("cancel_schedule: no live entry has the id {}, so nothing was cancelled; ", *id);
        if (live.empty()) return {out + "nothing is scheduled now", false};
        out += fmt::format("live now ({}):", live.size());
        for (const auto& e : live) out += fmt::format("\n- {} (id={})", kind_line(e.kind), e.id);
        return {std::move(out), false};
    }
    return {"canceled " + *id, true};
}

ToolOutcome list_schedule(Schedule* schedule) {
    if (!schedule) return {std::string(kUnavailable), false};
    const auto entries = schedule->sorted_entries();
    if (entries.empty()) return {"schedule: (empty)", true};
    return {fmt::format("schedule ({} live):\n{}", entries.size(), Schedule::render_list(entries)), true};
}

} // namespace tallowin::daemon::tools
