// The window's copy of what the agent watchers published.

#include "app/agent_notices.hpp"

#include "agents/agents_watch.hpp"
#include "app/face_handoff.hpp"
#include "app/view_states.hpp"

#include <gtest/gtest.h>

namespace tallowin::app {
namespace {

fleet::FleetComputer copy_test_computer(std::string label, bool stale) {
    fleet::FleetComputer c;
    c.label = std::move(label);
    c.stale = stale;
    claude::ClaudeSession s;
    s.session_id = "s-1";
    s.name = "web";
    c.sessions = {s};
    return c;
}

TEST(AgentsCopy, TheWindowCopiesOnlyWhatWasPublishedSinceAndTheFaceHearsOfTheOtherComputers) {
    agents::AgentsWatch watch;
    AgentsPanelCopy copy;
    FaceHandoff face;
    // The first frame takes the state as it is, even before any publication.
    EXPECT_TRUE(take_agents_copy(watch, copy, face));
    EXPECT_FALSE(take_agents_copy(watch, copy, face));

    {
        const std::lock_guard lock(watch.mutex);
        watch.fleet_view.computers = {copy_test_computer("studio", false), copy_test_computer("attic", true)};
        ++watch.generation;
    }
    ASSERT_TRUE(take_agents_copy(watch, copy, face));
    EXPECT_EQ(copy.inputs.fleet, watch.fleet_view);
    ASSERT_EQ(face.fleet.size(), 2U);
    EXPECT_EQ(face.fleet[0].name, "studio");
    EXPECT_FALSE(face.fleet[0].hidden);
    EXPECT_TRUE(face.fleet[1].hidden) << "a stale computer is not shown";
    ASSERT_EQ(face.fleet[0].agents.size(), 1U);
    EXPECT_EQ(face.fleet[0].agents[0].name, "s-1");

    // Between publications the window keeps the copy it has.
    {
        const std::lock_guard lock(watch.mutex);
        watch.fleet_view.computers.clear();
    }
    EXPECT_FALSE(take_agents_copy(watch, copy, face));
    EXPECT_EQ(copy.inputs.fleet.computers.size(), 2U);
    EXPECT_EQ(face.fleet.size(), 2U);
}

} // namespace
} // namespace tallowin::app
