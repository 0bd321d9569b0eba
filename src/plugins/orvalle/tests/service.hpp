#pragma once
// A stand-in calendar service on loopback: it answers in order what a test
// queued and records every request, so a test sees exactly what was sent.

#include "plugins/orvalle/verbs.hpp"
#include "plugins/orvalle/tests/zones.hpp"
#include "testing/http_server.hpp"

namespace orvalle_test {

using testing_support::Response;

inline constexpr const char* kEventId = "0F8FAD5B-D9CB-469F-A165-70867728950E";
inline constexpr const char* kEventIdLower = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* kCalendarId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

struct Service {
    testing_support::HttpServer server;
    po::OperatorClock clock = la_clock();
    po::OrvalleApi api{server.base_url(), "cal-token", std::chrono::seconds(30), std::chrono::seconds(30)};

    po::Answer run(std::string_view verb, std::string_view args_json, std::string_view my_id = "") {
        return po::dispatch(api, verb, args(args_json), my_id, clock);
    }
    // The calendar list with one personal calendar the operator administers.
    void enqueue_own_calendar() {
        server.enqueue(Response::json(
            200, std::string(R"([{"id":")") + kCalendarId + R"(","name":"Me","kind":"personal","myRole":"admin"}])"));
    }
    // The request the call made last, or an empty one.
    [[nodiscard]] testing_support::RecordedRequest last() const {
        const auto all = server.requests();
        EXPECT_FALSE(all.empty());
        return all.empty() ? testing_support::RecordedRequest{} : all.back();
    }
};

} // namespace orvalle_test
