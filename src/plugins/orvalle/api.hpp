#pragma once
// The calendar service's requests under "{base}/api": each sent with the
// session's token and one time limit for the whole exchange (reads 25 s,
// writes 120 s), its JSON reply read into a record.

#include "plugins/orvalle/records.hpp"
#include "rest/rest.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::orvalle {

struct OrvalleApi {
    std::string base_url;   // the surface's, without a trailing "/"
    std::string_view token; // the session's, held for the call
    std::chrono::milliseconds read_timeout{25'000};
    std::chrono::milliseconds write_timeout{120'000};
};

template <class T>
using Reply = std::expected<T, SurfaceError>;

[[nodiscard]] Reply<Agenda> http_agenda(const OrvalleApi& api, Instant from, Instant to);
[[nodiscard]] Reply<Occurrence> http_event(const OrvalleApi& api, std::string_view id);
// An empty or null reply is no calendars.
[[nodiscard]] Reply<std::vector<Calendar>> http_calendars(const OrvalleApi& api);
// `identity`: a lower-case UUID, or none for the operator's own times.
[[nodiscard]] Reply<FreeBusy> http_freebusy(const OrvalleApi& api, Instant from, Instant to,
                                            const std::optional<std::string>& identity);
[[nodiscard]] Reply<Occurrence> http_create_event(const OrvalleApi& api, const NewEvent& event);
// `status`: ACCEPTED, DECLINED, TENTATIVE or NEEDS_ACTION.
[[nodiscard]] Reply<Attendee> http_rsvp(const OrvalleApi& api, std::string_view id, std::string_view status);

} // namespace tallowin::plugins::orvalle
