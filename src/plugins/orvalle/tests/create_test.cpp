/*
 * Runs the event_create tool against a test server and checks both ends: the request that goes out
 * and the text that comes back. Replies are queued before the call that uses them and are taken in
 * order, so a call that first lists calendars needs two. A calendar given by its UUID skips the
 * listing. The expected times rest on the service's test clock, where it is October 6, 2026 and
 * local time is seven hours behind UTC.
 */
#include "plugins/orvalle/tests/service.hpp"

#include "base/json.hpp"

using namespace orvalle_test;

namespace {

// A reply that echoes nothing readable: the confirmation uses the request's times.
constexpr const char* kBareReply = R"({"id":"new-1","calendarName":"Me"})";

// `extra` is spliced in after the calendar, so it must begin with a comma or be empty.
std::string create_args(std::string_view extra) {
    return std::string(R"({"title":"Review","calendar":")") + kCalendarId + "\"" + std::string(extra) + "}";
}

} // namespace

// Input errors have to be found before the network is used: nothing is queued here, and the last
// check wants no request at all.
TEST(OrvalleCreate, RefusesBeforeSendingAnything) {
    Service s;
    // Each list is under the limit of 100 alone; only 60 + 41 = 101 together is too many. The
    // different letters keep the names from merging as duplicates.
    std::string sixty, forty_one;
    for (int i = 0; i < 60; ++i)
        sixty += std::string(i ? "," : "") + "\"a" + std::to_string(i) + "\"";
    for (int i = 0; i < 41; ++i)
        forty_one += std::string(i ? "," : "") + "\"b" + std::to_string(i) + "\"";
    // The rule without FREQ comes with a bad zone as well, and the expected message shows that the
    // rule is reported first. The run of 366 days, one hour and one second is one second past what
    // the next test accepts.
    struct Case {
        std::string extra;
        std::string message;
    } cases[] = {
        {R"(,"start":"2026-10-06 15:00","end":"2026-10-06 16:00","duration":"1h")", "pass `end` or `duration`, not both"},
        {R"(,"start":"2026-10-06 15:00","duration":-5)",
         "`duration` must be a whole number of minutes or a length like 1h30m, got -5"},
        {R"(,"start":"2026-10-06 15:00","duration":1.5)",
         "`duration` must be a whole number of minutes or a length like 1h30m, got 1.5"},
        {R"(,"start":"2026-10-06 15:00","duration":true)", "`duration` must be a length like 30m or 1h30m"},
        {R"(,"start":"2026-10-06 15:00","duration":0)", "`duration` must be longer than zero"},
        {R"(,"start":"2026-10-06 15:00","end":"2026-10-06 15:00")",
         "the event would end (Tue Oct 6 15:00) before it starts (Tue Oct 6 15:00)"},
        {R"(,"start":"2026-10-06T00:00:00Z","end":"2027-10-07T01:00:01Z")", "the event would run longer than 366 days"},
        {R"(,"start":"2200-12-31T23:30:00Z","duration":"1h")",
         "the event would end after 2200 — orvalle takes years 1970 to 2200"},
        {R"(,"start":"2026-10-06 15:00","rrule":"BYDAY=TU","timezone":"+05:30")",
         "`rrule` must be an RFC 5545 rule with a FREQ, e.g. FREQ=WEEKLY;BYDAY=TU — got `BYDAY=TU`"},
        {R"(,"start":"2026-10-06 15:00","timezone":"+05:30")",
         "`timezone` must be an IANA zone like America/Los_Angeles, got `+05:30`"},
        {R"(,"start":"2026-10-06 15:00","attendees":[)" + sixty + R"(],"optional_attendees":[)" + forty_one + "]",
         "that is 101 people — at most 100 per event"},
        {R"(,"start":"Now please")", "`start` is not a time I can read (`Now please`) — use 2026-10-06 15:00 (your "
                                     "local time), 2026-10-06T15:00:00-07:00, 2026-10-06, now, today, tomorrow 09:30, "
                                     "3pm, +3d or +2h"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.run("orvalle.event_create", create_args(c.extra)).error(), c.message) << c.extra;
    EXPECT_TRUE(s.server.requests().empty());
}

// Covers the ways an end is settled: given, worked out from a duration, or filled in. 15:00 local
// is 22:00 UTC, so a default hour ends at 23:00 and 90 minutes at 23:30, whether 90 is a number or
// text.
TEST(OrvalleCreate, SendsTheEventWithItsEndSettled) {
    Service s;
    struct Case {
        std::string extra;
        // A bare date runs to the midnight that ends it, 07:00 UTC on the next day. The same holds
        // for a bare end date: "2026-10-08" includes that day and ends on the 9th.
        std::string ends_at;
        // True only where the hour was assumed. A whole day without an end gets no note, as its
        // length follows from the date.
        bool hour_note;
    } cases[] = {
        {R"(,"start":"2026-10-06 15:00")", "2026-10-06T23:00:00Z", true},
        {R"(,"start":"2026-10-06")", "2026-10-07T07:00:00Z", false},
        {R"(,"start":"2026-10-06","end":"2026-10-08")", "2026-10-09T07:00:00Z", false},
        {R"(,"start":"2026-10-06 15:00","duration":"90")", "2026-10-06T23:30:00Z", false},
        {R"(,"start":"2026-10-06 15:00","duration":90)", "2026-10-06T23:30:00Z", false},
        // 366 days and the hour the end of summer time adds: still one event.
        {R"(,"start":"2026-10-06T00:00:00Z","end":"2027-10-07T01:00:00Z")", "2027-10-07T01:00:00Z", false},
    };
    for (const auto& c : cases) {
        s.server.enqueue(Response::json(200, kBareReply));
        const auto answer = s.run("orvalle.event_create", create_args(c.extra));
        ASSERT_TRUE(answer) << c.extra << ": " << answer.error();
        const auto body = base::json::parse(s.last().body);
        // Stops here if the key is missing, since the next line dereferences what find returns.
        ASSERT_TRUE(body && body->find("endsAt")) << s.last().body;
        EXPECT_EQ(*body->find("endsAt")->as_string(), c.ends_at) << c.extra;
        EXPECT_EQ(answer->ends_with("\n(no end or duration was given, so it runs an hour)"), c.hour_note) << *answer;
    }
    // The minimal event (no zone known): four keys in byte order, the calendar id lowered, no list fetched.
    EXPECT_EQ(s.server.requests().size(), std::size(cases));
    // Without a zone name the `timezone` key must disappear from the body, while local times still
    // convert with the clock's offset.
    s.clock.zone_name.reset();
    s.server.enqueue(Response::json(200, kBareReply));
    std::string upper = kCalendarId;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char can hold.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ASSERT_TRUE(s.run("orvalle.event_create",
                      std::string(R"({"title":"Review","start":"2026-10-06 15:00","calendar":")") + upper + "\"}"));
    // Compares the whole text rather than parsed values, so a change in key order or an extra
    // empty key fails too.
    EXPECT_EQ(s.last().body, std::string(R"({"calendarId":")") + kCalendarId +
                                 R"(","endsAt":"2026-10-06T23:00:00Z","startsAt":"2026-10-06T22:00:00Z","title":"Review"})");
    EXPECT_EQ(s.last().header("content-type"), "application/json");
}

TEST(OrvalleCreate, ConfirmsWhatWasMadeAndWhoWasInvited) {
    Service s;
    // This must be queued before the reply to the new event: no calendar is named, so the tool
    // asks for the list first.
    s.enqueue_own_calendar();
    // The reply has no times, zone or rule, so the confirmation has to take those from the
    // request.
    s.server.enqueue(Response::json(200, R"({"id":"new-1","title":"Standup","calendarName":"Me","recurring":true,
        "attendees":[{"identityId":"o","role":"ORGANIZER"},{"identityId":"a","role":"REQUIRED"}]})"));
    const auto answer = s.run("orvalle.event_create",
                              R"({"title":"Standup","start":"tomorrow 09:30","duration":"15m","rrule":"freq=daily",)"
                              R"("attendees":"@ann, bob"})");
    ASSERT_TRUE(answer) << answer.error();
    const auto requests = s.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/calendars");
    // "tomorrow 09:30" is 16:30 UTC on the 7th, and 15 minutes later is 16:45. The rule is sent in
    // the small letters it was written in, and the zone comes from the clock, as none was given.
    EXPECT_EQ(requests[1].body,
              std::string(R"({"attendeeUsernames":["ann","bob"],"calendarId":")") + kCalendarId +
                  R"(","endsAt":"2026-10-07T16:45:00Z","rrule":"freq=daily","startsAt":"2026-10-07T16:30:00Z",)"
                  R"("timezone":"America/Los_Angeles","title":"Standup"})");
    // The number invited comes from the reply, not the request: it lists two people, one of them
    // the organizer, so one is counted although two names were sent.
    EXPECT_EQ(*answer, "created Standup on Me — Wed Oct 7, 09:30–09:45 (local time, UTC-07:00)\nid new-1 · repeats "
                       "(freq=daily) on America/Los_Angeles time\ninvited 1 — each was sent an invitation to answer");

    // Without a zone anywhere the repeat is still named, with no zone after it.
    s.clock.zone_name.reset();
    s.server.enqueue(Response::json(200, R"({"id":"new-2","recurring":true,"rrule":"FREQ=DAILY"})"));
    // The zone in the arguments is used although the clock has none and the reply names none.
    const auto zoned = s.run("orvalle.event_create", create_args(R"(,"start":"2026-10-06 15:00","duration":30,)"
                                                                 R"("rrule":"FREQ=DAILY","timezone":"Asia/Tokyo")"));
    ASSERT_TRUE(zoned) << zoned.error();
    EXPECT_NE(zoned->find(" · repeats (FREQ=DAILY) on Asia/Tokyo time"), std::string::npos) << *zoned;
    s.server.enqueue(Response::json(200, R"({"id":"new-3","recurring":true,"rrule":"FREQ=DAILY"})"));
    // No rule is passed here; the repeat is known from the reply alone.
    const auto plain = s.run("orvalle.event_create", create_args(R"(,"start":"2026-10-06 15:00","duration":30)"));
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_TRUE(plain->ends_with(" · repeats (FREQ=DAILY)")) << *plain;
}

// Once a create request has gone out, an unclear outcome must warn against a blind retry, which
// could make the event twice.
TEST(OrvalleCreate, FailuresOfTheServiceAreWordedForTheModel) {
    Service s;
    // Status 200 with only white space counts as an empty body, not as success.
    s.server.enqueue(Response::text(200, "  "));
    EXPECT_EQ(s.run("orvalle.event_create", create_args(R"(,"start":"2026-10-06 15:00")")).error(),
              "orvalle answered the new event with an empty body — the server may still have done it; check before "
              "trying again");

    // A calendar found by name is still checked: its id has to be a UUID before an event is sent
    // to it, so one queued reply is enough.
    s.server.enqueue(Response::json(200, R"([{"id":"cal-1","name":"Team","kind":"team","myRole":"admin"}])"));
    EXPECT_EQ(s.run("orvalle.event_create", R"({"title":"x","start":"2026-10-06 15:00","calendar":"team"})").error(),
              "orvalle listed calendar `Team` with an id that is not a UUID (`cal-1`)");

    // The reply's head is held back for 3 s, ten times this limit, so the call gives up after the
    // server has received the request. Set only now, so that the two calls above keep the usual
    // limit.
    s.api.write_timeout = std::chrono::milliseconds(300);
    auto slow = Response::json(200, kBareReply);
    slow.head_delay = std::chrono::seconds(3);
    s.server.enqueue(std::move(slow));
    const auto late = s.run("orvalle.event_create", create_args(R"(,"start":"2026-10-06 15:00")"));
    ASSERT_FALSE(late);
    // Only the ending is compared; the part before it describes the failure and is left open.
    EXPECT_TRUE(late.error().ends_with(" — the server may still have done it; check before trying again")) << late.error();
}
