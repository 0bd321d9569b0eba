/*
 * Checks how written times become instants, how `from`, `to` and `days` become a window, and how
 * an event gets its zone. The clock from la_clock() stands still, so words like `tomorrow` have
 * exact expected instants. The steps chain: read_time returns an instant together with how it was
 * written, and event_zone takes that reading to decide whether a repeat can follow a single zone.
 * Failures are compared as text, so changing a message means changing its row here.
 */
#include "plugins/orvalle/reading.hpp"
#include "plugins/orvalle/tests/zones.hpp"

#include "base/json.hpp"

using namespace orvalle_test;
namespace po = tallowin::plugins::orvalle;
using How = po::TimeReading::How;

namespace {

// The hint that ends the messages about unreadable text. Messages about range, size, length or an
// unknown unit do not carry it.
constexpr std::string_view kUsage = "use 2026-10-06 15:00 (your local time), 2026-10-06T15:00:00-07:00, 2026-10-06, "
                                    "now, today, tomorrow 09:30, 3pm, +3d or +2h";

// Gives the instant in brackets when the read succeeded, so a row that should fail but doesn't
// shows what it was read as, and error() is not touched on a success.
std::string failure(const base::Result<po::TimeReading>& r) { return r ? "(read " + utc(r->instant) + ")" : r.error().message; }

} // namespace

// Now is Tue Oct 6 2026 15:00 in Los Angeles (UTC-07:00).
TEST(OrvalleReadTime, WrittenTimesReadOnTheOperatorsClock) {
    const auto clock = la_clock();
    struct Case {
        const char* text;
        // Asks for the end of a whole day instead of its start: `-1w` is Sep 29 07:00Z without it
        // and Sep 30 07:00Z with it.
        bool day_end;
        const char* instant;
        // Now marks `now` and offsets in hours or minutes, which count from the current instant.
        // Offsets in days or weeks are Local and land on midnight: from 15:00 on the 6th, `+72h`
        // is 22:00Z on the 9th, but `+3d` is 07:00Z that day.
        How how;
        bool whole_day;
    } cases[] = {
        {" NOW ", false, "2026-10-06T22:00:00Z", How::Now, false},
        {"Tomorrow at 9am", false, "2026-10-07T16:00:00Z", How::Local, false},
        {"tomorrow at at 15:00", false, "2026-10-07T22:00:00Z", How::Local, false},
        {"today at", false, "2026-10-06T07:00:00Z", How::Local, true},
        {"today", true, "2026-10-07T07:00:00Z", How::Local, true},
        {"2026-10-06", true, "2026-10-07T07:00:00Z", How::Local, true},
        {"+2d", true, "2026-10-09T07:00:00Z", How::Local, true},
        {"-1w", true, "2026-09-30T07:00:00Z", How::Local, true},
        {"-1w", false, "2026-09-29T07:00:00Z", How::Local, true},
        {"+3d", false, "2026-10-09T07:00:00Z", How::Local, true},
        {"+72h", false, "2026-10-09T22:00:00Z", How::Now, false},
        {"+ 3 days", false, "2026-10-09T07:00:00Z", How::Local, true},
        {"-90 min", false, "2026-10-06T20:30:00Z", How::Now, false},
        {"2026-10-06T15:00:00-07:00", false, "2026-10-06T22:00:00Z", How::Offset, false},
        {"2026-10-06T15:00-07:00", false, "2026-10-06T22:00:00Z", How::Offset, false},
        {"2026-10-06 15:00Z", false, "2026-10-06T15:00:00Z", How::Offset, false},
        {"2026-10-06 15:00", false, "2026-10-06T22:00:00Z", How::Local, false},
        {"2026-10-06t3pm", false, "2026-10-06T22:00:00Z", How::Local, false},
        {"9:30am", false, "2026-10-06T16:30:00Z", How::Local, false}, // already past, still today
        {"2026-03-08 02:30", false, "2026-03-08T10:30:00Z", How::Local, false},
        {"2026-11-01 01:30", false, "2026-11-01T08:30:00Z", How::Local, false},
        {"2200-12-31", false, "2200-12-31T08:00:00Z", How::Local, true},
    };
    // Two rows fall on clock changes. 02:30 on March 8 does not exist in Los Angeles and moves an
    // hour on, to 03:30 at UTC-07:00, which is 10:30Z. 01:30 on November 1 comes twice, and the
    // earlier, still at UTC-07:00, gives 08:30Z.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = po::read_time(clock, "start", c.text, c.day_end);
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(utc(read->instant), c.instant);
        EXPECT_EQ(read->how, c.how);
        EXPECT_EQ(read->whole_day, c.whole_day);
    }
    // The reading keeps the offset as written, not the operator's; event_zone needs it to notice a
    // start on another clock.
    EXPECT_EQ(po::read_time(clock, "start", "2026-10-06T15:00:00+09:00", false)->offset_seconds, 9 * 3600);
}

TEST(OrvalleReadTime, UnreadableTimesSayWhatToWrite) {
    const auto clock = la_clock();
    const std::string long_text(65, '1');
    // The offset rows fail at different stages: twenty nines do not fit a 64-bit integer, 100001
    // days is over the size limit, and 100000 days passes that limit but lands beyond 2200.
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"Now please", "`start` is not a time I can read (`Now please`) — " + std::string(kUsage)},
        {"tomorrow 25:00", "`start` has a time of day I can't read after `tomorrow` — " + std::string(kUsage)},
        {"+100001d", "`start` is an implausibly large offset"},
        {"+100000d", "`start` is outside the years 1970–2200 (`+100000d`)"}, // read, but 273 years on
        {"+" + std::string(20, '9') + "d", "`start` is an offset too large to read"},
        {"+3mo", "`start` has an offset unit I don't know (`mo`) — use d, w, h or m"},
        {"+x", "`start` is not a time I can read (`+x`) — " + std::string(kUsage)},
        {"9", "`start` is not a time I can read (`9`) — " + std::string(kUsage)},
        {long_text, "`start` is too long to be a time"},
        {"1969-12-31", "`start` is outside the years 1970–2200 (`1969-12-31`)"},
        {"2201-01-01T00:00:00Z", "`start` is outside the years 1970–2200 (`2201-01-01T00:00:00Z`)"},
        {"9999-12-31", "`start` is outside the years 1970–2200 (`9999-12-31`)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure(po::read_time(clock, "start", c.text, false)), c.message) << c.text;
    // These 67 characters read while 65 digits above are refused, so surrounding blanks do not
    // count towards the length limit.
    EXPECT_TRUE(po::read_time(clock, "start", std::string(64, ' ') + "now", false));
}

TEST(OrvalleReadWindow, DefaultsToTodayAndTheNextSixDays) {
    const auto clock = la_clock();
    const auto window = po::read_window(args("{}"), clock);
    ASSERT_TRUE(window) << window.error().message;
    EXPECT_EQ(utc(window->from), "2026-10-06T07:00:00Z");
    EXPECT_EQ(utc(window->to), "2026-10-13T07:00:00Z");
    // `days` is also taken as a numeric string. Three days from midnight on the 6th end at
    // midnight on the 9th.
    EXPECT_EQ(utc(po::read_window(args(R"({"days":"3"})"), clock)->to), "2026-10-09T07:00:00Z");
    // Too many days are cut to 92 rather than refused. The window ends in winter time, so local
    // midnight is 08:00Z instead of 07:00Z.
    EXPECT_EQ(utc(po::read_window(args(R"({"days":500})"), clock)->to), "2027-01-06T08:00:00Z"); // 92 local days
    // A blank `days` counts as not given, so it does not clash with `to`.
    EXPECT_TRUE(po::read_window(args(R"({"to":"+2d","days":"  "})"), clock));
}

TEST(OrvalleReadWindow, RefusesWindowsItCannotAnswer) {
    const auto clock = la_clock();
    // The clash of `to` with `days` is reported before the value of `days` is judged, as the first
    // row's 0 shows. A whole-day `to` means the end of that day, so `today` ends exactly where
    // `tomorrow` starts, and that empty window is refused.
    struct Case {
        const char* args;
        const char* message;
    } cases[] = {
        {R"({"to":"+2d","days":0})", "pass `to` or `days`, not both"},
        {R"({"days":0})", "`days` must be at least 1"},
        {R"({"from":"1969-12-31"})", "`from` is outside the years 1970–2200 (`1969-12-31`)"},
        {R"({"from":"tomorrow","to":"today"})", "`to` (Wed Oct 7 00:00) is not after `from` (Wed Oct 7 00:00)"},
        // 92 local days across the end of summer time are 92 days and an hour; one second more is refused.
        {R"({"from":"2026-10-06 00:00","to":"2027-01-06T08:00:01Z"})",
         "that window is longer than 92 days (Tue Oct 6 00:00 – Wed Jan 6 00:00) — ask for 92 days or fewer at a time"},
    };
    for (const auto& c : cases) {
        const auto window = po::read_window(args(c.args), clock);
        ASSERT_FALSE(window) << c.args;
        EXPECT_EQ(window.error().message, c.message) << c.args;
    }
    // Exactly 92 local days are still allowed, although with the extra hour they last longer than
    // 92 times 24 hours.
    EXPECT_TRUE(po::read_window(args(R"({"from":"2026-10-06 00:00","to":"2027-01-06T08:00:00Z"})"), clock));
}

TEST(OrvalleEventZone, ARepeatFollowsOneKnownZone) {
    const auto la = la_clock();
    // The same clock with its zone name gone: local times still read, but there is no name to give
    // a repeating event.
    auto unknown = la_clock();
    unknown.zone_name.reset();
    const auto reading = [&](const char* text) { return *po::read_time(la, "start", text, false); };
    const auto local = reading("2026-10-06 15:00");
    const auto tokyo = reading("2026-10-06T15:00:00+09:00");
    const auto zulu = reading("2026-10-06T15:00:00Z");
    const auto own_offset = reading("2026-10-06T15:00:00-07:00");
    using Opt = std::optional<std::string>;

    // The arguments are the zone asked for, the reading of `start`, how `end` was read if it was
    // given, whether the event repeats, and the clock.
    EXPECT_EQ(*po::event_zone(std::nullopt, local, std::nullopt, true, la), Opt("America/Los_Angeles"));
    // A `Z` time is taken as a plain instant and not as a foreign clock, so the operator's own
    // zone still applies. An offset equal to the operator's on that date, as in the next check, is
    // accepted too.
    EXPECT_EQ(*po::event_zone(std::nullopt, zulu, std::nullopt, true, la), Opt("America/Los_Angeles"));
    EXPECT_EQ(*po::event_zone(std::nullopt, own_offset, std::nullopt, true, la), Opt("America/Los_Angeles"));
    // Without a repeat a foreign offset does no harm, since the instant alone fixes the event. The
    // same call with a repeat fails below.
    EXPECT_EQ(*po::event_zone(std::nullopt, tokyo, std::nullopt, false, la), Opt("America/Los_Angeles"));
    // Zone names are compared without regard to case, and the name comes back as it was passed.
    EXPECT_EQ(*po::event_zone(Opt("america/los_angeles"), local, How::Local, true, la), Opt("america/los_angeles"));
    EXPECT_EQ(*po::event_zone(Opt("Asia/Tokyo"), tokyo, std::nullopt, true, la), Opt("Asia/Tokyo"));
    EXPECT_EQ(*po::event_zone(Opt("Asia/Tokyo"), local, How::Local, true, unknown), Opt("Asia/Tokyo"));
    // Success with no zone, not an error: a single event does not need one.
    EXPECT_EQ(*po::event_zone(std::nullopt, local, std::nullopt, false, unknown), Opt());

    EXPECT_EQ(po::event_zone(std::nullopt, tokyo, std::nullopt, true, la).error().message,
              "`start` is on a UTC+09:00 clock, not this computer's (America/Los_Angeles, UTC-07:00 then), and a "
              "repeat follows one zone — pass `timezone` too: the IANA zone that offset belongs to (like Asia/Tokyo)");
    // `start` carries Tokyo's offset, but an `end` read on the local clock is enough to clash with
    // the zone asked for.
    EXPECT_EQ(po::event_zone(Opt("Asia/Tokyo"), tokyo, How::Local, true, la).error().message,
              "`start`/`end` were read on this computer's clock (America/Los_Angeles), but `timezone` is Asia/Tokyo — "
              "write them with that zone's offset (like 2026-10-13T09:00:00-04:00), or leave `timezone` out to use "
              "America/Los_Angeles");
    EXPECT_TRUE(po::event_zone(std::nullopt, local, std::nullopt, true, unknown)
                    .error()
                    .message.starts_with("`rrule` needs `timezone` (an IANA zone like America/Los_Angeles): "));
}
