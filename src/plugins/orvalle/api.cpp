#include "plugins/orvalle/api.hpp"

#include "plugins/util/text.hpp"

#include "base/json.hpp"
#include "base/rfc3339.hpp"

#include <fmt/format.h>

namespace tallowin::plugins::orvalle {

namespace {

std::string url(const OrvalleApi& api, std::string_view path) { return api.base_url + "/api" + std::string(path); }

std::string empty_body(std::string_view what) { return fmt::format("orvalle answered the {} with an empty body", what); }

// Whole seconds with "Z", encoded for a query value.
std::string query_time(Instant at) {
    return util::url_encode(base::utc_timestamp(std::chrono::floor<std::chrono::seconds>(at)));
}

template <class T>
Reply<T> get(const OrvalleApi& api, std::string_view path, util::RecordReader<T> read, std::string_view what) {
    return util::present(util::read_with(util::build_get(url(api, path), api.token, api.read_timeout).send(), read),
                         empty_body(what));
}

template <class T>
Reply<T> post(const OrvalleApi& api, std::string_view path, const base::json::Value& body,
              util::RecordReader<T> read, std::string_view what) {
    auto request = util::build_request(false, url(api, path), api.token, api.write_timeout);
    request.json_body(body);
    return util::written(util::present(util::read_with(request.send(), read), empty_body(what)));
}

} // namespace

Reply<Agenda> http_agenda(const OrvalleApi& api, Instant from, Instant to) {
    return get<Agenda>(api, fmt::format("/agenda?from={}&to={}", query_time(from), query_time(to)), read_agenda,
                       "agenda");
}

Reply<Occurrence> http_event(const OrvalleApi& api, std::string_view id) {
    return get<Occurrence>(api, "/events/" + util::url_encode(id), read_occurrence, "event");
}

Reply<std::vector<Calendar>> http_calendars(const OrvalleApi& api) {
    return util::required(util::read_with(util::build_get(url(api, "/calendars"), api.token, api.read_timeout).send(),
                                          util::RecordReader<std::vector<Calendar>>(read_calendars)));
}

Reply<FreeBusy> http_freebusy(const OrvalleApi& api, Instant from, Instant to,
                              const std::optional<std::string>& identity) {
    std::string path = fmt::format("/freebusy?from={}&to={}", query_time(from), query_time(to));
    if (identity) path += "&identityId=" + util::url_encode(*identity);
    return get<FreeBusy>(api, path, read_freebusy, "busy times");
}

Reply<Occurrence> http_create_event(const OrvalleApi& api, const NewEvent& event) {
    auto body = base::json::parse(event.to_json());
    if (!body) return std::unexpected(SurfaceError::decode("encode the event: " + body.error().message));
    return post<Occurrence>(api, "/events", *body, read_occurrence, "new event");
}

Reply<Attendee> http_rsvp(const OrvalleApi& api, std::string_view id, std::string_view status) {
    auto body = base::json::Value::object();
    body.set("status", base::json::Value(status));
    auto seat = post<Attendee>(api, "/events/" + util::url_encode(id) + "/rsvp", body, read_attendee, "answer");
    // An answer is the seat's answer: a reply without one did not say it was taken.
    if (seat && seat->rsvp.empty()) return std::unexpected(util::unsure_write(util::not_understood("it has no `rsvp`")));
    return seat;
}

} // namespace tallowin::plugins::orvalle
