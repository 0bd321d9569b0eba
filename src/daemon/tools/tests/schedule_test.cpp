/*
 * Checks the schedule store, and the code that fires its entries, against a clock the tests move
 * by hand. Entries come in through add or through a log written straight to disk, and
 * fire_due_schedule hands those that are due to hooks that note what ran and in what order.
 * Opening the same directory again replays the log, which shows what was really kept there. Log
 * lines, messages and rendered times are often compared as exact text, so changing their wording
 * breaks these tests.
 */
#include "daemon/tools/schedule.hpp"

#include "daemon/brain/chat_line.hpp"
#include "daemon/tests/support.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

using namespace tallowin::daemon;
using namespace std::chrono;
using test_support::EnvVar;
using test_support::LogCapture;
namespace fs = std::filesystem;

namespace {

// Dereferences the parse result unchecked, so it is only for literals known to be valid RFC 3339
// times.
UtcTime utc(std::string_view text) { return *parse_rfc3339(text); }

// This is 16:30 in the fixture's zone, so rendered times below say 16:30 +02:00 where log lines
// say 14:30:00Z.
const UtcTime T = utc("2026-05-04T14:30:00Z");

ScheduleKind reminder(std::string body) { return {ScheduleKind::Reminder{std::move(body)}}; }
ScheduleKind prompt(std::string body) { return {ScheduleKind::Prompt{std::move(body)}}; }

// getline yields nothing after a final newline, so the size is the number of log lines. A file
// that cannot be opened gives an empty list.
std::vector<std::string> file_lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The store reads the time through a lambda over now, so a test moves the clock by assigning to
// now, with no need to reopen. The default hooks write what they are told into events; a test that
// counts or inspects fires replaces one hook and leaves the others.
struct Sched : ::testing::Test {
    testing_support::TempDir dir{"schedule"};
    EnvVar tz{"TZ", "UTC-2"}; // POSIX: two hours east of UTC
    UtcTime now = T;
    std::shared_ptr<Schedule> schedule;
    std::vector<std::string> events;
    FiringHooks hooks;

    // tz has already changed TZ when this runs, and tzset makes the C library read it before any
    // time is rendered.
    void SetUp() override {
        ::tzset();
        reopen();
        hooks.record_line = [this](std::string line) { events.push_back("line " + line); };
        hooks.run_tool = [this](const ToolCall& call, bool) { events.push_back(std::string("tool ") + std::string(call.tag())); };
        hooks.repaint = [this] { events.push_back("repaint"); };
        // The flag follows the entry's by_operator: a prompt added with false shows up as a "self"
        // event.
        hooks.run_prompt = [this](std::string text, bool op) { events.push_back((op ? "op " : "self ") + text); };
    }
    void TearDown() override { ::tzset(); }
    // Replaces the store with one rebuilt from the log in the same directory. ASSERT_TRUE returns
    // from this helper only, so after a failed open the previous schedule stays in place and the
    // calling test goes on.
    void reopen() {
        auto opened = Schedule::open(dir.path(), [this] { return now; });
        ASSERT_TRUE(opened) << opened.error().message;
        schedule = *opened;
    }
    fs::path log() const { return dir / "schedule.jsonl"; }
};

TEST_F(Sched, LinesRoundTripAndReplay) {
    auto a = schedule->add(T, std::nullopt, reminder("stand up"), std::nullopt, false);
    ASSERT_TRUE(a);
    // This entry fills note and recurrence, which the first leaves null, so the comparison after
    // reopening covers both forms.
    auto b = schedule->add(T + seconds(1), "n", prompt("p"), Recurrence{60, std::nullopt, 2}, true);
    ASSERT_TRUE(b);
    // The line is compared byte for byte, which fixes the key order, the explicit nulls and the
    // UTC form ending in Z. created_at equals at because now is still T.
    EXPECT_EQ(file_lines(log()).at(0),
              R"({"op":"add","entry":{"id":")" + a->id +
                  R"(","at":"2026-05-04T14:30:00Z","created_at":"2026-05-04T14:30:00Z","note":null,)"
                  R"("kind":{"kind":"reminder","body":"stand up"},"recurrence":null,"by_operator":false}})");
    reopen();
    auto entries = schedule->sorted_entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], *a);
    EXPECT_EQ(entries[1], *b);
    // Cancelling an id that is no longer live is an ordinary false, not an error, so both results
    // can be dereferenced.
    EXPECT_EQ(*schedule->cancel(a->id), true);
    EXPECT_EQ(*schedule->cancel(a->id), false);
    reopen();
    EXPECT_EQ(schedule->sorted_entries().size(), 1u);
}

TEST_F(Sched, ABadByteCostsOnlyItsLine) {
    // n has to be a single digit, since it completes the last group of the id.
    auto entry = [](int n, std::string_view body) {
        return R"({"op":"add","entry":{"id":"5a1c7e0e-0000-4000-8000-00000000000)" + std::to_string(n) +
               R"(","at":"2026-05-04T14:30:00Z","created_at":"2026-05-04T14:00:00Z",)"
               R"("kind":{"kind":"reminder","body":")" +
               std::string(body) + R"("}}})" + "\n";
    };
    // The byte 0xFF never occurs in UTF-8. The escape stops before the "o", which is not a hex
    // digit.
    const std::string text = entry(1, "one") + entry(2, "tw\xffo") + entry(3, "three");
    dir.write("schedule.jsonl", text);
    LogCapture capture;
    reopen();
    ASSERT_TRUE(schedule) << "the schedule opens";
    const auto entries = schedule->sorted_entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, "5a1c7e0e-0000-4000-8000-000000000001");
    EXPECT_EQ(entries[1].id, "5a1c7e0e-0000-4000-8000-000000000003");
    EXPECT_TRUE(capture.has("daemon schedule :: log line 2 is not UTF-8 text — skipped"));
    EXPECT_EQ(dir.read("schedule.jsonl"), text) << "the damaged log is left as it is";
}

TEST_F(Sched, TombstonesAndMalformedLines) {
    const std::string id = "5a1c7e0e-0000-4000-8000-000000000001";
    const std::string add = R"({"op":"add","entry":{"id":")" + id +
                            R"(","at":"2026-05-04T16:30:00+02:00","created_at":"2026-05-04T14:00:00Z",)"
                            R"("kind":{"kind":"reminder","body":"x"}}})";
    // The id is in upper case and braces; it is loaded in the plain lower-case form checked at the
    // end.
    const std::string other = R"({"op":"add","entry":{"id":"{5A1C7E0E-0000-4000-8000-000000000002}",)"
                              R"("at":"2026-05-04T14:30:00Z","created_at":"2026-05-04T14:00:00Z",)"
                              R"("kind":{"kind":"prompt","body":"y"},"by_operator":true}})";
    dir.write("schedule.jsonl", R"({"op":"fired","id":")" + id + R"(","at":"2026-05-04T14:30:00Z"})" "\r\n" + add +
                                    "\r\n\n" + R"({"op":"snooze","id":")" + id + R"(","at":"2026-05-04T14:30:00Z"})" +
                                    "\n" + other + " trailing\nnot json\n" +
                                    R"({"op":"add","entry":{"id":"5a1c7e0e-0000-4000-8000-000000000003","at":"2026-05-04T14:30:00Z","created_at":"2026-05-04T14:00:00Z","kind":{"kind":"reminder","body":"z"},"by_operator":null}})" +
                                    "\n" + other + "\n");
    LogCapture capture;
    reopen();
    EXPECT_EQ(capture.starting_with("daemon schedule :: malformed log line ").size(), 4u);
    EXPECT_EQ(capture.starting_with("daemon schedule :: malformed log line 4: ").size(), 1u) << "the snooze line";
    EXPECT_TRUE(capture.has("daemon schedule :: loaded 1 pending entries"));
    auto entries = schedule->sorted_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, "5a1c7e0e-0000-4000-8000-000000000002");
    EXPECT_TRUE(entries[0].by_operator);
    EXPECT_FALSE(entries[0].note);
}

// A hand-moved log whose `next` line comes before its `add` still holds one
// entry per id, and it fires as often as that entry says.
TEST_F(Sched, OneIdIsOneEntryWhateverTheOrderOfItsLines) {
    const std::string id = "5a1c7e0e-0000-4000-8000-000000000001";
    // fmt turns doubled braces into single ones, so only the four bare {} take arguments.
    const auto line = [&](std::string_view op, std::string_view at, int runs_remaining) {
        return fmt::format(R"({{"op":"{}","entry":{{"id":"{}","at":"{}","created_at":"2026-05-04T14:00:00Z",)"
                           R"("kind":{{"kind":"reminder","body":"r"}},"recurrence":{{"interval_secs":60,)"
                           R"("until":null,"runs_remaining":{}}}}}}})",
                           op, id, at, runs_remaining);
    };
    // The next line (14:31, 2 runs left) wins over both add lines (14:30, 3 runs left), although
    // they come after it.
    dir.write("schedule.jsonl", line("next", "2026-05-04T14:31:00Z", 2) + "\n" +
                                    line("add", "2026-05-04T14:30:00Z", 3) + "\n" +
                                    line("add", "2026-05-04T14:30:00Z", 3) + "\n");
    reopen();
    const auto entries = schedule->sorted_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].at, T + seconds(60));
    int fires = 0;
    hooks.record_line = [&](std::string) { ++fires; };
    // Fires come at 14:31, 14:32 and 14:33 while runs_remaining goes 2, 1, 0. The other seven
    // rounds are there to show up any extra fire.
    for (int i = 0; i < 10; ++i) {
        now += seconds(60);
        fire_due_schedule(*schedule, hooks);
    }
    EXPECT_EQ(fires, 3);
    EXPECT_TRUE(schedule->sorted_entries().empty());
}

TEST_F(Sched, TimesBeyondTheClockKeepTheirPlace) {
    // The body is the first four characters of the time, the year, so the event tells which entry
    // fired.
    const auto line = [](int n, std::string_view at) {
        return fmt::format(R"({{"op":"add","entry":{{"id":"5a1c7e0e-0000-4000-8000-00000000000{}","at":"{}",)"
                           R"("created_at":"2026-05-04T14:00:00Z","kind":{{"kind":"reminder","body":"{}"}}}}}})",
                           n, at, at.substr(0, 4));
    };
    dir.write("schedule.jsonl", line(1, "2300-01-01T00:00:00Z") + "\n" + line(2, "9999-12-31T23:59:59Z") + "\n" +
                                    line(3, "0000-01-01T00:00:00Z") + "\n");
    reopen();
    ASSERT_EQ(schedule->sorted_entries().size(), 3u);
    fire_due_schedule(*schedule, hooks);
    // Midnight UTC reads 02:00 in the fixture's zone.
    EXPECT_EQ(events, (std::vector<std::string>{"line ⏰ scheduled @ 02:00 +02:00: 0000", "repaint"}))
        << "only the entry of year 0 is due";
    const auto left = schedule->sorted_entries();
    ASSERT_EQ(left.size(), 2u);
    // Both late times are pulled back to the last second the clock keeps. Wrapping round instead
    // would put them in the past, where they would fire at once.
    for (const auto& e : left) EXPECT_EQ(utc_timestamp(e.at), "2262-04-11T23:47:15Z");
}

TEST_F(Sched, FiringOrderAndTheFiredLineFirst) {
    // Added out of time order on purpose: "stretch" is due five minutes before "think" and has to
    // fire first.
    ASSERT_TRUE(schedule->add(T, std::nullopt, prompt("think"), std::nullopt, false));
    ASSERT_TRUE(schedule->add(T - minutes(5), std::nullopt, reminder("stretch"), std::nullopt, true));
    ASSERT_TRUE(schedule->add(T + seconds(1), std::nullopt, reminder("later"), std::nullopt, true));
    hooks.record_line = [this](std::string line) {
        // Each entry's fired line is on disk before it runs.
        events.push_back("line " + line + " (lines on disk: " + std::to_string(file_lines(log()).size()) + ")");
    };
    fire_due_schedule(*schedule, hooks);
    ASSERT_EQ(events.size(), 3u);
    // Three add lines and two fired lines make 5, so both due entries were marked on disk before
    // the first one ran. A crash in between can lose a fire but not repeat one.
    EXPECT_EQ(events[0], "line ⏰ scheduled @ 16:25 +02:00: stretch (lines on disk: 5)");
    EXPECT_EQ(events[1], "repaint");
    // A prompt not set by the operator gets an introduction, and its body goes into a fenced
    // block. No repaint follows it, unlike the reminder.
    EXPECT_TRUE(events[2].starts_with("self A follow-up you scheduled for yourself earlier came due. It is your own"))
        << events[2];
    EXPECT_TRUE(events[2].ends_with(":\n```text\nthink\n```")) << events[2];
    EXPECT_EQ(schedule->sorted_entries().size(), 1u);
}

TEST_F(Sched, Recurrence) {
    LogCapture capture;
    ASSERT_TRUE(schedule->add(T, std::nullopt, reminder("r"), Recurrence{60, std::nullopt, std::nullopt}, false));
    const auto first_id = schedule->sorted_entries()[0].id;
    // At 150 seconds the times T+60 and T+120 have passed as well. They are not made up one by
    // one: there is a single fire, labelled with the original 16:30, and the next time is T+180,
    // the first step of 60 after now.
    now = T + seconds(150);
    fire_due_schedule(*schedule, hooks);
    auto next = schedule->sorted_entries();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].at, T + seconds(180));
    EXPECT_EQ(next[0].id, first_id);
    EXPECT_EQ(std::ranges::count(events, std::string("line ⏰ scheduled @ 16:30 +02:00: r")), 1);

    struct Case {
        std::optional<UtcTime> until;
        bool re_added;
    };
    // until is inclusive. The next time is T+60, which is kept with until T+60 and dropped with
    // until T+59.
    for (const auto& c : {Case{T + seconds(60), true}, Case{T + seconds(59), false}}) {
        testing_support::TempDir other("schedule-until");
        // The next time is worked out from now, so the clock has to go back to T; left at T+150 it
        // would give T+180, past both ends.
        now = T;
        auto s = *Schedule::open(other.path(), [this] { return now; });
        ASSERT_TRUE(s->add(T, std::nullopt, reminder("u"), Recurrence{60, c.until, std::nullopt}, false));
        fire_due_schedule(*s, hooks);
        EXPECT_EQ(s->sorted_entries().size(), c.re_added ? 1u : 0u);
    }
    EXPECT_TRUE(capture.has("daemon schedule :: recurrence exhausted for `reminder: u`"));
}

TEST_F(Sched, ARepeatKeepsItsIdAndItsFirstIdCancelsIt) {
    ASSERT_TRUE(schedule->add(T, std::nullopt, reminder("r"), Recurrence{5, std::nullopt, std::nullopt}, false));
    const auto id = schedule->sorted_entries().at(0).id;
    int fires = 0;
    hooks.record_line = [&](std::string) { ++fires; };
    // Fires at T, T+5 and T+10, reading the log back after each one.
    for (int i = 0; i < 3; ++i) {
        fire_due_schedule(*schedule, hooks);
        now += seconds(5);
        reopen(); // the log read back holds the same entry
        ASSERT_EQ(schedule->sorted_entries().size(), 1u);
        EXPECT_EQ(schedule->sorted_entries()[0].id, id);
        EXPECT_EQ(schedule->sorted_entries()[0].at, T + seconds(5 * (i + 1)));
    }
    EXPECT_EQ(fires, 3);
    EXPECT_EQ(*schedule->cancel(id), true);
    // now is T+15, exactly when the repeat was due, so the first round would fire if the cancel
    // had not held.
    for (int i = 0; i < 3; ++i) {
        fire_due_schedule(*schedule, hooks);
        now += seconds(5);
    }
    EXPECT_EQ(fires, 3);
    reopen();
    EXPECT_TRUE(schedule->sorted_entries().empty());

    // Cancelled between its fire and its next time, it stays cancelled.
    ASSERT_TRUE(schedule->add(now, std::nullopt, reminder("s"), Recurrence{5, std::nullopt, std::nullopt}, false));
    const auto second = schedule->sorted_entries().at(0).id;
    // When the hook runs, the repeat is already back in the store under the same id, so cancel
    // finds it and answers true. Putting it back after the hook would undo the cancel.
    hooks.record_line = [&](std::string) { EXPECT_EQ(*schedule->cancel(second), true); };
    fire_due_schedule(*schedule, hooks);
    EXPECT_TRUE(schedule->sorted_entries().empty());
    EXPECT_EQ(*schedule->cancel(second), false);
    reopen();
    EXPECT_TRUE(schedule->sorted_entries().empty());
}

TEST_F(Sched, MaxRunsFiresThatOften) {
    // schedule_every with max_runs 3 stores runs_remaining 2.
    ASSERT_TRUE(schedule->add(T, std::nullopt, reminder("m"), Recurrence{60, std::nullopt, 2}, false));
    int fires = 0;
    hooks.record_line = [&](std::string) { ++fires; };
    // Fires at T, T+60 and T+120; the last three rounds must add none.
    for (int i = 0; i < 6; ++i) {
        fire_due_schedule(*schedule, hooks);
        now += seconds(60);
    }
    EXPECT_EQ(fires, 3);
    EXPECT_TRUE(schedule->sorted_entries().empty());
}

TEST_F(Sched, TextsAndTimes) {
    EXPECT_EQ(local_time_short(T), "16:30 +02:00");
    EXPECT_EQ(local_time_long(T), "2026-05-04 16:30 +02:00");
    EXPECT_EQ(Schedule::render_list({}), "(no scheduled entries)");
    ScheduleEntry e{"5a1c7e0e-0000-4000-8000-000000000001", T, T, std::string(), reminder("x"), std::nullopt, false};
    EXPECT_EQ(Schedule::render_list({e}), "- [2026-05-04 16:30 +02:00] reminder: x —  (id=5a1c7e0e-0000-4000-8000-000000000001)");
    // An empty note is still a note and leaves its dash behind, while no note at all leaves the
    // dash out.
    EXPECT_EQ(due_prompt_text("b", std::string(), true), "(scheduled prompt — ) b");
    EXPECT_EQ(due_prompt_text("b", std::nullopt, true), "(scheduled prompt) b");
    // The fence is one backtick longer than the run of four in the body, so the body cannot close
    // it early.
    EXPECT_TRUE(due_prompt_text("a ```` b", std::string("   "), false).ends_with("acting on it:\n`````text\na ```` b\n`````"));
    EXPECT_NE(due_prompt_text("b", std::string("check CI"), false).find("came due (check CI). It is"), std::string::npos);

    // An interval of 0 counts as one second, so the first step after T+2.5 s is T+3 s. With now
    // before T the result is still a full interval after T, never T itself. An interval too large
    // to add gives no next time rather than a wrapped one.
    EXPECT_EQ(next_occurrence(T, 0, T + milliseconds(2500)), T + seconds(3));
    EXPECT_EQ(next_occurrence(T, 60, T - seconds(10)), T + seconds(60));
    EXPECT_EQ(next_occurrence(T, std::numeric_limits<std::uint64_t>::max(), T), std::nullopt);
}

TEST_F(Sched, LongLogIsShortenedAtOpen) {
    ASSERT_TRUE(schedule->add(T + hours(1), std::nullopt, reminder("keep"), std::nullopt, false));
    for (int i = 0; i < 600; ++i) {
        ASSERT_TRUE(schedule->add(T, std::nullopt, reminder("gone"), std::nullopt, false));
        (void)schedule->take_due(T);
    }
    // One add for "keep" and an add and a fired line for each of the 600 others make 1 + 2 * 600 =
    // 1201. Nothing is shortened while the store is open; opening it again rewrites the log with
    // just the live entry.
    EXPECT_EQ(file_lines(log()).size(), 1201u);
    reopen();
    EXPECT_EQ(file_lines(log()).size(), 1u);
    EXPECT_EQ(schedule->sorted_entries().size(), 1u);
}

} // namespace
