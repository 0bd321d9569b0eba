// The App's shared activity log and the window's copy of it: producers on
// their own threads push while the real frame loop copies.

#include "app_fixture.hpp"

#include "agents/activity/feed.hpp"
#include "agents/agents_watch.hpp"
#include "views/commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace tallowin::app::testing {
namespace {

using namespace std::chrono_literals;

// The system clock may tick finer than activity::Duration, and such a time point doesn't convert
// implicitly, hence the cast.
activity::Time now() { return std::chrono::time_point_cast<activity::Duration>(std::chrono::system_clock::now()); }

// Offsets count from an hour ago, so small ones give times in the past. The dedup key is built
// from the id alone: two steps with one id are duplicates even when their times differ.
activity::ActivityEvent::New step(const std::string& id, activity::Duration at_offset) {
    activity::ActivityEvent::New e;
    e.text = "ran step " + id;
    e.dedup_key = "cc/s1/" + id;
    e.result_key = "r" + id;
    e.at = now() - 1h + at_offset;
    e.source.value = activity::ClaudeSource{.session_id = "s1", .label = "fixing", .cwd = "/w", .helper = {}, .pid = 7};
    return e;
}

// The key must match the result_key that step() builds from the same id; that is how a result
// finds its entry.
activity::ActivityEvent::Result result(const std::string& id) {
    return {.key = "r" + id, .result = {.text = "done " + id, .took = {}, .ended_at = {}, .failed = false}};
}

// Callable from any thread: the log is changed only while the watch's mutex is held, the same
// mutex the test takes to read it.
void push(App& app, std::vector<activity::ActivityEvent> batch) {
    std::lock_guard lock(app.workers.agents.watch->mutex);
    app.workers.agents.watch->activity.push(std::move(batch), now(), *app.workers.agents.newest_seq);
}

TEST(ActivityApp, TheFrameLoopCopiesWhatProducersPush) {
    Headless h;
    App& app = h.make(h.fakes());
    ASSERT_TRUE(app.prefs.config.activity_panel);
    constexpr int kPerProducer = 150;
    std::vector<std::thread> producers;
    for (int p = 0; p < 2; ++p)
        producers.emplace_back([&app, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                const std::string id = std::to_string(p) + "-" + std::to_string(i);
                // The offsets run out of order, so the log can't rely on arrival order: for p = 0,
                // i = 24 gives 888 ms and i = 25 gives 925 % 900 = 25 ms.
                std::vector<activity::ActivityEvent> batch{step(id, std::chrono::milliseconds((i * 37 + p) % 900)),
                                                           step(id, 0s)};  // the same key again
                // Each result arrives one batch after its step, so the last step of each producer,
                // i = 149, has none when the threads end.
                if (i > 0) batch.push_back(result(std::to_string(p) + "-" + std::to_string(i - 1)));
                push(app, std::move(batch));
                if (i % 16 == 0) std::this_thread::yield();
            }
        });
    const auto& feed = app.views.activity;
    const bool copied = h.frames_until([&] { return feed.entries.size() == 2 * kPerProducer; });
    // Joined before the assertion below: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the process.
    for (auto& t : producers) t.join();
    ASSERT_TRUE(copied) << feed.entries.size();
    h.frame();

    {
        std::lock_guard lock(app.workers.agents.watch->mutex);
        const auto& log = app.workers.agents.watch->activity.entries();
        ASSERT_EQ(log.size(), feed.entries.size());
        EXPECT_TRUE(std::equal(log.begin(), log.end(), feed.entries.begin())) << "the same shared entries, in order";
    }
    // 600 steps and 298 results were pushed, yet the last number is 300: neither duplicates nor
    // results use up a sequence number.
    EXPECT_EQ(feed.last_seq, 2u * kPerProducer);
    const auto with_result =
        std::count_if(feed.entries.begin(), feed.entries.end(), [](const auto& e) { return e->result.get() != nullptr; });
    // 149 results from each of the two producers, 298 in all.
    EXPECT_EQ(with_result, 2 * (kPerProducer - 1));

    // A late result shows through the shared entry; nothing is copied again.
    push(app, {result("0-" + std::to_string(kPerProducer - 1))});
    const std::vector<activity::EntryPtr> before = feed.entries;
    h.frame();
    EXPECT_EQ(feed.entries, before);
    // Looked up by text because entries are ordered by time, so the last step pushed need not be
    // at the end.
    const auto last = std::find_if(feed.entries.begin(), feed.entries.end(),
                                   [&](const auto& e) { return e->text == "ran step 0-" + std::to_string(kPerProducer - 1); });
    ASSERT_NE(last, feed.entries.end());
    ASSERT_NE((*last)->result.get(), nullptr);
    EXPECT_EQ((*last)->result.get()->text, "done 0-" + std::to_string(kPerProducer - 1));
}

TEST(ActivityApp, PausedEntriesAreHeldAndMergedByTimeOnResume) {
    Headless h;
    App& app = h.make(h.fakes());
    Frame f = h.frame_handle();
    push(app, {step("middle", 5s)});
    h.frame();
    ASSERT_EQ(app.views.activity.entries.size(), 1u);

    // The command is a toggle: this call pauses the stream and the second one resumes it.
    app.run_command(f, CommandId::PauseActivityStream);
    // Pushed latest first, and on both sides of the entry already shown, so appending the held
    // entries on resume would give the wrong order.
    push(app, {step("later", 9s), step("earlier", 1s)});
    h.frame();
    EXPECT_EQ(app.views.activity.entries.size(), 1u);
    ASSERT_EQ(app.views.activity.held.size(), 2u);

    app.run_command(f, CommandId::PauseActivityStream);
    // No frame is drawn after resuming: the command itself has to merge the held entries.
    std::vector<std::string> order;
    for (const auto& e : app.views.activity.entries) order.push_back(e->text);
    EXPECT_EQ(order, (std::vector<std::string>{"ran step earlier", "ran step middle", "ran step later"}));
}

TEST(ActivityApp, NothingIsCopiedWhileTheDockShowsNeither) {
    Headless h;
    App& app = h.make(h.fakes());
    app.prefs.config.activity_panel = false;
    app.prefs.config.metrics_panel = false;
    push(app, {step("unseen", 0s)});
    h.frame();
    EXPECT_TRUE(app.views.activity.entries.empty());
    // Either panel is enough to start copying again, and what was pushed while both were off is
    // still picked up by the next frame.
    app.prefs.config.metrics_panel = true;
    h.frame();
    EXPECT_EQ(app.views.activity.entries.size(), 1u);
}

// The dock takes the right of the deck's room while either of its parts is on;
// the commands work when config.toml cannot be written, and each failed save says why.
TEST(ActivityApp, TheDockTakesItsWidthFromTheDeckAndSurvivesAnUnwritableConfig) {
    Headless h;
    App& app = h.make_with_unwritable_config();
    Frame f = h.frame_handle();
    h.frame();
    const float right = app.views.deck_room.max_x;
    LogCapture log("warn");
    // Both parts start on. Meters are toggled twice and the stream once, and each toggle tries to
    // save, which gives the counts of two and one below. The setting in memory changes although
    // the save fails.
    app.run_command(f, CommandId::ToggleMeters);
    h.frame();
    EXPECT_FALSE(app.prefs.config.metrics_panel);
    EXPECT_EQ(app.views.deck_room.max_x, right) << "the stream keeps the dock";
    app.run_command(f, CommandId::ToggleActivityStream);
    h.frame();
    EXPECT_EQ(app.views.deck_room.max_x, right + 340) << "nothing shown: no dock";
    app.run_command(f, CommandId::ToggleMeters);
    h.frame();
    EXPECT_EQ(app.views.deck_room.max_x, right);
    EXPECT_EQ(log.count("dock :: could not save the meters setting: "), 2);
    EXPECT_EQ(log.count("dock :: could not save the activity stream setting: "), 1);
    for (const auto& line : log.lines()) {
        // The capture may hold warnings from elsewhere, so only the dock's own lines are checked
        // for their target.
        if (line.text.starts_with("dock :: ")) {
            EXPECT_EQ(line.target, "tallowin::app::dock") << line.text;
        }
    }
}

// While the dock's filter box has the keyboard, what is typed is the filter's,
// not the terminal's.
TEST(ActivityApp, TheFilterBoxTakesTheKeyboardFromTheDeck) {
    Headless h;
    App& app = h.make(h.fakes());
    app.prefs.config.metrics_panel = false;
    h.frame();
    EXPECT_FALSE(app.views.keyboard_elsewhere());
    // The box spans the dock (the right-hand 340 points) below the source chips.
    bool focused = false;
    // The box's exact height isn't assumed: the test clicks downwards in steps of 6 points until a
    // frame reports that the box has the focus.
    for (float y = 90; y < 200 && !focused; y += 6) {
        click(h, {930, y});
        ImGui::GetIO().MousePos = {930, y};
        h.frame();
        focused = app.views.activity.focus_frame.has_value();
    }
    ASSERT_TRUE(focused);
    EXPECT_TRUE(app.views.keyboard_elsewhere());
    // Dear ImGui only queues these characters; the next frame hands them to the focused box, so
    // the search text is read after it.
    ImGui::GetIO().AddInputCharactersUTF8("build");
    h.frame();
    EXPECT_EQ(app.views.activity.search, "build");
}

} // namespace
} // namespace tallowin::app::testing
