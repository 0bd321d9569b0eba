/*
 * Checks how the service's JSON becomes records and how a planned event is written back as JSON.
 * The readers answer in two layers: the outer result fails on malformed JSON or a field of the
 * wrong type, and the inner optional is empty when the body is `null`, which is why the tests
 * dereference twice. Times stay text in the records, with numeric ones first rewritten as RFC
 * 3339.
 */
#include "plugins/orvalle/records.hpp"
#include "plugins/orvalle/tests/zones.hpp"

#include "base/json.hpp"

using namespace orvalle_test;
namespace po = tallowin::plugins::orvalle;

TEST(OrvalleRecords, TimeFieldsTurnSecondsIntoRfc3339) {
    struct Case {
        // Strings pass through untouched, blanks included, while values that are no usable time
        // become empty text. Negative fractions round down: -1.5 is second -2 plus 500 ms, so
        // 23:59:58.500 on the day before the epoch.
        const char* json;
        const char* text;
    } cases[] = {
        {"1791324000", "2026-10-06T22:00:00Z"},   {"1791324000.5", "2026-10-06T22:00:00.500Z"},
        {"-1.5", "1969-12-31T23:59:58.500Z"},     {"1700000000", "2023-11-14T22:13:20Z"},
        {"1.000001", "1970-01-01T00:00:01.000001Z"}, {"1e300", ""},
        {"true", ""},                             {"null", ""},
        {"[1]", ""},                              {R"(" 2026-10-06T09:00:00+02:00")", " 2026-10-06T09:00:00+02:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(po::time_field(*base::json::parse(c.json)), c.text) << c.json;
}

TEST(OrvalleRecords, AnOccurrenceReadsStrictlyWithEmptyDefaults) {
    const auto empty = po::read_occurrence(R"({"id":"e","transparency":"OPAQUE","attendeeIds":["x"]})");
    ASSERT_TRUE(empty && *empty);
    // Comparing whole records shows that the keys `transparency` and `attendeeIds` are accepted
    // but leave nothing behind.
    EXPECT_EQ(**empty, po::Occurrence{.id = "e"});

    // Null and empty differ by field: a null `location` is absent, an empty `description` is
    // present but empty, and an empty `respondedAt` is absent. A `startsAt` of the wrong type
    // becomes empty text instead of failing the event.
    const auto full = po::read_occurrence(R"({"id":"e","title":null,"location":null,"description":"","startsAt":true,
        "endsAt":1791327600,"recurring":null,"attendees":[{"identityId":"a","rsvp":null,"respondedAt":""}]})");
    ASSERT_TRUE(full && *full) << full.error().message;
    EXPECT_EQ((*full)->title, "");
    EXPECT_FALSE((*full)->location);
    EXPECT_EQ((*full)->description, std::optional<std::string>(""));
    EXPECT_EQ((*full)->starts_at, "");
    EXPECT_EQ((*full)->ends_at, "2026-10-06T23:00:00Z");
    ASSERT_EQ((*full)->attendees.size(), 1u);
    EXPECT_EQ((*full)->attendees[0].rsvp, "");
    EXPECT_FALSE((*full)->attendees[0].responded_at);

    // An event is one only with its id.
    for (const char* bad : {"{}", R"({"title":"Review"})", R"({"id":null})", R"({"id":"e","title":"a","title":"b"})",
                            R"({"id":"e","title":5})", R"({"id":"e","recurring":"x"})",
                            R"({"id":"e","attendees":[{"role":1}]})", R"("event")", R"({"id":"e"} x)"})
        EXPECT_FALSE(po::read_occurrence(bad)) << bad;
    // A `null` body is a successful read of no event, unlike the bodies above, which fail even for
    // a repeated key or for text after the closing brace.
    const auto none = po::read_occurrence("null");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST(OrvalleRecords, AgendaFreeBusyAndCalendarsRead) {
    const auto agenda = po::read_agenda(R"({"items":null,"from":1791324000})");
    ASSERT_TRUE(agenda && *agenda);
    EXPECT_TRUE((*agenda)->items.empty());
    EXPECT_EQ((*agenda)->from, "2026-10-06T22:00:00Z");
    EXPECT_FALSE(po::read_agenda(R"({"truncated":"yes"})"));

    // A null list counts as empty, but a missing one is an error, because reading it as empty
    // would show the person as free.
    const auto busy = po::read_freebusy(R"({"intervals":null})");
    ASSERT_TRUE(busy && *busy);
    EXPECT_TRUE((*busy)->intervals.empty());
    EXPECT_FALSE(po::read_freebusy("{}")) << "no intervals is not free all day";

    const auto calendars = po::read_calendars(R"([{"id":"c","memberCount":null,"mirror":null,"extra":{"a":1},"name":"Me"}])");
    ASSERT_TRUE(calendars && *calendars);
    EXPECT_EQ((**calendars)[0].member_count, 0);
    EXPECT_FALSE((**calendars)[0].mirror);
    // Refused are a fractional count, an entry with no id, an object where the list should be, and
    // trailing text.
    for (const char* bad : {R"([{"id":"c","memberCount":2.5}])", R"([{"name":"Me"}])", R"({"items":[]})", "[]x"})
        EXPECT_FALSE(po::read_calendars(bad)) << bad;
}

TEST(OrvalleRecords, ANewEventIsWrittenWithSortedKeysAndWholeSeconds) {
    // Fractions of a second are dropped, not rounded: 22:00:00.750 is written as 22:00:00. Fields
    // left unset in the plan get no key at all.
    po::EventPlan plan{.title = "Review",
                       .start = at("2026-10-06T22:00:00.750Z"),
                       .end = at("2026-10-06T23:00:00Z")};
    EXPECT_EQ(po::NewEvent::from_plan(plan, "cal").to_json(),
              R"({"calendarId":"cal","endsAt":"2026-10-06T23:00:00Z","startsAt":"2026-10-06T22:00:00Z","title":"Review"})");
    // Set but empty, so the key is written with an empty string, where the unset description above
    // was left out.
    plan.description = "";
    plan.rrule = "FREQ=DAILY";
    plan.zone_name = "America/Los_Angeles";
    plan.attendee_usernames = {"ann", "bob"};
    plan.optional_attendee_ids = {"id"};
    EXPECT_EQ(po::NewEvent::from_plan(plan, "cal").to_json(),
              R"({"attendeeUsernames":["ann","bob"],"calendarId":"cal","description":"",)"
              R"("endsAt":"2026-10-06T23:00:00Z","optionalAttendeeIds":["id"],"rrule":"FREQ=DAILY",)"
              R"("startsAt":"2026-10-06T22:00:00Z","timezone":"America/Los_Angeles","title":"Review"})");
}
