// The real program's two kestrin windows driven from the keyboard: Alt+Shift+S
// opens the store with the included kestrins listed, Escape closes it, and the
// kestrins window from the palette opens the highlighted kestrin with Enter.

#include "live_window.hpp"

#include <gtest/gtest.h>

using namespace tallowin::gui_test;

namespace {

class KestrinWindowsGuiTest : public LiveShellTest {
  protected:
    void SetUp() override { WindowTest::SetUp(); }
    bool logged(const std::string& text) { return read_text(home / "log").find(text) != std::string::npos; }
    std::size_t times_logged(const std::string& text) {
        const std::string log = read_text(home / "log");
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }
};

TEST_F(KestrinWindowsGuiTest, TheStoreOpensWithItsShortcutAndAKestrinOpensFromTheKeyboard) {
    start_shell({"TALLOWIN_LOG=info,tallowin::app::kestrins=debug,tallowin::kestrin::host=debug"});
    const fs::path bundled = home / "data" / "tallowin" / "kestrins" / "bundled";
    // A first start puts the included kestrins on disk, then the folders are
    // looked through again and they are found.
    ASSERT_TRUE(wait_for([&] { return logged("kestrins :: put 34 file(s) of the included kestrins on disk"); }))
        << read_text(home / "log");
    ASSERT_TRUE(wait_for([&] { return logged("kestrins :: found 17 kestrin(s) in the kestrin folders"); }))
        << read_text(home / "log");

    key("alt+shift+s");
    ASSERT_TRUE(wait_for([&] { return logged("kestrins :: the store lists 17 included kestrin(s)"); }))
        << read_text(home / "log");
    (void)picture("kestrin-store.png");
    key("Escape");

    key("ctrl+shift+k");
    std::this_thread::sleep_for(300ms);
    type("Kestrins");
    key("Return");
    // Down from the first row (activity) highlights agents; Enter opens it.
    std::this_thread::sleep_for(300ms);
    (void)picture("kestrins-window.png");
    key("Down");
    key("Return");
    const std::string opened = "kestrins :: opened " + (bundled / "agents").string() + " (tab id=";
    ASSERT_TRUE(wait_for([&] { return logged(opened); })) << read_text(home / "log");
    EXPECT_EQ(times_logged("kestrins :: opened "), 1u) << read_text(home / "log");
    // The Escape and the Enters belonged to the windows: the shell saw none.
    EXPECT_TRUE(warnings_and_errors(read_text(home / "log")).empty()) << read_text(home / "log");
}

// At 1100×720 the ninth row is below the fold: the wheel over the list
// scrolls it, and the keys still bring their highlight into view.
TEST_F(KestrinWindowsGuiTest, TheWheelScrollsTheKestrinsList) {
    start_shell({"TALLOWIN_LOG=info,tallowin::kestrin::host=debug"});
    ASSERT_TRUE(wait_for([&] { return logged("kestrins :: found 17 kestrin(s) in the kestrin folders"); }))
        << read_text(home / "log");
    run("xdotool windowsize --sync " + window + " 1100 720");
    std::this_thread::sleep_for(500ms);
    key("ctrl+shift+k");
    std::this_thread::sleep_for(300ms);
    type("Kestrins");
    key("Return");
    run("xdotool mousemove --window " + window + " 550 330");
    std::this_thread::sleep_for(500ms);
    const auto before = picture("kestrins-before-wheel.png");
    ASSERT_TRUE(before);
    for (int i = 0; i < 6; ++i) {
        run("xdotool click 5");
        std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(500ms);
    const auto after = picture("kestrins-after-wheel.png");
    ASSERT_TRUE(after);
    // The list's rows, between the subtitle and the buttons, moved.
    auto rows_of = [](const Png& p) {
        std::vector<unsigned char> out;
        for (int y = 150; y < 460 && y < p.height; ++y)
            for (int x = 250; x < 830 && x < p.width; ++x)
                for (int k = 0; k < 3; ++k) out.push_back(p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4 + k]);
        return out;
    };
    EXPECT_NE(rows_of(*before), rows_of(*after)) << "the wheel left the list where it was";
}

} // namespace
