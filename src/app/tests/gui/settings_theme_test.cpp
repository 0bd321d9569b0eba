// A theme picked in the settings window on a running App.

#include "app_fixture.hpp"

#include "app/settings_save.hpp"

#include "base/files.hpp"
#include "theme.hpp"
#include "views/settings/settings_window.hpp"

#include <gtest/gtest.h>

using namespace tallowin;
using namespace tallowin::app;
using namespace tallowin::app::testing;

namespace {

// Where the window drew the button with this label, drawn alone on a copy of the draft.
ImVec2 button_centre(const settings::SettingsDraft& draft, std::string_view label) {
    settings::SettingsDraft probe = draft;
    settingsview::Requests requests;
    ImGui::NewFrame();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    settingsview::settings_window(probe, {}, requests, display.x, display.y);
    ImGui::Render();
    for (const auto& d : requests.drawn)
        if (d.label == label) return {(d.x0 + d.x1) / 2, (d.y0 + d.y1) / 2};
    ADD_FAILURE() << "no " << label << " button";
    return {-1000, -1000};
}

} // namespace

TEST(SettingsThemeApp, APickedThemeStaysInUseAfterCancelAndTheFileKeepsTheOldName) {
    Headless h;
    App& app = h.make(h.fakes());
    ImGui::GetIO().MousePos = {-1000, -1000};
    h.frame();
    app.open_settings();
    h.frame();
    const std::string opening = app.prefs.draft.saved_theme;
    click(h, button_centre(app.prefs.draft, "save"));
    (void)app.finish_settings_save(std::chrono::seconds(30)); // the save runs on its worker
    const auto saved = base::read_file(h.dir / "config.toml");
    ASSERT_TRUE(saved);
    // The theme in use is the default, which needs no line of its own.
    ASSERT_EQ(opening, std::string(theme::kDefaultTheme));
    ASSERT_EQ(saved->find("theme = "), std::string::npos) << *saved;

    // Picked: the window applies it at once and keeps the name in its draft.
    const std::string picked = opening == "obrix" ? "neonwire" : "obrix";
    ASSERT_TRUE(theme::apply(picked));
    app.prefs.draft.theme = picked;
    h.frame();
    click(h, button_centre(app.prefs.draft, "cancel"));
    EXPECT_FALSE(app.views.settings_window.open);
    EXPECT_EQ(std::string(theme::current()->name), picked);
    EXPECT_EQ(base::read_file(h.dir / "config.toml"), saved);
    ASSERT_TRUE(theme::apply(opening));
}
