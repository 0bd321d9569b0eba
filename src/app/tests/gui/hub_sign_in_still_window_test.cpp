// The account page of the real program while nobody touches it: once the
// browser approves the sign-in, the page shows the signed-in account without
// the pointer moving or a key going down. What the window shows is read from
// the X server, so no test request wakes the program meanwhile.

#include "app/tests/gui/hub_sign_in_fixture.hpp"

#include <gtest/gtest.h>

using namespace tallowin::gui_test;

namespace {

class HubSignInStillWindowTest : public HubSignInWindowTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(run("command -v xwd"), 0) << "xwd is not installed (scripts/setup installs it)";
        HubSignInWindowTest::SetUp();
    }
    // No snapshot watcher: it looks for its request twice a second, and each look draws a frame.
    std::vector<std::string> more_env() const override { return {"TALLOWIN_SNAPSHOT="}; }

    std::optional<Png> shown(const std::string& keep) { return screen_picture(window, home / "screen.xwd", keep); }
    // What the window shows once two readings in a row agree.
    std::optional<Png> settled_screen(const std::string& keep) {
        return settled([&] { return shown(keep); });
    }
};

// The account's lines at the page's top, above its button and the button's
// hint, in the settings window centred in the 1100×720 window.
constexpr int kAccountX0 = 222, kAccountX1 = 878, kAccountY0 = 180, kAccountY1 = 262;

int differing_account_pixels(const Png& a, const Png& b) {
    if (a.width != b.width || a.height != b.height) return a.width * a.height;
    int n = 0;
    for (int y = kAccountY0; y < std::min(a.height, kAccountY1); ++y)
        for (int x = kAccountX0; x < std::min(a.width, kAccountX1); ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * a.width + x) * 4;
            n += std::abs(a.rgba[i] - b.rgba[i]) + std::abs(a.rgba[i + 1] - b.rgba[i + 1]) +
                     std::abs(a.rgba[i + 2] - b.rgba[i + 2]) >
                 30;
        }
    return n;
}

TEST_F(HubSignInStillWindowTest, TheApprovedSignInShowsOnTheAccountPageWithThePointerStill) {
    key("ctrl+shift+k");
    type("Sign in to obrix");
    key("Return");
    ASSERT_TRUE(settled_screen("hub-still-page.png")) << read_text(home / "log");
    // "sign in" on the account page, as in the sign-in test; the pointer stays on it from here on.
    click_window_at(window, 286, 281);
    ASSERT_TRUE(wait_for([&] { return hub.asked("/api/auth/device/token") >= 1; })) << read_text(home / "log");
    const auto waiting = settled_screen("hub-still-waiting.png");
    ASSERT_TRUE(waiting) << read_text(home / "log");

    hub.approve();
    ASSERT_TRUE(log_has("hub :: signed in as ada")) << read_text(home / "log");
    std::optional<Png> signed_in;
    EXPECT_TRUE(wait_for([&] {
        signed_in = shown("hub-still-signed-in.png");
        return signed_in && differing_account_pixels(*waiting, *signed_in) > 300;
    })) << "the page still shows the wait for the browser";
    ASSERT_TRUE(signed_in = settled_screen("hub-still-signed-in.png"));

    // A frame the pointer asks for shows no more of the account than the still window did.
    run("xdotool mousemove_relative 1 0");
    const auto nudged = settled_screen("hub-still-nudged.png");
    ASSERT_TRUE(nudged);
    EXPECT_LT(differing_account_pixels(*signed_in, *nudged), 20);
}

} // namespace
