/*
 * Checks the tool calls that add, list and cancel schedule entries, mainly through the text they
 * answer with. Each test calls a tool with a real store in a temporary directory and a clock that
 * stands still, then reads the store back to see that a refusal kept nothing and an acceptance
 * kept what the text says. The limits come from two sides: the shortest interval allowed, and the
 * last second the clock type can hold.
 */
#include "daemon/tools/schedule_tools.hpp"

#include "base/rfc3339.hpp"
#include "daemon/tests/support.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tallowin::daemon::tools {
namespace {

using base::utc_timestamp;

// now is 2027-01-15T08:00:00Z, the base of the dates and times in the expected texts. dir has to
// be declared before schedule, because members are initialized in order and the store opens inside
// that directory.
struct ScheduleTools : ::testing::Test {
    testing_support::TempDir dir{"schedule-tools"};
    UtcTime now = UtcTime{std::chrono::seconds(1'800'000'000)};
    std::shared_ptr<Schedule> schedule = *Schedule::open(dir.path(), [this] { return now; });

    // Builds a valid request that sets only interval, mode and body. The capital in "Reminder" is
    // deliberate: the mode is accepted in any such spelling and answered as "reminder".
    ScheduleEvery every(std::uint64_t interval) {
        ScheduleEvery e;
        e.interval_secs = interval;
        e.mode = "Reminder";
        e.body = "stretch";
        return e;
    }
};

TEST_F(ScheduleTools, BadInputIsRefusedFirstFaultFirst) {
    // A time with a space and no offset is not RFC 3339. The example in the answer is the
    // fixture's 08:00 plus one hour, 09:00:00Z.
    auto at = schedule_at(schedule.get(), ScheduleAt{"2026-05-04 18:30", "reminder", "x", {}, {}}, true);
    EXPECT_FALSE(at.ok);
    // The example is an hour from now, never a value that could be the one refused.
    EXPECT_TRUE(at.text.starts_with("schedule_at: bad `at` (need RFC-3339 like 2027-01-15T09:00:00Z): "))
        << at.text;

    // Several fields are wrong at once and are mended one at a time. The answers show the order of
    // the checks: until, then mode, then body.
    auto e = every(60);
    e.until = "soon";
    e.mode = "sometimes";
    EXPECT_TRUE(schedule_every(schedule.get(), e, true).text.starts_with("schedule_every: `until` \"soon\" is not a time"));
    e.until.reset();
    EXPECT_EQ(schedule_every(schedule.get(), e, true).text,
              "schedule_every: unknown mode `sometimes` (use reminder|prompt|tool)");
    e.mode = "prompt";
    // A body of blanks counts as missing.
    e.body = "  ";
    EXPECT_EQ(schedule_every(schedule.get(), e, true).text, "schedule_every prompt: body required");

    // A scheduled tool call that could itself change the schedule is refused before anything is
    // stored, even though its time and mode are good.
    ScheduleAt breeding{"2026-05-04T18:30:00Z", "tool", {}, NestedToolCall(ToolCall{CancelSchedule{"x"}}), {}};
    EXPECT_EQ(schedule_at(schedule.get(), breeding, false).text,
              "schedule_at tool: a scheduled tool cannot schedule or cancel entries");
    EXPECT_TRUE(schedule->sorted_entries().empty());

    // A time past the clock's end is refused here, while the store pulls the same time back to the
    // last second when it reads it from a log.
    EXPECT_EQ(schedule_at(schedule.get(), ScheduleAt{"2300-01-01T00:00:00Z", "reminder", "x", {}, {}}, true).text,
              "schedule_at: bad `at` (need RFC-3339 like 2027-01-15T09:00:00Z): `2300-01-01T00:00:00Z` lies "
              "outside 1677-09-22T00:00:00Z to 2262-04-11T23:47:15Z, the times this program can keep");
    EXPECT_TRUE(schedule->sorted_entries().empty());
}

TEST_F(ScheduleTools, FarTimesAreKeptInOrder) {
    // Long ago is simply overdue; an end past the clock's last day is no end.
    const auto past = schedule_at(schedule.get(), ScheduleAt{"0001-01-01T00:00:00Z", "reminder", "x", {}, {}}, true);
    EXPECT_TRUE(past.ok);
    // The answer quotes the time as it was given. The clock cannot hold the year 1, so the stored
    // time is a later one that is still before now.
    EXPECT_TRUE(past.text.starts_with("scheduled reminder: x for 0001-01-01T00:00:00Z, a time that has passed, so it "
                                      "fires now (id="))
        << past.text;
    auto e = every(60);
    // Unlike at, an until beyond the clock is accepted, since no fire could ever come after it;
    // the answer says that it sets no end.
    e.until = "9999-12-31T23:59:59Z";
    auto out = schedule_every(schedule.get(), e, true);
    EXPECT_NE(out.text.find(", then every minute until you cancel it (`until` 9999-12-31T23:59:59Z is later than the "
                            "last time this program can keep, so it sets no end) (id="),
              std::string::npos)
        << out.text;
    const auto entries = schedule->sorted_entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_LT(entries[0].at, now);
    EXPECT_EQ(entries[1].at, now + std::chrono::seconds(60));
}

TEST_F(ScheduleTools, RepeatsAreAtLeastFiveSecondsApart) {
    // Below the floor nothing is kept, rather than a quiet five seconds for ever.
    for (std::uint64_t short_interval : {0, 1, 4}) {
        const auto refused = schedule_every(schedule.get(), every(short_interval), true);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.text, fmt::format("schedule_every: `interval_secs` {} is below the shortest interval of 5 "
                                            "seconds, so nothing was scheduled",
                                            short_interval));
    }
    EXPECT_TRUE(schedule->sorted_entries().empty());
    auto out = schedule_every(schedule.get(), every(5), true);
    EXPECT_TRUE(out.ok);
    // When, how often and until when, in words: none of the reader's names.
    EXPECT_NE(out.text.find(": it first fires "), std::string::npos) << out.text;
    EXPECT_NE(out.text.find(", then every 5 seconds until you cancel it (id="), std::string::npos) << out.text;
    // Ids hold only hex digits and dashes, so none of these strings can turn up in one by chance.
    for (const char* internal : {"None", "Some(", "max_runs", "5s"})
        EXPECT_EQ(out.text.find(internal), std::string::npos) << out.text;
    auto soon = every(60);
    // A first delay of 0 is raised to one second, as the stored time now + 1 shows below.
    soon.first_after_secs = 0;
    soon.max_runs = 3;
    soon.until = "2030-01-01T00:00:00+01:00";
    auto second = schedule_every(schedule.get(), soon, true);
    EXPECT_NE(second.text.find(", then every minute, 3 times at most, until "), std::string::npos) << second.text;
    const auto entries = schedule->sorted_entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].at, now + std::chrono::seconds(1));
    // max_runs 3 is stored as 2, the runs left after the first fire.
    EXPECT_EQ(entries[0].recurrence->runs_remaining, 2u);
    // Without first_after_secs the first fire comes one interval from now. This entry was added
    // first but sorts second, because the store orders by time.
    EXPECT_EQ(entries[1].at, now + std::chrono::seconds(5));
}

// A repeat the Daemon accepts can fire: one that never could is refused.
TEST_F(ScheduleTools, ARepeatThatCouldNeverFireIsRefused) {
    struct Case {
        std::optional<std::uint32_t> max_runs;
        std::optional<std::string> until;
        std::string says;
    };
    // The until case is compared only as far as "before the first fire at", as the time that
    // follows depends on how the zone is rendered.
    const Case cases[] = {
        {0, std::nullopt,
         "schedule_every: `max_runs` 0 would never let it run; it takes how many times it fires at most, 1 or more, "
         "so nothing was scheduled"},
        {std::nullopt, "2020-01-01T00:00:00Z", "schedule_every: `until` \"2020-01-01T00:00:00Z\" is in the past, before "
                                               "the first fire at "},
        {std::nullopt, "soon", "schedule_every: `until` \"soon\" is not a time; it takes one in RFC 3339"},
    };
    for (const auto& c : cases) {
        auto e = every(60);
        e.max_runs = c.max_runs;
        e.until = c.until;
        const auto out = schedule_every(schedule.get(), e, true);
        EXPECT_FALSE(out.ok) << out.text;
        EXPECT_TRUE(out.text.starts_with(c.says)) << out.text;
    }
    // An end after now but before the first fire could never be reached either.
    auto late_start = every(3600);
    // The end is 60 seconds away and the first fire 3600, so until lies in the future and still
    // comes too early.
    late_start.until = utc_timestamp(now + std::chrono::seconds(60));
    const auto out = schedule_every(schedule.get(), late_start, true);
    EXPECT_FALSE(out.ok);
    EXPECT_NE(out.text.find("is before the first fire at"), std::string::npos) << out.text;
    EXPECT_TRUE(schedule->sorted_entries().empty());
}

// A count of fires is said only when they can all happen.
TEST_F(ScheduleTools, ACountBeyondTheClockIsNotPromised) {
    auto daily = every(86'400);
    // That many days is over eleven million years, and the clock ends in 2262. The request is
    // accepted, but the answer must not promise the count.
    daily.max_runs = 4'294'967'295u;
    const auto out = schedule_every(schedule.get(), daily, true);
    EXPECT_TRUE(out.ok);
    EXPECT_NE(out.text.find(", then every day until you cancel it (`max_runs` 4294967295 is more fires than fit "
                            "before the last time this program can keep, so it sets no count) (id="),
              std::string::npos)
        << out.text;
    EXPECT_EQ(out.text.find("4294967295 times"), std::string::npos) << out.text;

    auto bounded = every(60);
    bounded.max_runs = 10;
    // Fires come at 60, 120, 180, 240 and 300 seconds, and the end itself counts, so exactly 5
    // fit. A max_runs of 10 is therefore reported as setting no count, and a max_runs of 5 is
    // reported as given.
    bounded.until = utc_timestamp(now + std::chrono::seconds(300));
    const auto short_end = schedule_every(schedule.get(), bounded, true);
    EXPECT_NE(short_end.text.find(", then every minute until "), std::string::npos) << short_end.text;
    EXPECT_NE(short_end.text.find("(`max_runs` 10 is more fires than fit before its `until`, so it sets no count)"),
              std::string::npos)
        << short_end.text;
    bounded.max_runs = 5;
    const auto fits = schedule_every(schedule.get(), bounded, true);
    EXPECT_NE(fits.text.find(", then every minute, 5 times at most, until "), std::string::npos) << fits.text;
}

TEST_F(ScheduleTools, DelaysPastTheClocksEndAreRefused) {
    struct Case {
        std::optional<std::uint64_t> first_after;
        std::uint64_t interval;
        std::string named;
    };
    // Each value is too far for the clock, and the large ones also test the arithmetic: 1 << 63
    // and UINT64_MAX turn negative if they are cast to a signed 64-bit number, which would put the
    // first fire in the past. With no first_after_secs the interval sets the first fire, so the
    // answer names interval_secs instead.
    const Case cases[] = {
        {1ULL << 40, 60, "`first_after_secs` 1099511627776"},
        {100'000'000'000ULL, 60, "`first_after_secs` 100000000000"},
        {1ULL << 63, 60, "`first_after_secs` 9223372036854775808"},
        {UINT64_MAX, 60, "`first_after_secs` 18446744073709551615"},
        {std::nullopt, 1ULL << 40, "`interval_secs` 1099511627776"},
        {std::nullopt, UINT64_MAX, "`interval_secs` 18446744073709551615"},
    };
    for (const auto& c : cases) {
        // Adds the field and value to any failure, since the checks are the same for every case.
        SCOPED_TRACE(c.named);
        auto e = every(c.interval);
        e.first_after_secs = c.first_after;
        const auto out = schedule_every(schedule.get(), e, true);
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.text, "schedule_every: " + c.named +
                                " puts the first fire after 2262-04-11T23:47:15Z, the last time this program can keep");
    }
    EXPECT_TRUE(schedule->sorted_entries().empty());

    // The last second the clock keeps is still a time; a huge interval after a
    // near first fire only ends the repetition.
    const std::int64_t room =
        (std::chrono::sys_seconds(std::chrono::seconds(9'223'372'035)) - std::chrono::floor<std::chrono::seconds>(now))
            .count();
    // room is 9223372035 - 1800000000 = 7423372035 seconds, so the first fire falls exactly on the
    // last second that can be kept. One second more would be refused.
    auto edge = every(60);
    edge.first_after_secs = static_cast<std::uint64_t>(room);
    EXPECT_TRUE(schedule_every(schedule.get(), edge, true).ok);
    // The same interval was refused above, where it set the first fire. Here the first fire is 30
    // seconds away, so the request is good for one fire.
    auto far_repeat = every(1ULL << 40);
    far_repeat.first_after_secs = 30;
    EXPECT_TRUE(schedule_every(schedule.get(), far_repeat, true).ok);
    const auto entries = schedule->sorted_entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].at, now + std::chrono::seconds(30));
    EXPECT_EQ(utc_timestamp(entries[1].at), "2262-04-11T23:47:15Z");
    // Neither entry is due yet; a time that had wrapped into the past would be taken here.
    EXPECT_TRUE(schedule->take_due(now).empty());
}

// What the accepted line says is what the entry will do: its times to the
// second when it repeats within the minute, a passed time as written, and
// never a repeat it cannot make.
TEST_F(ScheduleTools, TheAcceptedLineSaysWhatWillHappen) {
    // Locals are destroyed in reverse order, so this has to be declared before tz: tz puts TZ back
    // first, and the tzset here then reads the restored value.
    struct ZoneBack {
        ~ZoneBack() { ::tzset(); } // after the zone below is put back
    } zone_back;
    // With UTC0 the expected texts can use the fixture's 08:00 unchanged, with the offset +00:00.
    test_support::EnvVar tz{"TZ", "UTC0"};
    ::tzset();
    struct Every {
        std::uint64_t interval;
        std::optional<std::uint64_t> first_after;
        std::optional<std::int64_t> until_in; // seconds from now
        std::string says;
    };
    // Seconds are shown when the interval is under a minute or the first fire is not on a whole
    // minute: 60 alone gives 08:01, while 60 with a first delay of 7 gives 08:00:07. The last two
    // cases cannot repeat. In the final one the first fire at 3600 is within the end at 3660, but
    // the second at 7200 is not.
    const Every repeats[] = {
        {5, std::nullopt, std::nullopt,
         "it first fires 2027-01-15 08:00:05 +00:00, then every 5 seconds until you cancel it"},
        {30, std::nullopt, 150, "it first fires 2027-01-15 08:00:30 +00:00, then every 30 seconds until 2027-01-15 "
                                "08:02:30 +00:00"},
        {60, std::nullopt, std::nullopt, "it first fires 2027-01-15 08:01 +00:00, then every minute until you cancel it"},
        {60, 7, std::nullopt, "it first fires 2027-01-15 08:00:07 +00:00, then every minute until you cancel it"},
        {1ULL << 40, 30, std::nullopt,
         "it fires once, 2027-01-15 08:00:30 +00:00; a second fire 1099511627776 seconds later would fall after the "
         "last time this program can keep, so it does not repeat"},
        {3600, std::nullopt, 3660,
         "it fires once, 2027-01-15 09:00 +00:00; a second fire 3600 seconds later would fall after its `until`, so "
         "it does not repeat"},
    };
    for (const Every& c : repeats) {
        auto e = every(c.interval);
        e.first_after_secs = c.first_after;
        if (c.until_in) e.until = utc_timestamp(now + std::chrono::seconds(*c.until_in));
        const auto out = schedule_every(schedule.get(), e, true);
        EXPECT_TRUE(out.ok) << out.text;
        // Ending the expected text with " (id=" makes sure that nothing is said between the
        // promise and the id.
        EXPECT_TRUE(out.text.starts_with("scheduled reminder: stretch: " + c.says + " (id=")) << out.text;
    }
    struct At {
        const char* at;
        std::string says;
    };
    // A time still to come is converted to the local zone, so 10:30 +02:00 becomes 08:30 +00:00. A
    // passed time is quoted as written, which also keeps the leap second :60 and the year 0
    // readable, neither of which the clock could give back.
    const At ones[] = {
        {"2027-01-15T08:30:15Z", "for 2027-01-15 08:30:15 +00:00"},
        {"2027-01-15T10:30:00+02:00", "for 2027-01-15 08:30 +00:00"},
        {"1970-01-01T00:00:00Z", "for 1970-01-01T00:00:00Z, a time that has passed, so it fires now"},
        {"0000-01-01T00:00:00Z", "for 0000-01-01T00:00:00Z, a time that has passed, so it fires now"},
        {"2016-12-31T23:59:60Z", "for 2016-12-31T23:59:60Z, a time that has passed, so it fires now"},
    };
    for (const At& c : ones) {
        const auto out = schedule_at(schedule.get(), ScheduleAt{c.at, "reminder", "x", {}, {}}, true);
        EXPECT_TRUE(out.text.starts_with("scheduled reminder: x " + c.says + " (id=")) << out.text;
    }
}

TEST_F(ScheduleTools, CancelAndList) {
    EXPECT_EQ(list_schedule(schedule.get()).text, "schedule: (empty)");
    (void)schedule_every(schedule.get(), every(60), true);
    const std::string id = schedule->sorted_entries().at(0).id;
    EXPECT_TRUE(list_schedule(schedule.get()).text.starts_with("schedule (1 live):\n- ["));
    std::string upper = id;
    // toupper is defined only for unsigned char values and EOF, hence the cast before the call.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // An id in braces and upper case finds its entry, and the answer gives it in the stored form.
    EXPECT_EQ(cancel_schedule(schedule.get(), CancelSchedule{"{" + upper + "}"}).text, "canceled " + id);
    const auto again = cancel_schedule(schedule.get(), CancelSchedule{id});
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.text, "cancel_schedule: no live entry has the id " + id +
                              ", so nothing was cancelled; nothing is scheduled now");
    (void)schedule_every(schedule.get(), every(60), true);
    const std::string live = schedule->sorted_entries().at(0).id;
    // When other entries are live, a failed cancel lists them with their ids, so that the caller
    // can pick the right one at once.
    EXPECT_EQ(cancel_schedule(schedule.get(), CancelSchedule{id}).text,
              "cancel_schedule: no live entry has the id " + id + ", so nothing was cancelled; live now (1):\n- "
              "reminder: stretch (id=" + live + ")");
    // Text that is no id at all gets a different answer from a well-formed id that is not live.
    EXPECT_TRUE(cancel_schedule(schedule.get(), CancelSchedule{"nope"}).text.starts_with("cancel_schedule: bad id: "));
    // A null store is answered with a failed result in each of these tools, not dereferenced. The
    // arguments are otherwise good, so the missing store is the only reason to fail.
    for (const auto& out : {list_schedule(nullptr), cancel_schedule(nullptr, CancelSchedule{id}),
                            schedule_every(nullptr, every(5), true)}) {
        EXPECT_EQ(out.text, "schedule store unavailable");
        EXPECT_FALSE(out.ok);
    }
}

} // namespace
} // namespace tallowin::daemon::tools
