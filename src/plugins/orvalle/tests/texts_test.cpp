/*
 * Checks the text an operator reads: agenda, busy times, a single event, invitation answers and
 * errors. The render functions sort the service's records, format them on the local clock and
 * leave what they cannot read visible in its own place; agenda_text does the grouping under days
 * and the cutting to size. Expected strings are written out in full wherever practical, so
 * separators, tag order and line breaks are all fixed here.
 */
#include "plugins/orvalle/texts.hpp"
#include "plugins/orvalle/tests/zones.hpp"

#include "plugins/util/text.hpp"
#include "rest/rest.hpp"

using namespace orvalle_test;
namespace po = tallowin::plugins::orvalle;
using tallowin::plugins::SurfaceError;

namespace {

// The day on which the test clock stands, so lines for it get `(today)` wherever that clock is
// used.
const po::Day kTue{std::chrono::year(2026), std::chrono::month(10), std::chrono::day(6)};
const po::Day kWed{std::chrono::year(2026), std::chrono::month(10), std::chrono::day(7)};

// Fills in only what an agenda line cannot do without; tests set the other fields afterwards to
// bring out one tag at a time.
po::Occurrence event(std::string title, std::string start, std::string end, std::string id = "e1") {
    po::Occurrence o;
    o.id = std::move(id);
    o.title = std::move(title);
    o.starts_at = std::move(start);
    o.ends_at = std::move(end);
    return o;
}

} // namespace

TEST(OrvalleAgendaText, GroupsLinesUnderLocalDaysWithinTheBudget) {
    // The last argument is today's day, used only to mark a heading. Lines without a day share a
    // single heading of their own.
    EXPECT_EQ(po::agenda_text("agenda", {{kTue, "a"}, {kTue, "b"}, {kWed, "c"}, {std::nullopt, "d"}, {std::nullopt, "e"}},
                              kTue),
              "agenda\nTue Oct 6 (today)\n  a\n  b\nWed Oct 7\n  c\n(time unreadable)\n  d\n  e");
    // agenda_text keeps the order it is given and starts a heading whenever the day differs from
    // the line before, so Tuesday appears twice here. Sorting has to happen before the call.
    EXPECT_EQ(po::agenda_text("agenda", {{kTue, "a"}, {kWed, "b"}, {kTue, "c"}}, kWed),
              "agenda\nTue Oct 6\n  a\nWed Oct 7 (today)\n  b\nTue Oct 6\n  c");
    EXPECT_EQ(po::agenda_text("agenda", {}, kTue), "agenda");

    const std::string huge(5'000, 'x');
    // The first line is shown even when it alone is over the budget, so an agenda with events
    // never comes out empty. From the second line on the budget holds, as the next check shows.
    EXPECT_EQ(po::agenda_text("h", {{kTue, huge}}, kTue), "h\nTue Oct 6 (today)\n  " + huge);
    const std::string cut = "\n(+1 more — narrow the window with `from` / `to` or `days`)";
    EXPECT_EQ(po::agenda_text("h", {{kTue, huge}, {kTue, "y"}}, kTue), "h\nTue Oct 6 (today)\n  " + huge + cut);
    // The header counts: under 3,990 bytes only the first line fits.
    const std::string header(3'990, 'h');
    EXPECT_EQ(po::agenda_text(header, {{kTue, "a"}, {kTue, "b"}, {kTue, "c"}}, kTue),
              header + "\nTue Oct 6 (today)\n  a\n(+2 more — narrow the window with `from` / `to` or `days`)");
    // Once a line does not fit, no later one is looked at, short or not.
    std::vector<po::AgendaLine> nine;
    for (int i = 0; i < 9; ++i)
        nine.push_back({kTue, i == 4 ? std::string(3'990, 'l') : "s"});
    EXPECT_TRUE(po::agenda_text("h", nine, kTue).ends_with("\n(+5 more — narrow the window with `from` / `to` or `days`)"));
}

TEST(OrvalleAgendaText, RendersTheServicesAgendaSortedWithTags) {
    const auto clock = la_clock();
    const auto from = at("2026-10-06T07:00:00Z");
    const auto to = at("2026-10-07T07:00:00Z");
    po::Agenda empty;
    EXPECT_EQ(po::render_agenda(empty, from, to, clock),
              "agenda Tue Oct 6 · local time (UTC-07:00) · now Tue Oct 6 15:00 · 0 events\nNothing on your calendars "
              "in this window.");
    // A truncated agenda says so even with no events, and the note comes before the line that says
    // nothing was found.
    empty.truncated = true;
    EXPECT_EQ(po::render_agenda(empty, from, to, clock),
              "agenda Tue Oct 6 · local time (UTC-07:00) · now Tue Oct 6 15:00 · 0 events\n(orvalle stopped expanding "
              "at least one repeating event — it repeats more often in this window than orvalle lists)\nNothing on "
              "your calendars in this window.");

    po::Agenda agenda;
    auto review = event("Design review", "2026-10-06T22:00:00Z", "2026-10-06T23:00:00Z", "series");
    // When present, this id is shown instead of the series id, so the operator can name one
    // occurrence. The number after `@` is the start in milliseconds since the epoch.
    review.occurrence_id = "series@1791324000000";
    review.calendar_name = "Team";
    review.status = "Tentative";
    review.recurring = true;
    review.location = "Room 4";
    review.my_rsvp = "TENTATIVE";
    review.attendees.resize(5);
    auto accepted = event("Standup", "2026-10-06T16:00:00Z", "2026-10-06T16:15:00Z", "s1");
    // An accepted invitation adds no `you:` tag and a lone attendee no head count; compare the
    // tentative review with its five people.
    accepted.my_rsvp = "accepted";
    accepted.attendees.resize(1);
    // An unreadable start does not drop the event: it goes last, under its own heading, with `?`
    // for the time.
    auto lost = event("", "soon", "", "x1");
    // Without an end only the start is printed. The status match ignores case and turns into
    // `called off`.
    auto cancelled = event("Lunch", "2026-10-06T22:00:00Z", "", "l1");
    cancelled.status = "Cancelled";
    // Deliberately out of order. The result is sorted by start, and where two events both start at
    // 15:00 the review stays ahead of the lunch, as it was given.
    agenda.items = {lost, review, accepted, cancelled};
    EXPECT_EQ(po::render_agenda(agenda, from, to, clock),
              "agenda Tue Oct 6 · local time (UTC-07:00) · now Tue Oct 6 15:00 · 4 events"
              "\nTue Oct 6 (today)"
              "\n  09:00–09:15  Standup [s1]"
              "\n  15:00–16:00  Design review · Team · tentative · repeats · @ Room 4 · you: maybe · 5 people "
              "[series@1791324000000]"
              "\n  15:00  Lunch · called off [l1]"
              "\n(time unreadable)"
              "\n  ?  (untitled) [x1]");
}

TEST(OrvalleBusyText, SaysWhenWithoutSayingWhat) {
    const auto clock = la_clock();
    const auto from = at("2026-10-06T16:00:00Z");
    const auto to = at("2026-10-07T00:00:00Z");
    EXPECT_EQ(po::busy_text({}, std::nullopt, from, to, clock),
              "busy times for you · Tue Oct 6 09:00 – Tue Oct 6 17:00 · local time (UTC-07:00) — times only; orvalle "
              "never says what\nFree for the whole window.");
    // Given out of order and with one start that cannot be read. That one is counted in a note
    // rather than silently left out, since a missing interval would look like free time.
    const std::vector<po::BusyInterval> intervals{{"2026-10-06T22:00:00Z", "", "OPAQUE"},
                                                  {"?", "", "BUSY"},
                                                  {"2026-10-06T17:00:00Z", "2026-10-06T18:00:00Z", "tentative"}};
    EXPECT_EQ(po::busy_text(intervals, "ann", from, to, clock),
              "busy times for ann · Tue Oct 6 09:00 – Tue Oct 6 17:00 · local time (UTC-07:00) — times only; orvalle "
              "never says what\n(1 interval had times I can't read)\nTue Oct 6 (today)"
              "\n  10:00–11:00  tentative (a hold, or not yet confirmed)\n  15:00  opaque");
}

TEST(OrvalleEventText, ShowsOneEventWithEachAnswer) {
    const auto& la = zone("America/Los_Angeles");
    auto e = event("Design review", "2026-10-06T22:00:00Z", "2026-10-06T23:00:00Z", "series");
    e.recurring = true;
    e.rrule = "FREQ=WEEKLY";
    e.timezone = "America/Los_Angeles";
    e.calendar_name = "Team";
    e.calendar_id = "c1";
    e.status = "NEEDS_ACTION";
    e.my_rsvp = "accepted";
    // The carriage return is removed, and the final line break adds no blank line to the output.
    e.description = "first\r\nsecond\n";
    // 31 attendees are one more than the list shows: the last one printed is p29, the thirtieth,
    // followed by `(+1 more)`. The second has an upper-case id to show that matching it with
    // `me-id` ignores case.
    for (int i = 0; i < 31; ++i)
        e.attendees.push_back({i == 1 ? "ME-ID" : "p" + std::to_string(i), i == 0 ? "ORGANIZER" : "required",
                               i == 0 ? "ACCEPTED" : "", std::nullopt});
    // The occurrence asked for is a week after the series start, so a second line gives its time,
    // with the series' length of one hour, and an id built from its own start: 1791324000000 +
    // 604800000 = 1791928800000.
    const auto text = po::event_text(e, at("2026-10-13T22:00:00Z"), "me-id", la);
    EXPECT_TRUE(text.starts_with("Design review\nid series · repeats (FREQ=WEEKLY)"
                                 "\nwhen: Tue Oct 6, 15:00–16:00 (local time, UTC-07:00) · event zone America/Los_Angeles"
                                 "\nthis occurrence: Tue Oct 13, 15:00–16:00 [series@1791928800000]"
                                 "\ncalendar: Team [c1]\nstatus: needs action · you: going"
                                 "\ndescription:\n  first\n  second\nattendees (31):"
                                 "\n  - p0 · organizer · going\n  - ME-ID · invited · ? (you)\n"))
        << text;
    EXPECT_TRUE(text.ends_with("\n  - p29 · invited · ?\n  (+1 more)")) << text;

    // With no readable start there is no line about the occurrence either, even though one was
    // asked for. The empty calendar name and id leave `calendar:  []`.
    auto unreadable = event("", "later", "", "x");
    EXPECT_EQ(po::event_text(unreadable, at("2026-10-13T22:00:00Z"), "", la),
              "(untitled)\nid x\nwhen: ? (orvalle sent a time I can't read)\ncalendar:  []\nstatus: ?\nattendees (0):");
    // The asked occurrence is the first one: no second line about it.
    EXPECT_EQ(po::event_text(e, at("2026-10-06T22:00:00Z"), "", la).find("this occurrence"), std::string::npos);
}

TEST(OrvalleAnswers, InvitationWordsAndCodes) {
    // Known answers match without regard to case but not with stray blanks: ` accepted` comes out
    // as the trimmed word `accepted`, not as `going`. Unknown ones are only made readable.
    for (const auto& [status, word] : {std::pair{"Accepted", "going"}, std::pair{"needs_action", "not answered"},
                                       std::pair{" accepted", "accepted"}, std::pair{"DELEGATED", "delegated"}})
        EXPECT_EQ(po::rsvp_word(status), word) << status;
    EXPECT_EQ(po::rsvp_text("", "e1", false), "your answer to event e1 is now: ? — the organizer is told");
    EXPECT_EQ(po::rsvp_text("TENTATIVE", "e1", true),
              "your answer to event e1 is now: maybe — the organizer is told\n(orvalle keeps one answer per event, so "
              "for a repeating one this answers every occurrence of the series)");
    EXPECT_EQ(po::humanize("OWNER", "none"), "owner");
    EXPECT_EQ(po::humanize("  ", "none"), "none");
    // Cut after 24 characters, with an ellipsis added to show that something is missing.
    EXPECT_EQ(po::humanize(std::string(30, 'A'), "none"), std::string(24, 'a') + "…");
}

TEST(OrvalleAnswers, FailedCallsAreOneSentence) {
    const auto not_found = SurfaceError::http(404, R"({"error":"not_found","code":"E404"})");
    // The subject is worked into the sentence for a 404. Without a subject, or with other statuses
    // such as the 401 below, the plain HTTP text stands alone.
    EXPECT_EQ(po::error_text(not_found, "the orvalle agenda"),
              "the orvalle agenda was not found, or you have no access to it (HTTP 404: not_found (E404))");
    EXPECT_EQ(po::error_text(not_found, std::nullopt), "HTTP 404: not_found (E404)");
    // The code `quota` is not repeated in brackets, as the message already contains it; E404 above
    // was not in its message and is added.
    EXPECT_EQ(po::error_text(SurfaceError::http(429, R"({"error":"quota exceeded","code":"quota"})"), "x"),
              "HTTP 429: quota exceeded");
    // Only a write that ran out of time may have been done.
    EXPECT_EQ(po::error_text(tallowin::plugins::util::timed_out_after(std::chrono::seconds(120), true), std::nullopt),
              "network: timed out after 120 s — the server may still have done it; check before trying again");
    EXPECT_EQ(po::error_text(tallowin::plugins::util::timed_out_after(std::chrono::seconds(25), false), "x"),
              "network: timed out after 25 s");
    EXPECT_EQ(po::error_text(SurfaceError::http(401, R"({"error":"unauthorized"})"), "x"), "HTTP 401: unauthorized");
    const auto other = SurfaceError::network("refused");
    EXPECT_EQ(po::error_text(other, std::nullopt), other.display());
    const auto wordy = po::error_text(SurfaceError::http(500, R"({"error":")" + std::string(700, 'w') + R"("})"), "x");
    // Counted in characters, not bytes: 10 for `HTTP 500: `, 300 of the message and 1 for the
    // ellipsis.
    EXPECT_EQ(tallowin::plugins::util::char_count(wordy), 311u);
}
