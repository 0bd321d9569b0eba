/*
 * Drives the plugin object from outside: its verb table and preface, the zone it takes from a TZ
 * string, and calls that go through to a recording HTTP server. The calling tests queue a response
 * first, run the verb, then compare both the answer text and the request the server recorded. The
 * last test does the same in a child process, because it has to change the environment.
 */
#include "plugins/orvalle/plugin.hpp"
#include "plugins/tests/signed_in.hpp"

#include "hub/client.hpp"

using tallowin::plugins::OrvallePlugin;
using Calendar = plugins_test::SignedIn<OrvallePlugin>;

TEST(OrvallePlugin, OffersSixVerbsOfWhichTwoChangeThings) {
    Calendar c;
    const auto verbs = c.plugin().verbs();
    ASSERT_EQ(verbs.size(), 6u);
    // Collected in the order verbs() lists them, so the comparison pins the order as well as the
    // names.
    std::vector<std::string> writes;
    for (const auto& v : verbs)
        if (v.writes) writes.push_back(v.name);
    EXPECT_EQ(writes, (std::vector<std::string>{"orvalle.event_create", "orvalle.rsvp"}));
    EXPECT_EQ(c.plugin().preface(),
              "orvalle reads times on the operator's local clock (`2026-10-06 15:00`, `tomorrow 09:30`, `+3d`, `+2h`) "
              "or RFC 3339; a bare date is the whole day. Event lines end with the [id] orvalle.event and orvalle.rsvp "
              "take. To repeat on another zone's clock, write `start` with its offset and pass `timezone`.");
}

TEST(OrvallePlugin, TheOperatorsZoneComesFromTz) {
    // An empty `zone` means the TZ value names no zone the plugin will use. For paths, everything
    // through the last `zoneinfo/` goes, then a leading `posix/` or `right/`:
    // /opt/zoneinfo/x/zoneinfo/Asia/Tokyo leaves Asia/Tokyo.
    struct Case {
        std::optional<std::string> tz;
        std::optional<std::string> zone;
    } cases[] = {
        {"Europe/Berlin", "Europe/Berlin"},
        {" :America/Los_Angeles ", "America/Los_Angeles"},
        {"/usr/share/zoneinfo/posix/Europe/Berlin", "Europe/Berlin"},
        {"/usr/share/zoneinfo/right/Europe/Berlin", "Europe/Berlin"},
        {"/opt/zoneinfo/x/zoneinfo/Asia/Tokyo", "Asia/Tokyo"},
        {"UTC", "UTC"},
        {std::nullopt, std::nullopt},
        {":", std::nullopt},
        {"/usr/share/zoneinfo/posix/", std::nullopt},
        {"utc", std::nullopt},
        {"EST5EDT", std::nullopt},
        {"/etc/localtime", std::nullopt},
        {"", std::nullopt},
        {"Europe/\xff", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OrvallePlugin::operator_zone(c.tz), c.zone) << c.tz.value_or("(unset)");
}

TEST(OrvallePlugin, CallsTheSignedInCalendarOnThisComputersClock) {
    Calendar c;
    c.server.enqueue(plugins_test::Response::json(200, R"({"items":[]})"));
    const auto answer = c.call("orvalle.agenda", R"({"days":1})");
    ASSERT_TRUE(answer) << answer.error();
    const auto request = c.only_request();
    EXPECT_TRUE(request.target.starts_with("/orvalle/api/agenda?from=")) << request.target;
    EXPECT_EQ(request.header("authorization"), "Bearer meridel-token");
    EXPECT_TRUE(answer->ends_with("· 0 events\nNothing on your calendars in this window.")) << *answer;
    // Verb names are case-sensitive, and an unknown one is refused before a request is sent.
    EXPECT_EQ(c.call("orvalle.Agenda").error(), "unknown tool `orvalle.Agenda`");

    const OrvallePlugin off([] { return std::shared_ptr<const tallowin::hub::HubClient>(); });
    EXPECT_EQ(off.call("orvalle.agenda", base::json::Value::object(), std::nullopt).error(), tallowin::hub::kNoClient);
    // Still the one request from the first call: neither the unknown verb nor the plugin without a
    // client reached the server.
    EXPECT_EQ(c.server.requests().size(), 1u);
}

// TZ is read at every call: a child process sets it, and the window is that
// zone's today.
TEST(OrvallePlugin, ReadsTzAtEveryCall) {
    // setenv stays inside the child, so later tests keep their own TZ. The verdict leaves through
    // the exit status: 0 only if both the answer's offset and the percent-encoded start match.
    EXPECT_EXIT(
        {
            ::setenv("TZ", "Asia/Kolkata", 1);
            Calendar c;
            c.server.enqueue(plugins_test::Response::json(200, R"({"items":[]})"));
            const auto answer = c.call("orvalle.agenda", R"({"days":1})");
            const auto target = c.only_request().target;
            // Local midnight in Kolkata is 18:30 UTC the day before.
            std::_Exit(answer && answer->find("(UTC+05:30)") != std::string::npos &&
                              target.find("T18%3A30%3A00Z") != std::string::npos
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
