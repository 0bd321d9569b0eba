/*
 * Runs the calendar verbs against a scripted server and checks both sides of the exchange: the
 * request that went out, and the text or error that came back. A test queues a reply with enqueue,
 * calls run with the verb's JSON arguments, then reads s.last() for the newest request, so the
 * reply has to be queued first. Each test builds its own Service, which keeps queued replies and
 * recorded requests apart. Many answers are compared whole, so rewording one in texts.cpp shows up
 * here.
 */
#include "plugins/orvalle/tests/service.hpp"

#include "base/json.hpp"

using namespace orvalle_test;

// The local clock reads Tue Oct 6, 15:00 at UTC-07:00, so the default window opens at that day's
// local midnight, 07:00Z, and runs seven days to 07:00Z on Oct 13. That end is exclusive, which is
// why the header names Mon Oct 12 as the last day.
TEST(OrvalleVerbs, AgendaAsksForTheLocalWeekAndReadsTheReply) {
    Service s;
    s.server.enqueue(Response::json(200, R"({"items":[{"id":"e1","title":"Review","startsAt":"2026-10-06T22:00:00Z",
        "endsAt":"2026-10-06T23:00:00Z"}]})"));
    const auto answer = s.run("orvalle.agenda", "{}");
    ASSERT_TRUE(answer) << answer.error();
    const auto request = s.last();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/api/agenda?from=2026-10-06T07%3A00%3A00Z&to=2026-10-13T07%3A00%3A00Z");
    EXPECT_EQ(request.header("authorization"), "Bearer cal-token");
    EXPECT_EQ(request.header("accept"), "application/json");
    EXPECT_EQ(*answer, "agenda Tue Oct 6 – Mon Oct 12 · local time (UTC-07:00) · now Tue Oct 6 15:00 · 1 event\nTue "
                       "Oct 6 (today)\n  15:00–16:00  Review [e1]");

    struct Case {
        std::string body;
        std::string content_type;
        std::string expected; // the answer, or the failure's end
        bool ok;
    } bodies[] = {
        {"   ", "application/json", "orvalle answered the agenda with an empty body", false},
        {"{\"items\":[]}", "application/json", "· 0 events\nNothing on your calendars in this window.", true},
        // A list where the agenda belongs is no empty agenda.
        {"[]", "application/json", ": it is a list where an object belongs", false},
        {"{}", "application/json", ": it has no `items`", false},
        {"{}x", "application/json", ": it is not JSON", false},
        {"<html><body>hi</body></html>", "text/html; charset=utf-8",
         "the server answered with an HTML page, not JSON — that surface may not be mounted on this Meridel", false},
    };
    // Answers are matched by their end. An expected error that opens with ": " is matched by its
    // end too, because it is only the tail of a longer sentence; the other errors have to match
    // whole.
    for (const auto& c : bodies) {
        s.server.enqueue(Response::text(200, c.body, c.content_type));
        const auto got = s.run("orvalle.agenda", "{}");
        ASSERT_EQ(got.has_value(), c.ok) << c.body;
        if (c.ok) EXPECT_TRUE(got->ends_with(c.expected)) << *got;
        else if (c.expected.starts_with(": ")) EXPECT_TRUE(got.error().ends_with(c.expected)) << got.error();
        else EXPECT_EQ(got.error(), c.expected);
    }
    // A refused call names what was asked for and keeps the service's own error and code in the
    // brackets after the HTTP status.
    s.server.enqueue(Response::json(404, R"({"error":"not_found","code":"E404"})"));
    EXPECT_EQ(s.run("orvalle.agenda", "{}").error(),
              "the orvalle agenda was not found, or you have no access to it (HTTP 404: not_found (E404))");
}

// Verb names are case-sensitive. Ids have to be UUIDs, so short names such as e1 or ann are
// refused, and an empty status has its own message instead of the one that lists the allowed
// words.
TEST(OrvalleVerbs, ArgumentsAreCheckedBeforeAnythingIsSent) {
    Service s;
    struct Case {
        const char* verb;
        const char* args;
        const char* message;
    } cases[] = {
        {"orvalle.Agenda", "{}", "unknown tool `orvalle.Agenda`"},
        {"orvalle.agenda", R"({"days":0})", "`days` must be at least 1"},
        {"orvalle.event", R"({"event":"e1"})",
         "`event` must be an event id (a UUID) or an occurrence id (`<uuid>@<millis>`) from orvalle.agenda, got `e1`"},
        {"orvalle.freebusy", R"({"person":"ann"})",
         "`person` must be an identity id (a UUID) — orvalle has no lookup by name here; orvalle.event lists "
         "attendees' ids and parlen.people finds a person's — got `ann`"},
        {"orvalle.rsvp", R"({"event":"0F8FAD5B-D9CB-469F-A165-70867728950E","status":"later"})",
         "`status` must be one of accepted, declined, tentative, needs_action, got `later`"},
        {"orvalle.rsvp", R"({"event":"0F8FAD5B-D9CB-469F-A165-70867728950E","status":""})", "`status` is empty"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.run(c.verb, c.args).error(), c.message) << c.verb << " " << c.args;
    // One check after the loop covers all the cases: a request from any of them would leave this
    // list non-empty.
    EXPECT_TRUE(s.server.requests().empty());
}

// The id in the request path is lower-cased and loses its @millis part, so the service is asked
// for the series, not for one occurrence.
TEST(OrvalleVerbs, EventAsksForTheSeriesAndNamesTheOccurrence) {
    Service s;
    s.server.enqueue(Response::json(200, std::string(R"({"id":")") + kEventIdLower +
                                             R"(","title":"Review","recurring":true,"startsAt":"2026-10-06T22:00:00Z",)"
                                             R"("endsAt":"2026-10-06T23:00:00Z","attendees":[{"identityId":"ME"}]})"));
    // 1791928800000 ms is 2026-10-13T22:00:00Z, exactly seven days after the series start, so the
    // text gains a line for Oct 13, 15:00–16:00; the one-hour length is carried over from the
    // series.
    const auto answer = s.run("orvalle.event", std::string(R"({"event":")") + kEventId + R"(@1791928800000"})", "me");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(s.last().target, std::string("/api/events/") + kEventIdLower);
    EXPECT_NE(answer->find("\nthis occurrence: Tue Oct 13, 15:00–16:00 [" + std::string(kEventIdLower) + "@1791928800000]"),
              std::string::npos)
        << *answer;
    // The signed-in id "me" matches the attendee "ME" because the two are compared without regard
    // to ASCII case.
    EXPECT_NE(answer->find(" (you)"), std::string::npos);
}

TEST(OrvalleVerbs, FreeBusyAsksForWholeSecondsAndTheIdentity) {
    Service s;
    const char* window = R"("from":"2026-10-06T07:00:00.900Z","to":"2026-10-13T07:00:00Z")";
    s.server.enqueue(Response::json(200, R"({"intervals":[]})"));
    // "Me " with its capital and trailing space still means the operator, so the request has no
    // identityId; the .900 of a second is dropped from the start.
    ASSERT_TRUE(s.run("orvalle.freebusy", std::string("{") + window + R"(,"person":"Me "})"));
    EXPECT_EQ(s.last().target, "/api/freebusy?from=2026-10-06T07%3A00%3A00Z&to=2026-10-13T07%3A00%3A00Z");

    s.server.enqueue(Response::json(200, R"({"intervals":[{"startsAt":"2026-10-07T16:00:00Z","endsAt":"2026-10-07T17:00:00Z"}]})"));
    // Another person's id goes out as identityId in lower case and also heads the answer. 16:00Z
    // is 09:00 local, and Wed Oct 7 carries no "(today)" because now is Oct 6.
    const auto theirs = s.run("orvalle.freebusy", std::string("{") + window + R"(,"person":")" + kEventId + R"("})");
    ASSERT_TRUE(theirs) << theirs.error();
    EXPECT_TRUE(s.last().target.ends_with(std::string("&identityId=") + kEventIdLower));
    EXPECT_TRUE(theirs->starts_with(std::string("busy times for ") + kEventIdLower)) << *theirs;
    EXPECT_TRUE(theirs->ends_with("Wed Oct 7\n  09:00–10:00  busy")) << *theirs;

    // A null body counts as empty even with spaces around it, while {} is read as an object and
    // fails for its missing intervals.
    s.server.enqueue(Response::text(200, " null "));
    EXPECT_EQ(s.run("orvalle.freebusy", "{}").error(), "orvalle answered the busy times with an empty body");
    s.server.enqueue(Response::json(200, "{}"));
    EXPECT_EQ(s.run("orvalle.freebusy", "{}").error(),
              "the service answered something tallowin does not understand for this call: it has no `intervals`");
}

TEST(OrvalleVerbs, CalendarsListTheRoleOnEachWithinTheBudget) {
    Service s;
    s.server.enqueue(Response::json(200, "[]"));
    EXPECT_EQ(*s.run("orvalle.calendars", "{}"), "No calendars yet.");
    // An answer of nothing is not "no calendars".
    s.server.enqueue(Response::text(200, ""));
    EXPECT_EQ(s.run("orvalle.calendars", "{}").error(),
              "the service answered something tallowin does not understand for this call: it is empty");

    // Feed is shown as a read-only mirror by its kind alone, whatever its case, since its mirror
    // flag is false. Its single member goes unmentioned, while the 2 on Me are counted. New events
    // go on Me although Feed comes first.
    s.server.enqueue(Response::json(200, std::string(R"([{"id":"c1","name":"Feed","kind":"Mirror","mirror":false,)"
                                                     R"("myRole":"viewer","memberCount":1},{"id":")") +
                                             kCalendarId + R"(","name":"Me","kind":"personal","myRole":"ADMIN",)"
                                                           R"("memberCount":2,"timezone":"Europe/Berlin"}])"));
    EXPECT_EQ(*s.run("orvalle.calendars", "{}"),
              std::string("2 calendars — new events go on Me unless you name one\n- Feed [c1] · mirror · you: viewer · "
                          "read-only mirror\n- Me [") +
                  kCalendarId + "] · personal · you: admin · 2 members · Europe/Berlin");

    // 200 calendars take more than the 4,000-byte budget, so the list has to be cut.
    std::string many = "[";
    for (int i = 0; i < 200; ++i)
        many += std::string(i ? "," : "") + R"({"id":"c)" + std::to_string(i) + R"(","name":"Calendar )" +
                std::to_string(i) + R"(","kind":"team","myRole":"member"})";
    s.server.enqueue(Response::json(200, many + "]"));
    const auto listed = *s.run("orvalle.calendars", "{}");
    const auto more = listed.rfind("\n(+");
    ASSERT_NE(more, std::string::npos);
    // The budget covers the text before the "(+N more)" line, so that line starts at byte 4,000 at
    // the latest and may itself run past it.
    EXPECT_LT(more, 4'001u);
    EXPECT_TRUE(listed.ends_with(" more)"));

    // A fractional count is an error rather than being rounded, and the message gives its path
    // within the reply.
    s.server.enqueue(Response::json(200, R"([{"memberCount":2.5}])"));
    EXPECT_NE(s.run("orvalle.calendars", "{}").error().find("`[0].memberCount` is `2.5` where a whole number"),
              std::string::npos);
}

// Case, hyphens and spaces in the status don't matter, and everyday words such as YES and maybe
// stand for codes; the body carries just the service's upper-case code.
TEST(OrvalleVerbs, RsvpSendsTheServicesWordForTheAnswer) {
    Service s;
    struct Case {
        const char* status;
        const char* sent;
    } cases[] = {{"Not-Going", "DECLINED"}, {"needs action", "NEEDS_ACTION"}, {"YES", "ACCEPTED"}, {"maybe", "TENTATIVE"}};
    for (const auto& c : cases) {
        s.server.enqueue(Response::json(200, std::string(R"({"rsvp":")") + c.sent + R"("})"));
        ASSERT_TRUE(s.run("orvalle.rsvp", std::string(R"({"event":")") + kEventId + R"(","status":")" + c.status + "\"}"));
        EXPECT_EQ(s.last().body, std::string(R"({"status":")") + c.sent + "\"}") << c.status;
    }
    // Naming an occurrence changes the answer, not the request: the path holds the bare event id,
    // and the text adds that the reply covers the whole series.
    s.server.enqueue(Response::json(200, R"({"rsvp":"ACCEPTED"})"));
    const auto answer = s.run("orvalle.rsvp", std::string(R"({"event":")") + kEventId + R"(@1791324000000","status":"accepted"})");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(s.last().method, "POST");
    EXPECT_EQ(s.last().target, std::string("/api/events/") + kEventIdLower + "/rsvp");
    EXPECT_EQ(*answer, std::string("your answer to event ") + kEventIdLower +
                           " is now: going — the organizer is told\n(orvalle keeps one answer per event, so for a "
                           "repeating one this answers every occurrence of the series)");
}
