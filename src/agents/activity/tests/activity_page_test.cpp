// The dock's texts of one entry: durations, fences, the Markdown page, the
// copied input, and the stream's filters.

#include "agents/activity/feed.hpp"
#include "agents/activity/page.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

namespace tallowin::activity {
namespace {

using namespace std::chrono_literals;

// Builds the instant through `mktime`, in the machine's own zone, because the expected texts spell
// out local hours. The arguments are calendar numbers: month 12 becomes `tm_mon` 11 and year 2026
// becomes `tm_year` 126.
Time local_time(int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    // -1 lets `mktime` find out whether daylight saving holds on that date; a fixed 0 could put
    // summer dates an hour off.
    tm.tm_isdst = -1;
    return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::from_time_t(std::mktime(&tm)));
}

// Entries start at the same instant, 10:00 on 6 December 2026, which is the time the expected
// pages below print. No result, steps or own duration are set here, so a test adds just what it
// checks.
std::shared_ptr<ActivityEntry> entry(ActivitySource source, std::string text = "ran make") {
    auto e = std::make_shared<ActivityEntry>();
    e->text = std::move(text);
    e->source = std::move(source);
    e->at = local_time(2026, 12, 6, 10, 0);
    return e;
}

// The session id is derived from the label, so two calls with the same label describe the same
// session, while "Fixer" and "fixer" are two different ones. The filter test below relies on both.
ActivitySource claude(std::string label, std::optional<std::string> helper = {}) {
    return {ClaudeSource{.session_id = "s-" + label, .label = label, .cwd = "/w", .helper = std::move(helper), .pid = 7}};
}

TEST(ActivityPage, FormatDuration) {
    struct Case {
        std::uint64_t seconds;
        std::uint32_t nanos;
        const char* expected;
    };
    // Milliseconds are cut, not rounded (999,999,999 ns is "999ms"), but seconds are rounded to
    // one decimal, so 59.99 s reads "60.0s" and not "1m 0s". Nanoseconds beyond a second carry
    // over. Hours are the largest unit: 90,061 s is 25 h, 1 min and 1 s, and the last second is
    // not shown.
    const Case cases[] = {
        {0, 0, "0ms"},          {0, 999'999'999, "999ms"}, {1, 0, "1.0s"},       {59, 990'000'000, "60.0s"},
        {60, 0, "1m 0s"},       {3600, 0, "1h 0m"},        {90'061, 0, "25h 1m"}, {0, 4'000'000'000u, "4.0s"},
        {UINT64_MAX, 0, "5124095576030431h 0m"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_duration(c.seconds, c.nanos), c.expected) << c.seconds << " " << c.nanos;
}

TEST(ActivityPage, DurationComesFromTheEntryThenItsResult) {
    auto e = entry(claude("a"));
    EXPECT_EQ(entry_duration(*e), std::nullopt) << "no result yet";
    // With `took` empty the duration has to come from `ended_at` minus `at`. An end one second
    // before the start must give no duration rather than a negative one.
    e->result.set({.text = "", .took = {}, .ended_at = e->at - 1s, .failed = false});
    EXPECT_EQ(entry_duration(*e), std::nullopt) << "an end before the start";
    auto f = entry(claude("a"));
    f->result.set({.text = "", .took = {}, .ended_at = f->at + 3s, .failed = false});
    EXPECT_EQ(entry_duration(*f), Duration(3s));
    // The result still says three seconds here, so getting two proves which source wins.
    f->took = 2s;
    EXPECT_EQ(entry_duration(*f), Duration(2s)) << "the entry's own time first";
}

TEST(ActivityPage, CodeFenceOutrunsTheTextsBackticks) {
    // The fence is at least three backticks and otherwise one longer than the longest run inside:
    // a run of two keeps three, a run of four needs five. Line feeds at the end of the text are
    // dropped, so no blank line stands before the closing fence.
    EXPECT_EQ(code_fence("a ``b`` c\n\n", ""), "```\na ``b`` c\n```");
    EXPECT_EQ(code_fence("x ```` y", "diff"), "`````diff\nx ```` y\n`````");
    EXPECT_EQ(code_fence("line\r\n", ""), "```\nline\r\n```") << "a carriage return stays";
}

TEST(ActivityPage, PageOfAnEntry) {
    auto e = entry(claude("fixer", "tests"));
    e->params = {{"cwd", "/w"}};
    e->steps = {{"command", Code{"make"}}, {"file", Edit{"a\n", "b\n"}}};
    e->expects_result = true;
    // The meta line runs agent, helper, place, time. Parameters become a list, and an `Edit` step
    // becomes a `diff` fence whose lines carry "- " and "+ ".
    const std::string head = "# ran make\n\n**fixer** · helper: tests · in tile 3 · 2026-12-06 10:00:00\n"
                             "\n- cwd: /w\n\n## command\n\n```\nmake\n```\n\n## file\n\n```diff\n- a\n+ b\n```\n";
    EXPECT_EQ(entry_page(*e, "in tile 3"), head + "\n_still waiting for its result_\n");

    // An empty place leaves no gap in the meta line, and the duration is added at its end. The
    // result goes through the same fence rule as the steps, so its four backticks call for a fence
    // of five.
    e->result.set({.text = "four ```` ticks", .took = 1500ms, .ended_at = {}, .failed = true});
    EXPECT_EQ(entry_page(*e, ""),
              "# ran make\n\n**fixer** · helper: tests · 2026-12-06 10:00:00 · took 1.5s\n"
              "\n- cwd: /w\n\n## command\n\n```\nmake\n```\n\n## file\n\n```diff\n- a\n+ b\n```\n"
              "\n## result — it failed\n\n`````\nfour ```` ticks\n`````\n");

    // A result that arrived without text differs from one that has not arrived: it gets its own
    // heading and a line saying so.
    auto empty = entry(claude("fixer"));
    empty->result.set({});
    EXPECT_TRUE(entry_page(*empty, "").ends_with("\n## result\n\n_nothing came back_\n"));
    auto report = entry(claude("fixer"));
    EXPECT_TRUE(entry_page(*report, "").ends_with("10:00:00\n")) << "a report that expects nothing ends at its meta line";
    // The text part is held to 40 characters with the ellipsis counted, hence 39 of the 50 remain.
    EXPECT_EQ(page_title(*entry(claude("fixer"), std::string(50, 'x'))), "fixer · " + std::string(39, 'x') + "…");
}

TEST(ActivityPage, CopiedInputNamesStepsOnlyWhenThereAreSeveral) {
    auto one = entry(claude("a"));
    one->steps = {{"n1", Plain{"t1"}}};
    EXPECT_EQ(input_text(*one), "t1");
    auto two = entry(claude("a"));
    two->steps = {{"n1", Plain{"t1"}}, {"n2", Code{"t2"}}};
    EXPECT_EQ(input_text(*two), "n1:\nt1\n\nn2:\nt2");
    // An edit with two empty sides must copy as nothing at all, without a label or diff marks.
    auto edit = entry(claude("a"));
    edit->steps = {{"file", Edit{"", ""}}};
    EXPECT_EQ(input_text(*edit), "");
}

TEST(ActivityPage, TimeLabelsAndPausedTexts) {
    const Time now = local_time(2026, 12, 6, 12, 0);
    EXPECT_EQ(time_label(local_time(2026, 12, 6, 9, 5), now), "09:05");
    // One minute apart but across midnight: the calendar day decides, not the time elapsed.
    EXPECT_EQ(time_label(local_time(2026, 12, 5, 23, 59), local_time(2026, 12, 6, 0, 0)), "Dec 5 23:59");
    EXPECT_EQ(time_label(local_time(2025, 12, 6, 9, 5), now), "Dec 6 09:05") << "a year ago is another day";

    EXPECT_EQ(paused_banner(0), "paused · resume");
    EXPECT_EQ(paused_banner(1), "paused · 1 new · resume");
    EXPECT_EQ(paused_banner(7), "paused · 7 new · resume");
    // From 1,000 on the count is given in thousands with one decimal, cut and not rounded, so
    // 1,999 reads "1.9k". With nothing held, the mark stands alone.
    const std::pair<std::size_t, const char*> badges[] = {
        {0, "‖"}, {999, "‖999"}, {1000, "‖1.0k"}, {1234, "‖1.2k"}, {12'345, "‖12.3k"}, {1999, "‖1.9k"}};
    for (const auto& [held, text] : badges) EXPECT_EQ(paused_badge(held), text) << held;
}

// Sets `dirty` first, because `refresh_rows` leaves the rows of a clean feed alone and a changed
// filter would have no effect. `rows` holds indexes into `entries`, so the texts come back in the
// order shown.
std::vector<std::string> shown(ActivityFeed& feed) {
    feed.dirty = true;
    feed.refresh_rows();
    std::vector<std::string> out;
    for (const std::size_t i : feed.rows) out.push_back(feed.entries[i]->text);
    return out;
}

TEST(ActivityPage, FiltersBySourceAgentAndSearch) {
    ActivityFeed feed;
    const auto add = [&](ActivitySource s, std::string text) {
        auto e = entry(std::move(s), std::move(text));
        // Taken before the push, so the numbers run from 1.
        e->seq = feed.entries.size() + 1;
        feed.entries.push_back(e);
    };
    add(claude("Fixer"), "BUILD passed");
    add(claude("fixer", "Ärger"), "wrote notes");
    add({TorvaneSource{.label = "planner", .machine = {}, .agent_id = {}, .run_id = {}}}, "planned");
    add({TorvaneSource{.label = "runner", .machine = "box", .agent_id = {}, .run_id = {}}}, "ran on box");
    add({MachineSource{.machine = "lab", .run_id = "r", .label = "inside"}}, "inside run");
    add({RemoteSource{.computer = "laptop", .computer_id = "l1", .session_id = "s", .label = "far"}}, "far away");

    EXPECT_EQ(shown(feed).size(), 6u);
    // The switch goes by where an agent runs and not by its source type alone: the planner, whose
    // machine is empty, stays while the runner on "box" goes.
    feed.show[2] = false;
    EXPECT_EQ(shown(feed), (std::vector<std::string>{"BUILD passed", "wrote notes", "planned", "far away"}))
        << "vortel hides torvane agents on a machine and machine runs";
    feed.show = {false, false, false, false};
    EXPECT_TRUE(shown(feed).empty());
    feed.show = {true, true, true, true};

    // The search ignores blanks around it and letter case; neither could match "BUILD passed" as
    // typed.
    feed.search = "  Build ";
    EXPECT_EQ(shown(feed), (std::vector<std::string>{"BUILD passed"}));
    feed.search = "ärger";
    EXPECT_EQ(shown(feed), (std::vector<std::string>{"wrote notes"})) << "a helper's name, lower-cased beyond ASCII";
    feed.search = "LAB";
    EXPECT_EQ(shown(feed), (std::vector<std::string>{"inside run"})) << "the place text";
    feed.search.clear();

    // The key comes from a freshly built source, so it matches the entry by value. Entry two
    // differs in the case of its label and must stay hidden.
    feed.only_agent = {agent_key(claude("Fixer")), "Fixer"};
    EXPECT_EQ(shown(feed), (std::vector<std::string>{"BUILD passed"})) << "keys differing in case are other agents";
    feed.show_everything();
    EXPECT_EQ(shown(feed).size(), 6u);

    // `search` is written without setting `dirty`, so the rows stay as they were. Code that
    // changes a filter field directly has to mark the feed dirty as well, as `shown` does.
    feed.search = "x";
    feed.refresh_rows();
    const auto before = feed.rows;
    feed.search = "passed";
    feed.refresh_rows();
    EXPECT_EQ(feed.rows, before) << "nothing is recomputed while the feed is clean";
}

} // namespace
} // namespace tallowin::activity
