/*
 * Checks the arguments of a new event into a plan, finds its calendar, sends it and words the
 * answer. The first failure ends the call with a message, and every argument is checked before the
 * first request goes out. The order matters: the end is worked out from the start, and the zone
 * check needs to know how both were read and whether the event repeats. The answer prefers what
 * the service replied and falls back on the plan.
 */
#include "plugins/orvalle/verbs.hpp"

#include "plugins/orvalle/args.hpp"
#include "plugins/orvalle/choose.hpp"
#include "plugins/orvalle/texts.hpp"
#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include "base/json.hpp"
#include "base/text.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

namespace tallowin::plugins::orvalle {

namespace {

using namespace std::chrono;
using util::one_line;

constexpr std::size_t kTitleChars = 300;
// 366 days and the hour a change of clocks may add.
constexpr auto kLongestEvent = seconds(31'626'000);

// Keeps only the message, since an Answer carries its failure as plain text.
std::unexpected<std::string> refused(base::Error error) { return std::unexpected(std::move(error.message)); }

// `duration` as minutes, none when not given: a whole number counts minutes.
base::Result<std::optional<std::int64_t>> duration_arg(const base::json::Value& args) {
    // Arguments that are not an object, a null and a blank string all count as "not given", which
    // leaves the end to the other rules in event_create.
    const auto* value = args.is_object() ? args.find("duration") : nullptr;
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (value->is_number()) {
        // The value must be of the Integer kind and have an unsigned 64-bit reading. It is passed
        // on as its digits, so 90 and "90" meet the same parser and the same limits.
        if (const auto whole = value->as_u64(); whole && value->kind() == base::json::Kind::Integer)
            return TALLOWIN_TRY(parse_duration(std::to_string(*whole)));
        return base::fail(fmt::format("`duration` must be a whole number of minutes or a length like 1h30m, got {}",
                                      base::json::write(*value)));
    }
    if (const std::string* text = value->as_string()) {
        if (base::trim(*text).empty()) return std::nullopt;
        return TALLOWIN_TRY(parse_duration(*text));
    }
    return base::fail("`duration` must be a length like 30m or 1h30m");
}

// Upper-cases a copy, ASCII letters only, so "freq=weekly" passes while the rule itself is sent as
// written. It looks for "FREQ=" anywhere in the text and checks nothing else of the rule.
bool names_a_frequency(std::string_view rule) {
    std::string upper(rule);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper.find("FREQ=") != std::string::npos;
}

} // namespace

Answer event_create(const OrvalleApi& api, const base::json::Value& args, const OperatorClock& clock) {
    const auto& zone = clock.local_zone;
    EventPlan plan;
    const auto title = util::args::req_str(args, "title");
    if (!title) return refused(title.error());
    if (util::char_count(*title) > kTitleChars)
        return std::unexpected(fmt::format("`title` is longer than {} characters", kTitleChars));
    plan.title = *title;

    const auto start_text = util::args::req_str(args, "start");
    if (!start_text) return refused(start_text.error());
    // day_end is false, so a bare date becomes the start of that local day.
    const auto start = read_time(clock, "start", *start_text, false);
    if (!start) return refused(start.error());
    plan.start = start->instant;

    const auto end_text = util::args::opt_str(args, "end");
    if (!end_text) return refused(end_text.error());
    const auto duration = duration_arg(args);
    if (!duration) return refused(duration.error());
    // Stays empty unless the operator wrote an end. A derived end follows the start, so event_zone
    // has nothing more to weigh.
    std::optional<TimeReading::How> end_how;
    bool end_defaulted = false;
    if (*duration && *end_text) return std::unexpected("pass `end` or `duration`, not both");
    // The end comes from the duration, the written end, the end of a whole-day start, or an hour
    // after the start, in that order. Only the last sets end_defaulted, which adds a closing note
    // to the answer.
    if (*duration) {
        plan.end = plan.start + minutes(**duration);
    } else if (*end_text) {
        // A date as the end follows the start's form. From 2026-10-06 to 2026-10-08 runs through
        // the end of the 8th, but from 2026-10-06 15:00 the same end date means the start of the
        // 8th.
        const auto end = read_time(clock, "end", **end_text, start->whole_day);
        if (!end) return refused(end.error());
        plan.end = end->instant;
        end_how = end->how;
    } else if (start->whole_day) {
        // Asks the zone for the end of the day instead of adding 24 hours, since a day on which
        // the clocks change is shorter or longer.
        const auto midnight = day_start(zone, local_day(zone, plan.start), true);
        if (!midnight) return std::unexpected("`start` is out of range");
        plan.end = *midnight;
    } else {
        plan.end = plan.start + hours(1);
        end_defaulted = true;
    }
    // An equal end is refused as well, so the length is positive from here on.
    if (plan.end <= plan.start)
        return std::unexpected(fmt::format("the event would end ({}) before it starts ({})",
                                           local_stamp(zone, plan.end), local_stamp(zone, plan.start)));
    if (plan.end - plan.start > kLongestEvent) return std::unexpected("the event would run longer than 366 days");
    // An end in 2201 is refused for its year, not its length (which may be an hour).
    if (year_month_day(floor<days>(plan.end)).year() > year(2200))
        return std::unexpected("the event would end after 2200 — orvalle takes years 1970 to 2200");

    const auto calendar = opt_str_max(args, "calendar", 200);
    if (!calendar) return refused(calendar.error());
    const auto location = opt_str_max(args, "location", 500);
    if (!location) return refused(location.error());
    const auto description = opt_str_max(args, "description", 10'000);
    if (!description) return refused(description.error());
    const auto rrule = opt_str_max(args, "rrule", 500);
    if (!rrule) return refused(rrule.error());
    plan.location = *location;
    plan.description = *description;
    plan.rrule = *rrule;
    if (plan.rrule && !names_a_frequency(*plan.rrule))
        return std::unexpected(fmt::format(
            "`rrule` must be an RFC 5545 rule with a FREQ, e.g. FREQ=WEEKLY;BYDAY=TU — got `{}`", one_line(*plan.rrule, 80)));

    const auto timezone = util::args::opt_str(args, "timezone");
    if (!timezone) return refused(timezone.error());
    if (*timezone && !zone_name_plausible(**timezone))
        return std::unexpected(fmt::format("`timezone` must be an IANA zone like America/Los_Angeles, got `{}`",
                                           one_line(**timezone, 64)));
    // Can succeed without a zone: with no `timezone`, no zone name for this computer and no
    // repeat, plan.zone_name stays empty.
    const auto event_zone_name = event_zone(*timezone, *start, end_how, plan.rrule.has_value(), clock);
    if (!event_zone_name) return refused(event_zone_name.error());
    plan.zone_name = *event_zone_name;

    const auto required = attendee_list(args, "attendees");
    if (!required) return refused(required.error());
    const auto optional = attendee_list(args, "optional_attendees");
    if (!optional) return refused(optional.error());
    plan.attendee_ids = required->ids;
    plan.attendee_usernames = required->usernames;
    plan.optional_attendee_ids = optional->ids;
    plan.optional_attendee_usernames = optional->usernames;
    // The cap is on both lists together, ids and usernames alike: 3 required and 2 optional people
    // count as 5.
    const std::size_t people = required->ids.size() + required->usernames.size() + optional->ids.size() +
                               optional->usernames.size();
    if (people > kMostPeople)
        return std::unexpected(fmt::format("that is {} people — at most {} per event", people, kMostPeople));

    std::string calendar_id;
    // A UUID goes straight into the request; the calendar list is not fetched and can_add_events
    // is not asked.
    if (*calendar && util::is_uuid(**calendar)) {
        calendar_id = platform::text::ascii_lower(**calendar);
    } else {
        const auto list = http_calendars(api);
        if (!list) return std::unexpected(error_text(list.error(), "the orvalle calendar list"));
        // `chosen` points into `list`, so the list has to stay alive until the id has been copied
        // out below.
        const auto chosen = *calendar ? choose_calendar(*list, **calendar) : default_calendar(*list);
        if (!chosen) return refused(chosen.error());
        // The id from the list is held to the same shape as one the operator passes, and both are
        // sent in lower case.
        if (!util::is_uuid((*chosen)->id))
            return std::unexpected(fmt::format("orvalle listed calendar `{}` with an id that is not a UUID (`{}`)",
                                               one_line((*chosen)->name, 60), one_line((*chosen)->id, 60)));
        calendar_id = platform::text::ascii_lower((*chosen)->id);
    }

    const auto created = http_create_event(api, NewEvent::from_plan(plan, std::move(calendar_id)));
    if (!created) return std::unexpected(error_text(created.error(), std::nullopt));
    return created_text(*created, plan, end_defaulted, zone);
}

// Takes each detail from the reply where it has one and from the plan otherwise, so a sparse reply
// still gives a full answer. The times are shown in the operator's zone, whichever zone the event
// repeats on.
std::string created_text(const Occurrence& reply, const EventPlan& plan, bool end_defaulted,
                         const date::time_zone& zone) {
    const Instant start = service_time(reply.starts_at).value_or(plan.start);
    const Instant end = service_time(reply.ends_at).value_or(plan.end);
    const auto calendar = one_line(reply.calendar_name, 60);
    std::string out = fmt::format("created {} on {} — {} (local time, {})",
                                  util::display_title(reply.title.empty() ? plan.title : reply.title),
                                  calendar.empty() ? std::string("your calendar") : calendar,
                                  day_and_range(zone, start, end), offset_text(zone, start));
    out += "\nid " + one_line(reply.id, 40);
    // Either side is enough to call it repeating. A weekly rule on Tokyo time reads " · repeats
    // (FREQ=WEEKLY;BYDAY=TU) on Asia/Tokyo time"; with no rule text the brackets are left out.
    if (plan.rrule || reply.recurring) {
        const std::string rule = one_line(reply.rrule ? *reply.rrule : plan.rrule.value_or(""), 120);
        out += rule.empty() ? " · repeats" : " · repeats (" + rule + ")";
        if (auto zone_name = one_line(reply.timezone, 64); !zone_name.empty()) out += " on " + zone_name + " time";
        else if (plan.zone_name) out += " on " + one_line(*plan.zone_name, 64) + " time";
    }
    std::size_t invited = 0;
    // The organizer is not an invitee: a reply with the organizer and two others counts 2. The
    // plan's lists are counted only when the reply has no attendees, so a reply with the organizer
    // alone gives 0 and no line.
    if (!reply.attendees.empty()) {
        invited = static_cast<std::size_t>(std::count_if(reply.attendees.begin(), reply.attendees.end(), [](const Attendee& a) {
            return !platform::text::equal_ignoring_ascii_case(a.role, "organizer");
        }));
    } else {
        invited = plan.attendee_ids.size() + plan.attendee_usernames.size() + plan.optional_attendee_ids.size() +
                  plan.optional_attendee_usernames.size();
    }
    if (invited > 0) out += fmt::format("\ninvited {} — each was sent an invitation to answer", invited);
    if (end_defaulted) out += "\n(no end or duration was given, so it runs an hour)";
    return out;
}

} // namespace tallowin::plugins::orvalle
