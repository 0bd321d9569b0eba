// The real program with its own hub named only in config.toml: "sign in" on
// the account page starts the browser sign-in on that hub, hands the approval
// page to the desktop's opener, and the file keeps the address as written.

#include "app/tests/gui/hub_sign_in_fixture.hpp"

#include <gtest/gtest.h>

using namespace tallowin::gui_test;

namespace {

TEST_F(HubSignInWindowTest, SignInGoesToTheHubTheSettingsFileNames) {
    key("ctrl+shift+k");
    type("Sign in to obrix");
    key("Return");
    ASSERT_TRUE(settled_picture("hub-sign-in-page.png"));
    // "sign in" below the closed "a different obrix" header of the account page,
    // in the settings window centred in the 1100×720 window.
    click_window_at(window, 286, 281);
    ASSERT_TRUE(wait_for([&] { return hub.asked("/api/auth/device") == 1; })) << read_text(home / "log");
    EXPECT_TRUE(wait_for([&] { return read_text(home / "bin" / "xdg-open.got") == hub.url() + "/device\n"; }))
        << read_text(home / "bin" / "xdg-open.got");
    ASSERT_TRUE(wait_for([&] { return hub.asked("/api/auth/device/token") >= 1; })) << read_text(home / "log");
    (void)picture("hub-sign-in-waiting.png");

    hub.approve();
    ASSERT_TRUE(log_has("hub :: signed in as ada")) << read_text(home / "log");
    EXPECT_GE(hub.asked("/api/user/me"), 1u);
    (void)picture("hub-signed-in.png");
    // The file still names the hub as the user wrote it.
    EXPECT_EQ(read_text(config_dir() / "config.toml"), written);
}

} // namespace
