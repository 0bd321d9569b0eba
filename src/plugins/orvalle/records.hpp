#pragma once
// The calendar's replies as records and the body of a new event. Keys are
// exact; unknown keys are skipped, a known key given twice or holding the
// wrong kind refuses the whole record, and missing or null values take the
// empty default. Times come as text or as seconds since 1970 and are kept as
// text, a number written as RFC 3339 in UTC.

#include "base/error.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::json {
class Value;
} // namespace base::json

namespace tallowin::plugins::orvalle {

struct Attendee {
    std::string identity_id;
    std::string role;
    std::string rsvp;
    std::optional<std::string> responded_at; // an empty time counts as none
    friend bool operator==(const Attendee&, const Attendee&) = default;
};

struct Occurrence {
    std::string occurrence_id;
    std::string id;
    std::string calendar_id;
    std::string calendar_name;
    std::string title;
    std::string starts_at;
    std::string ends_at;
    bool recurring = false;
    std::optional<std::string> origin_surface;
    std::optional<std::string> origin_ref;
    std::optional<std::string> my_rsvp;
    std::string status;
    std::optional<std::string> location;
    std::optional<std::string> description;
    std::optional<std::string> rrule;
    std::string timezone;
    std::vector<Attendee> attendees;
    friend bool operator==(const Occurrence&, const Occurrence&) = default;
};

struct Agenda {
    std::string from;
    std::string to;
    std::vector<Occurrence> items;
    bool truncated = false; // the service stopped expanding a repeating event
    friend bool operator==(const Agenda&, const Agenda&) = default;
};

struct BusyInterval {
    std::string starts_at;
    std::string ends_at;
    std::string transparency;
    friend bool operator==(const BusyInterval&, const BusyInterval&) = default;
};

struct FreeBusy {
    std::string identity_id;
    std::string from;
    std::string to;
    std::vector<BusyInterval> intervals;
    friend bool operator==(const FreeBusy&, const FreeBusy&) = default;
};

struct Calendar {
    std::string id;
    std::string name;
    std::string kind;
    std::string visibility;
    std::string my_role;
    std::string owner_identity_id;
    std::string timezone;
    std::int64_t member_count = 0;
    bool mirror = false;
    friend bool operator==(const Calendar&, const Calendar&) = default;
};

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// The checked input of a new event.
struct EventPlan {
    std::string title;
    Instant start;
    Instant end;
    std::optional<std::string> location;
    std::optional<std::string> description;
    std::optional<std::string> rrule;
    std::optional<std::string> zone_name;
    std::vector<std::string> attendee_ids;
    std::vector<std::string> optional_attendee_ids;
    std::vector<std::string> attendee_usernames;
    std::vector<std::string> optional_attendee_usernames;
};

// The body of the create-event call; absent and empty values are left out.
struct NewEvent {
    std::vector<std::string> attendee_ids;
    std::vector<std::string> attendee_usernames;
    std::string calendar_id;
    std::optional<std::string> description;
    std::string ends_at;
    std::optional<std::string> location;
    std::vector<std::string> optional_attendee_ids;
    std::vector<std::string> optional_attendee_usernames;
    std::optional<std::string> rrule;
    std::string starts_at;
    std::optional<std::string> timezone;
    std::string title;

    [[nodiscard]] static NewEvent from_plan(const EventPlan& plan, std::string calendar_id);
    // The JSON text, keys in ascending byte order.
    [[nodiscard]] std::string to_json() const;
    friend bool operator==(const NewEvent&, const NewEvent&) = default;
};

// A service time of any JSON kind as text: a string as sent, a number of
// seconds as RFC 3339 UTC with the fewest fraction digits that show it, and
// anything else (or a date the calendar cannot hold) as "".
[[nodiscard]] std::string time_field(const base::json::Value& value);

// Whole JSON texts; null gives none, and only white space may follow the value.
[[nodiscard]] base::Result<std::optional<Occurrence>> read_occurrence(std::string_view text);
[[nodiscard]] base::Result<std::optional<Agenda>> read_agenda(std::string_view text);
[[nodiscard]] base::Result<std::optional<FreeBusy>> read_freebusy(std::string_view text);
[[nodiscard]] base::Result<std::optional<std::vector<Calendar>>> read_calendars(std::string_view text);
[[nodiscard]] base::Result<std::optional<Attendee>> read_attendee(std::string_view text);

} // namespace tallowin::plugins::orvalle
