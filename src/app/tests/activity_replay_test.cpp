// The replayed activity lines: what each becomes, and what is left alone.

#include "app/activity_replay.hpp"

#include "agents/activity/entry.hpp"

#include <gtest/gtest.h>

namespace tallowin::app {
namespace {

TEST(ActivityReplay, LinesBecomeEventsAndMalformedOnesNothing) {
    // Tabs split the fields: source, text, steps, result. The step's "\\n" reaches the parser as a
    // backslash and an n and comes out as a real newline, while the closing "\r" is dropped.
    auto events = replay_events("builder\tran the build\tmake\\nmake test\r");
    ASSERT_EQ(events.size(), 1u);
    const auto& made = std::get<activity::ActivityEvent::New>(events[0].value);
    EXPECT_EQ(made.text, "ran the build");
    EXPECT_EQ(activity::source_label(made.source), "builder");
    ASSERT_EQ(made.steps.size(), 1u);
    EXPECT_EQ(std::get<activity::Plain>(made.steps[0].body).text, "make\nmake test");
    EXPECT_FALSE(made.result.has_value()) << "no fourth field: it waits for its result";
    EXPECT_EQ(made.result_key, "replay/ran the build");

    // The third field is empty but still holds its place, so "looks fine" is read as the result
    // and not as a step.
    events = replay_events("reviewer\tread it\t\tlooks fine");
    const auto& done = std::get<activity::ActivityEvent::New>(events.at(0).value);
    EXPECT_TRUE(done.steps.empty());
    ASSERT_TRUE(done.result.has_value());
    EXPECT_EQ(done.result->text, "looks fine");

    // "=" in place of a source makes the line a result. Its key is "replay/" plus the text, the
    // same as the first event's result_key, which ties the two.
    events = replay_events("=\tran the build\tall built");
    const auto& result = std::get<activity::ActivityEvent::Result>(events.at(0).value);
    EXPECT_EQ(result.key, "replay/ran the build");
    EXPECT_EQ(result.result.text, "all built");

    for (const char* bad : {"", "only a name", "name\t", "=\tno result"})
        EXPECT_TRUE(replay_events(bad).empty()) << bad;
}

} // namespace
} // namespace tallowin::app
