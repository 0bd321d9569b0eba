// The window's focus as the agent watchers and the meters sampler learn it.

#include "app/window_focus.hpp"

#include "agents/fleet/worker.hpp"
#include "app/workers.hpp"
#include "metrics/sampler_thread.hpp"

#include <gtest/gtest.h>

namespace tallowin::app {
namespace {

TEST(WindowFocus, ComingBackWakesTheWatchersAndTheSamplerGoingAwayWakesNobody) {
    AgentsControl agents(false, false, false);
    metrics::MeterHandle meters;
    // Counts the wakes still queued. The test never takes one out, so the numbers add up from step
    // to step and a surplus wake would show as 2.
    const auto wakes = [&] {
        return std::array<std::size_t, 4>{agents.claude_wake->size(), agents.torvane_wake->size(), agents.fleet->size(),
                                          meters.pending_wakes()};
    };
    const std::array<std::size_t, 4> none{0, 0, 0, 0}, one_each{1, 1, 1, 1};

    tell_window_focus(agents, meters, true);
    EXPECT_EQ(wakes(), none) << "focused from the start: nothing changed";
    tell_window_focus(agents, meters, false);
    EXPECT_FALSE(agents.flags->window_focused);
    EXPECT_FALSE(meters.flags()->fast);
    EXPECT_EQ(wakes(), none) << "they slow down on their own";
    // Losing focus twice must leave the state as it was, so that the return below still counts as
    // one change and wakes each queue once.
    tell_window_focus(agents, meters, false);
    tell_window_focus(agents, meters, true);
    EXPECT_TRUE(agents.flags->window_focused);
    // The sampler's fast flag follows the focus, so it is already set when the queued wake is
    // taken.
    EXPECT_TRUE(meters.flags()->fast);
    EXPECT_EQ(wakes(), one_each) << "told in the same frame the focus came back";
    tell_window_focus(agents, meters, true);
    EXPECT_EQ(wakes(), one_each) << "only the change wakes";
}

} // namespace
} // namespace tallowin::app
