/*
 * Maps the service's JSON replies to structs, and the body of a new event to JSON, through one
 * Record table per struct that pairs keys with members and flags. Reading goes from a read_
 * function through json::from_text into these tables, and time values pass through time_field, so
 * later code sees times as text whatever form they came in. Writing goes the other way: from_plan
 * turns a checked plan into a NewEvent, and to_json writes it by its table. The file keeps no
 * mutable state.
 */
#include "plugins/orvalle/records.hpp"

#include "base/json.hpp"
#include "base/rfc3339.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace json = base::json;
using json::field;
using json::field_with;
namespace po = tallowin::plugins::orvalle;

namespace {

// Both flags are needed where a key may be missing or sent as null: one covers each case, and
// either way the member keeps its empty value.
constexpr unsigned kEmptyDefault = json::Default | json::NullIsDefault;
// For lists in the request body: an empty list leaves its key out instead of sending [].
constexpr unsigned kLeftOut = json::OmitAbsent | json::OmitEmpty;

// Lets a time member accept text or a number through time_field.
struct TimeText {
    static constexpr std::string_view expected = "a time";
    // Returns true for every kind of value: a time that can't be read becomes "" and does not
    // refuse the record around it. A null that gets here also ends as "".
    static bool read(const json::Value& v, std::string& out, json::Reader&) {
        out = po::time_field(v);
        return true;
    }
    static void write(json::Writer& w, const std::string& s) { w.string(s); }
};

// `respondedAt`: a time, where one that reads as "" is no answer time.
struct OptionalTimeText {
    static constexpr std::string_view expected = "a time";
    // Tells "not answered" from an answer: null, true or an empty string comes back from
    // time_field as "" and is stored as no value, while "2026-10-06T22:00:00Z" is kept as sent.
    static bool read(const json::Value& v, std::optional<std::string>& out, json::Reader&) {
        auto text = po::time_field(v);
        out = text.empty() ? std::nullopt : std::optional(std::move(text));
        return true;
    }
    static void write(json::Writer& w, const std::optional<std::string>& s) {
        if (s) w.string(*s);
        else w.null();
    }
};

} // namespace

template <>
struct base::json::Record<po::Attendee> {
    using A = po::Attendee;
    static constexpr std::string_view name = "Attendee";
    static constexpr auto fields = std::tuple{
        field("identityId", &A::identity_id, kEmptyDefault),
        field("role", &A::role, kEmptyDefault),
        field("rsvp", &A::rsvp, kEmptyDefault),
        field_with<OptionalTimeText>("respondedAt", &A::responded_at),
    };
};

// `id` carries no default flag, unlike the other plain text members. The std::optional members
// need none here, as they have a state of their own for no value.
template <>
struct base::json::Record<po::Occurrence> {
    using O = po::Occurrence;
    static constexpr std::string_view name = "Occurrence";
    static constexpr auto fields = std::tuple{
        field("occurrenceId", &O::occurrence_id, kEmptyDefault),
        field("id", &O::id),
        field("calendarId", &O::calendar_id, kEmptyDefault),
        field("calendarName", &O::calendar_name, kEmptyDefault),
        field("title", &O::title, kEmptyDefault),
        field_with<TimeText>("startsAt", &O::starts_at, json::Default),
        field_with<TimeText>("endsAt", &O::ends_at, json::Default),
        field("recurring", &O::recurring, kEmptyDefault),
        field("originSurface", &O::origin_surface),
        field("originRef", &O::origin_ref),
        field("myRsvp", &O::my_rsvp),
        field("status", &O::status, kEmptyDefault),
        field("location", &O::location),
        field("description", &O::description),
        field("rrule", &O::rrule),
        field("timezone", &O::timezone, kEmptyDefault),
        field("attendees", &O::attendees, kEmptyDefault),
    };
};

// The flags differ by member: `items` names only the null case, giving an empty list, and
// `truncated` only the missing one.
template <>
struct base::json::Record<po::Agenda> {
    using A = po::Agenda;
    static constexpr std::string_view name = "Agenda";
    static constexpr auto fields = std::tuple{
        field_with<TimeText>("from", &A::from, json::Default),
        field_with<TimeText>("to", &A::to, json::Default),
        field("items", &A::items, json::NullIsDefault),
        field("truncated", &A::truncated, json::Default),
    };
};

template <>
struct base::json::Record<po::BusyInterval> {
    using B = po::BusyInterval;
    static constexpr std::string_view name = "BusyInterval";
    static constexpr auto fields = std::tuple{
        field_with<TimeText>("startsAt", &B::starts_at, json::Default),
        field_with<TimeText>("endsAt", &B::ends_at, json::Default),
        field("transparency", &B::transparency, kEmptyDefault),
    };
};

template <>
struct base::json::Record<po::FreeBusy> {
    using F = po::FreeBusy;
    static constexpr std::string_view name = "FreeBusy";
    static constexpr auto fields = std::tuple{
        field("identityId", &F::identity_id, kEmptyDefault),
        field_with<TimeText>("from", &F::from, json::Default),
        field_with<TimeText>("to", &F::to, json::Default),
        field("intervals", &F::intervals, json::NullIsDefault),
    };
};

template <>
struct base::json::Record<po::Calendar> {
    using C = po::Calendar;
    static constexpr std::string_view name = "Calendar";
    static constexpr auto fields = std::tuple{
        field("id", &C::id),
        field("name", &C::name, kEmptyDefault),
        field("kind", &C::kind, kEmptyDefault),
        field("visibility", &C::visibility, kEmptyDefault),
        field("myRole", &C::my_role, kEmptyDefault),
        field("ownerIdentityId", &C::owner_identity_id, kEmptyDefault),
        field("timezone", &C::timezone, kEmptyDefault),
        field("memberCount", &C::member_count, kEmptyDefault),
        field("mirror", &C::mirror, kEmptyDefault),
    };
};

// Declared in ascending key order: the body is written in table order.
template <>
struct base::json::Record<po::NewEvent> {
    using N = po::NewEvent;
    static constexpr std::string_view name = "NewEvent";
    // The four members without flags, `calendarId`, `endsAt`, `startsAt` and `title`, make up the
    // smallest body. A new member goes in at its sorted place, not at the end, or to_json no
    // longer keeps its promised key order.
    static constexpr auto fields = std::tuple{
        field("attendeeIds", &N::attendee_ids, kLeftOut),
        field("attendeeUsernames", &N::attendee_usernames, kLeftOut),
        field("calendarId", &N::calendar_id),
        field("description", &N::description, json::OmitAbsent),
        field("endsAt", &N::ends_at),
        field("location", &N::location, json::OmitAbsent),
        field("optionalAttendeeIds", &N::optional_attendee_ids, kLeftOut),
        field("optionalAttendeeUsernames", &N::optional_attendee_usernames, kLeftOut),
        field("rrule", &N::rrule, json::OmitAbsent),
        field("startsAt", &N::starts_at),
        field("timezone", &N::timezone, json::OmitAbsent),
        field("title", &N::title),
    };
};

namespace tallowin::plugins::orvalle {

std::string time_field(const json::Value& value) {
    using namespace std::chrono;
    // Text is returned unchanged and unchecked, so a caller can't take a non-empty result for a
    // valid time.
    if (const std::string* s = value.as_string()) return *s;
    if (!value.is_number()) return {};
    const auto d = value.as_f64();
    if (!d || !std::isfinite(*d)) return {};
    // Floor rather than truncation keeps the fraction at zero or above for times before 1970: -1.5
    // splits into -2 and 500,000,000 ns, which is 23:59:58.5 on the last day of 1969.
    const double whole = std::floor(*d);
    // Rounding can reach a full second: a fraction of 0.9999999999 gives 1,000,000,000, which the
    // clamp brings back to 999,999,999 so that it never carries into `whole`.
    auto nanos = static_cast<std::int64_t>(std::llround((*d - whole) * 1e9));
    nanos = std::clamp<std::int64_t>(nanos, 0, 999'999'999);
    // Only dates the nanosecond clock holds are written; the rest are no time.
    constexpr double kFirst = -9'223'372'036.0;
    // A 64-bit count of nanoseconds ends at about 9,223,372,036.85 seconds. Stopping one second
    // earlier leaves room for the largest fraction added below.
    constexpr double kLast = 9'223'372'035.0;
    if (whole < kFirst || whole > kLast) return {};
    // The range check has to come first: both the cast to an integer and the scaling from seconds
    // to nanoseconds would overflow for a number such as 1e300.
    const auto at = sys_time<nanoseconds>(seconds(static_cast<std::int64_t>(whole))) + nanoseconds(nanos);
    return base::utc_timestamp(at);
}

// The calendar id comes separately because a plan holds none. Start and end are both floored to
// whole seconds, so 15:00:00.750 is sent as 15:00:00. The designated initializers must stay in the
// order in which NewEvent declares its members, or this doesn't compile.
NewEvent NewEvent::from_plan(const EventPlan& plan, std::string calendar_id) {
    using std::chrono::floor;
    using std::chrono::seconds;
    return NewEvent{
        .attendee_ids = plan.attendee_ids,
        .attendee_usernames = plan.attendee_usernames,
        .calendar_id = std::move(calendar_id),
        .description = plan.description,
        .ends_at = base::utc_timestamp(floor<seconds>(plan.end)),
        .location = plan.location,
        .optional_attendee_ids = plan.optional_attendee_ids,
        .optional_attendee_usernames = plan.optional_attendee_usernames,
        .rrule = plan.rrule,
        .starts_at = base::utc_timestamp(floor<seconds>(plan.start)),
        .timezone = plan.zone_name,
        .title = plan.title,
    };
}

std::string NewEvent::to_json() const { return json::to_text(*this); }

// This and the readers below have three outcomes: an error for text that doesn't fit the record,
// an empty optional for a JSON null, and a value otherwise. Callers have to test both layers
// before using the record.
base::Result<std::optional<Occurrence>> read_occurrence(std::string_view text) {
    return json::from_text<std::optional<Occurrence>>(text);
}
base::Result<std::optional<Agenda>> read_agenda(std::string_view text) {
    return json::from_text<std::optional<Agenda>>(text);
}
base::Result<std::optional<FreeBusy>> read_freebusy(std::string_view text) {
    return json::from_text<std::optional<FreeBusy>>(text);
}
// A null gives no list, while [] gives a list with nothing in it.
base::Result<std::optional<std::vector<Calendar>>> read_calendars(std::string_view text) {
    return json::from_text<std::optional<std::vector<Calendar>>>(text);
}
base::Result<std::optional<Attendee>> read_attendee(std::string_view text) {
    return json::from_text<std::optional<Attendee>>(text);
}

} // namespace tallowin::plugins::orvalle
