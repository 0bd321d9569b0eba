/*
 * Describes the calendar verbs to the caller and sets up each call: session first, then the local
 * zone, then the clock, then dispatch. A call without a session or a zone ends there with that
 * error. The zone used for arithmetic comes from the platform, while TZ supplies only a name, so a
 * call can go ahead with no zone name.
 */
#include "plugins/orvalle/plugin.hpp"

#include "plugins/orvalle/verbs.hpp"

#include "base/text.hpp"
#include "hub/client.hpp"
#include "platform/local_zone.hpp"

namespace tallowin::plugins {

// The closing flag is true for the two verbs that change something, event_create and rsvp.
std::vector<VerbSpec> OrvallePlugin::verbs() const {
    return {
        {"orvalle.agenda", "Your calendar in local time, repeats expanded; default today and the next 6 days.",
         "{from?, to?, days?: 1-92}", false},
        {"orvalle.event", "One event in full, with each attendee's answer.", "{event: id from orvalle.agenda}", false},
        {"orvalle.calendars", "Your calendars, your role on each, and where new events go.", "{}", false},
        {"orvalle.freebusy", "When someone is busy (times only): you or an identity id.",
         "{from?, to?, days?, person?: identity id}", false},
        {"orvalle.event_create", "Put an event on a calendar (default: yours); attendees are invited.",
         "{title, start, end? | duration? (default 1h; all day for a date), calendar?, location?, description?, "
         "attendees?: [username or identity id], optional_attendees?, rrule? (FREQ=WEEKLY;BYDAY=TU), timezone? (IANA)}",
         true},
        {"orvalle.rsvp", "Answer an invitation (one answer per repeating series).",
         "{event, status: accepted|declined|tentative|needs_action}", true},
    };
}

// The forms promised here are the ones read_time accepts, so a change to one needs a change to the
// other.
std::optional<std::string> OrvallePlugin::preface() const {
    return "orvalle reads times on the operator's local clock (`2026-10-06 15:00`, `tomorrow 09:30`, `+3d`, `+2h`) or "
           "RFC 3339; a bare date is the whole day. Event lines end with the [id] orvalle.event and orvalle.rsvp take. "
           "To repeat on another zone's clock, write `start` with its offset and pass `timezone`.";
}

// Strips TZ down to a bare name in steps: ":/usr/share/zoneinfo/posix/Europe/Berlin" loses the
// colon, then all up to and including "zoneinfo/", then "posix/", and leaves "Europe/Berlin".
std::optional<std::string> OrvallePlugin::operator_zone(std::optional<std::string_view> tz) {
    if (!tz || !base::valid_utf8(*tz)) return std::nullopt;
    std::string_view text = base::trim(*tz);
    if (text.starts_with(':')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    if (text.starts_with('/')) {
        const auto at = text.rfind("zoneinfo/");
        // A path such as /etc/localtime holds no zone name, so it gives none.
        if (at == std::string_view::npos) return std::nullopt;
        // 9 is the length of "zoneinfo/"; the 6 below is that of "posix/" and of "right/".
        text.remove_prefix(at + 9);
        if (text.starts_with("posix/") || text.starts_with("right/")) text.remove_prefix(6);
    }
    if (!orvalle::zone_name_valid(text)) return std::nullopt;
    return std::string(text);
}

std::expected<std::string, std::string> OrvallePlugin::call(std::string_view verb, const base::json::Value& args,
                                                            std::optional<std::string>) const {
    auto signed_on = signed_in();
    if (!signed_on) return std::unexpected(std::move(signed_on).error());
    const hub::HubSession& s = *signed_on->session;
    const auto zone = platform::local_zone();
    if (!zone) return std::unexpected(zone.error());
    // The time is taken once, so "now", "today" and "+2h" within one call count from the same
    // moment. The cast fixes nanoseconds whatever the tick of system_clock.
    const orvalle::OperatorClock clock{**zone, operator_zone(platform::tz_variable()),
                                       std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                           std::chrono::system_clock::now())};
    // The session is held until the verb returns, so the borrowed token stays valid.
    const orvalle::OrvalleApi api{.base_url = std::move(signed_on->base_url),
                                  .token = s.token,
                                  .read_timeout = timeouts_.read,
                                  .write_timeout = timeouts_.write};
    return orvalle::dispatch(api, verb, args, s.user.id, clock);
}

} // namespace tallowin::plugins
