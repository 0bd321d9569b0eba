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

} // namespace
