// The agents panel in the headless app: it takes the left of the room the
// top strip and command bar leave, its « folds it for the rest of the run
// even when [app] cannot be written (and says why), and its "hide" hides it.

#include "app_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tallowin::app::testing {
namespace {

TEST(AgentsPanelApp, ItTakesTheLeftOfTheRoomFoldsWithoutAConfigAndHides) {
    Headless h;
    App& app = h.make_with_unwritable_config();
    app.prefs.config.agents_panel = true;
    app.prefs.config.activity_panel = app.prefs.config.metrics_panel = false;
    h.frame();
    h.frame();
    ASSERT_EQ(app.views.deck_room.min_x, 300.0f) << "the panel's saved width";
    const float top = app.views.deck_room.min_y;

    LogCapture log("warn");
    // « at the right end of the header row, 16 points below the panel's top.
    click(h, {300 - 10 - 11, top + 16 + 10});
    EXPECT_TRUE(app.prefs.config.agents_collapsed);
    EXPECT_TRUE(log.has("agents :: could not save the panel fold: ")) << log.lines().size();
    h.frame();
    EXPECT_EQ(app.views.deck_room.min_x, 50.0f) << "the rail for the rest of the run";

    app.prefs.config.agents_collapsed = false;
    h.frame();
    // "hide" stands left of «.
    click(h, {300 - 10 - 22 - 4 - 17, top + 16 + 10});
    EXPECT_FALSE(app.prefs.config.agents_panel);
    EXPECT_TRUE(log.has("agents :: could not save the panel setting: "));
    h.frame();
    EXPECT_EQ(app.views.deck_room.min_x, 0.0f);
}

} // namespace
} // namespace tallowin::app::testing
