/*
 * Checks zone arithmetic against zdump's reading of the zone data, and the wording of days, ranges
 * and offsets against fixed instants. zdump_transitions turns a fixture into offset changes; the
 * first test then builds wall times on the edge of each change and expects local_instant to follow
 * one rule for skipped and doubled hours. The later tests use hand-written cases for day starts,
 * English spans, times sent by the service and zone names.
 */
#include "plugins/orvalle/tests/zones.hpp"

#include <date/tz.h>

#include <fstream>
#include <regex>
#include <sstream>

using namespace orvalle_test;
namespace po = tallowin::plugins::orvalle;
using namespace std::chrono;

namespace {

// A change with `after` above `before` skips wall time, and one with `after` below it shows some
// wall time twice.
struct Transition {
    po::Instant at;     // the first second of the new offset
    int before = 0;     // offset east of UTC just before
    int after = 0;
};

// The changes of offset in `zdump -v` output: pairs of lines one second apart.
std::vector<Transition> zdump_transitions(const std::string& file) {
    std::ifstream in(std::string(TALLOWIN_ORVALLE_ZDUMP_DIR) + "/" + file);
    EXPECT_TRUE(in) << "missing fixture " << file;
    // Captures the UT side of a line and the offset at its end; the local time between them is
    // passed over. Lines of another shape are ignored.
    const std::regex line(R"(^\S+\s+\w{3} (\w{3})\s+(\d+) (\d\d):(\d\d):(\d\d) (\d{4}) UT = .* gmtoff=(-?\d+)$)");
    static const std::array<std::string, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::vector<std::pair<po::Instant, int>> rows;
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (!std::regex_match(text, m, line)) continue;
        const auto month_index = std::find(months.begin(), months.end(), m[1].str()) - months.begin();
        const year_month_day day{year(std::stoi(m[6])), month(static_cast<unsigned>(month_index + 1)),
                                 std::chrono::day(static_cast<unsigned>(std::stoi(m[2])))};
        const auto instant = sys_days(day) + hours(std::stoi(m[3])) + minutes(std::stoi(m[4])) + seconds(std::stoi(m[5]));
        // Instants count nanoseconds, so the whole seconds from the fixture are widened before
        // they are stored.
        rows.emplace_back(time_point_cast<nanoseconds>(instant), std::stoi(m[7]));
    }
    std::vector<Transition> out;
    // Rows come in pairs: the last second of the old offset, then the first second of the new one.
    // The instant is therefore taken from the second row and the old offset from the first. The
    // step of two relies on no row of a pair having been skipped above.
    for (std::size_t i = 0; i + 1 < rows.size(); i += 2)
        out.push_back({rows[i + 1].first, rows[i].second, rows[i + 1].second});
    return out;
}

} // namespace

// The zone rules as zdump reads the same tzdata: offsets on both sides of each
// change, a skipped wall time moved an hour later and a doubled one read as
// the earlier instant.
TEST(OrvalleTimes, GapsAndFoldsFollowTheZoneDatabase) {
    for (const auto& [name, file] : {std::pair{"America/Los_Angeles", "America_Los_Angeles.txt"},
                                     std::pair{"America/Havana", "America_Havana.txt"},
                                     std::pair{"Europe/Berlin", "Europe_Berlin.txt"}}) {
        SCOPED_TRACE(name);
        const auto& z = zone(name);
        const auto changes = zdump_transitions(file);
        // Also guards against a fixture that is missing or did not parse: with no changes the loop
        // below would pass without checking anything.
        ASSERT_EQ(changes.size(), 2u);
        for (const auto& change : changes) {
            EXPECT_EQ(po::offset_seconds(z, change.at - seconds(1)), change.before);
            EXPECT_EQ(po::offset_seconds(z, change.at), change.after);
            // The first wall time past the old clock's last second.
            const auto wall = po::WallTime(duration_cast<seconds>(change.at.time_since_epoch()) + seconds(change.before));
            // In Los Angeles in spring the change is at 10:00Z and the old offset is -8 hours, so
            // `wall` is 02:00, the first time that does not exist. In autumn it is 02:00 as well,
            // but there it exists once, on the new clock, and is only required to resolve.
            const auto resolved = po::local_instant(z, wall);
            ASSERT_TRUE(resolved);
            if (change.after > change.before) { // skipped: an hour later, on the new clock
                // 02:00 becomes 03:00, and at the new offset of -7 hours that is 10:00Z, the
                // moment of the change itself.
                EXPECT_EQ(*resolved, time_point_cast<nanoseconds>(sys_seconds((wall + hours(1)).time_since_epoch()) -
                                                                  seconds(change.after)));
            } else { // shown twice: the earlier, on the old clock
                // Going back by the size of the change gives the first wall time shown twice:
                // 01:00 in Los Angeles. The earlier reading uses the old offset of -7 hours and
                // gives 08:00Z.
                const auto doubled = wall - seconds(change.before - change.after);
                EXPECT_EQ(po::local_instant(z, doubled),
                          time_point_cast<nanoseconds>(sys_seconds(doubled.time_since_epoch()) - seconds(change.before)));
            }
        }
    }
}

TEST(OrvalleTimes, WallClockAndDayStartsResolveByTheOneRule) {
    const auto& la = zone("America/Los_Angeles");
    // sys_days serves only to count days here. The result is a bare wall time, tied to no zone
    // until local_instant resolves it.
    const auto wall = [](int y, unsigned mo, unsigned d, int h, int mi) {
        return po::WallTime(sys_days(year_month_day{year(y), month(mo), day(d)}).time_since_epoch()) + hours(h) +
               minutes(mi);
    };
    EXPECT_EQ(utc(*po::local_instant(la, wall(2026, 3, 8, 2, 30))), "2026-03-08T10:30:00Z");
    EXPECT_EQ(utc(*po::local_instant(la, wall(2026, 11, 1, 1, 30))), "2026-11-01T08:30:00Z");
    EXPECT_EQ(utc(*po::local_instant(la, wall(2026, 10, 6, 15, 0))), "2026-10-06T22:00:00Z");

    // Havana starts summer time at midnight: that day begins at 01:00.
    const auto& havana = zone("America/Havana");
    const year_month_day change{year(2026), month(3), day(8)};
    // Midnight is skipped, so the day starts at 01:00 on the new clock, UTC-04:00, which is
    // 05:00Z.
    EXPECT_EQ(utc(*po::day_start(havana, change)), "2026-03-08T05:00:00Z");
    // With `true` the end of the day is returned. It equals the start of the next day even across
    // the change, so neighbouring days leave no gap and do not overlap.
    EXPECT_EQ(utc(*po::day_start(havana, year_month_day{year(2026), month(3), day(7)}, true)), "2026-03-08T05:00:00Z");
    // Los Angeles changes at 02:00 on the same date, so its midnight is still on winter time,
    // UTC-08:00.
    EXPECT_EQ(utc(*po::day_start(la, change)), "2026-03-08T08:00:00Z");
    // Past the clock's range there is no instant rather than a wrapped one.
    EXPECT_FALSE(po::day_start(la, year_month_day{year(9999), month(12), day(31)}));
}

TEST(OrvalleTimes, DaysTimesAndSpansAreWrittenInEnglishOnTheLocalClock) {
    const auto& la = zone("America/Los_Angeles");
    EXPECT_EQ(po::local_stamp(la, at("2026-10-06T22:00:00Z")), "Tue Oct 6 15:00");
    EXPECT_EQ(po::offset_text(la, at("2026-10-06T22:00:00Z")), "UTC-07:00");
    EXPECT_EQ(po::offset_text(zone("Asia/Kolkata"), at("2026-10-06T22:00:00Z")), "UTC+05:30");
    EXPECT_EQ(po::offset_text(zone("Etc/UTC"), at("2026-10-06T22:00:00Z")), "UTC");

    const auto midnight = [&](unsigned d) { return *po::day_start(la, year_month_day{year(2026), month(10), day(d)}); };
    struct Case {
        po::Instant start;
        std::optional<po::Instant> end;
        // An end at midnight belongs to the day before: from the 6th to midnight on the 9th reads
        // as through Thu Oct 8. An end equal to the start is printed as if there were none, and an
        // end on another day gets an arrow and its own date.
        std::string span, range, with_day;
    } cases[] = {
        {at("2026-10-06T22:00:00Z"), at("2026-10-06T23:00:00Z"), "Tue Oct 6 15:00 – Tue Oct 6 16:00", "15:00–16:00",
         "Tue Oct 6, 15:00–16:00"},
        {at("2026-10-07T06:00:00Z"), at("2026-10-07T08:00:00Z"), "Tue Oct 6 23:00 – Wed Oct 7 01:00",
         "23:00 → Wed Oct 7 01:00", "Tue Oct 6, 23:00 → Wed Oct 7 01:00"},
        {midnight(6), midnight(7), "Tue Oct 6", "all day", "Tue Oct 6, all day"},
        {midnight(6), midnight(9), "Tue Oct 6 – Thu Oct 8", "all day, through Thu Oct 8",
         "Tue Oct 6, all day, through Thu Oct 8"},
        {at("2026-10-06T22:00:00Z"), std::nullopt, "", "15:00", "Tue Oct 6, 15:00"},
        {at("2026-10-06T22:00:00Z"), at("2026-10-06T22:00:00Z"), "", "15:00", "Tue Oct 6, 15:00"},
    };
    for (const auto& c : cases) {
        // span_text needs both ends, so rows with a blank `span` skip it; one of them has no end
        // to dereference.
        if (!c.span.empty()) {
            EXPECT_EQ(po::span_text(la, c.start, *c.end), c.span);
        }
        EXPECT_EQ(po::time_range(la, c.start, c.end), c.range);
        EXPECT_EQ(po::day_and_range(la, c.start, c.end), c.with_day);
    }
}

TEST(OrvalleTimes, ServiceTimesAndBusyIntervalsRead) {
    const auto same = at("2026-10-06T22:00:00Z");
    // A `T` time without an offset is read as UTC, and surrounding blanks are ignored. With a
    // space instead of the `T` the zone is required, so `2026-10-06 22:00:00` is refused below, as
    // are times without seconds.
    for (const char* text : {"2026-10-06T15:00:00-07:00", "2026-10-06T22:00:00", " 2026-10-06 22:00:00Z ",
                             "2026-10-06T22:00:00.000"})
        EXPECT_EQ(po::service_time(text), same) << text;
    for (const char* text : {"2026-10-06 22:00", "2026-10-06", "2026-10-06 22:00:00", ""})
        EXPECT_FALSE(po::service_time(text)) << text;

    const std::vector<po::BusyInterval> intervals{
        {"2026-10-06T22:00:00Z", "2026-10-06T23:00:00Z", "BUSY"}, {"", "2026-10-06T23:00:00Z", ""},
        {"2026-10-07T22:00:00Z", "soon", ""}};
    // An interval without a readable start is dropped, while one with only its end unreadable
    // stays, with no end. The results point into `intervals`, so that vector must outlive them.
    const auto busy = po::busy_times(intervals);
    ASSERT_EQ(busy.size(), 2u);
    EXPECT_EQ(busy[0].interval, &intervals[0]);
    EXPECT_EQ(busy[1].interval, &intervals[2]);
    EXPECT_FALSE(busy[1].end);
}

TEST(OrvalleTimes, ZoneNamesAreCheckedByTheirCharacters) {
    // Only the form of the name is checked, not whether the zone exists: `America/` passes.
    for (const char* name : {"America/Los_Angeles", "UTC", "GMT", "Etc/GMT+5", "America/"})
        EXPECT_TRUE(po::zone_name_valid(name)) << name;
    // 8 + 57 = 65 characters, refused for length alone, since each character is allowed.
    const std::string long_name = "America/" + std::string(57, 'x');
    for (const std::string& name : std::vector<std::string>{"utc", "EST", "EST5EDT", "/America/Denver", "America//Denver", "123/456",
                                   "Europe/Zürich", long_name, ""})
        EXPECT_FALSE(po::zone_name_valid(name)) << name;
    EXPECT_TRUE(po::zone_name_plausible("Etc/GMT+5"));
    // A bare offset is no zone name: it cannot say when the clocks change.
    EXPECT_FALSE(po::zone_name_plausible("+05:30"));
}
