// Two windows of the real program under Xvfb on one home: the second opens
// the built-in machine `lab` the first has. While the first shows it the
// second is told it is in use; once the first only holds it closed for
// reopening, it lets go and the second boots on the disk the first wrote.

#include "app/tests/gui/live_window.hpp"
#include "app/tests/gui/machine_disk_file.hpp"
#include "app/tests/gui/machine_rows.hpp"

#include <gtest/gtest.h>

using namespace tallowin::gui_test;

namespace {

class MachineTakeOverWindowTest : public LiveShellTest {
  protected:
    fs::path machines() const { return home / "data" / "tallowin" / "machines"; }
    static bool has(const fs::path& log, const std::string& text) {
        return wait_for([&] { return read_text(log).find(text) != std::string::npos; });
    }
    void line(const std::string& text) {
        type(text);
        key("Return");
    }

    // The second window, started beside the first on the same home.
    fs::path log2() const { return home / "log2"; }
    void start_second() {
        shot2 = home / "shot2.png";
        second = Child({binary},
                       own_env({"TALLOWIN_SNAPSHOT=" + shot2.string(), "SHELL=/bin/sh", "PS1=ready$ ",
                                "TALLOWIN_LOG=info"}),
                       log2());
        ASSERT_TRUE(wait_for([&] {
            return !(window2 = run_out("xdotool search --name 'second window' | head -1")).empty();
        })) << read_text(log2());
        ASSERT_TRUE(has(log2(), "snapshot :: touch")) << read_text(log2());
    }
    void key2(const std::string& k) {
        run("xdotool windowfocus --sync " + window2);
        run("xdotool key " + k);
    }
    void type2(const std::string& text) {
        run("xdotool windowfocus --sync " + window2);
        run("xdotool type --delay 5 '" + text + "'");
    }
    // "Open local machine…" in the second window, then a click on its one row.
    void open_lab_in_second(const std::string& keep) {
        key2("ctrl+shift+k");
        type2("Open local machine");
        key2("Return");
        std::vector<MachineRowBand> rows;
        ASSERT_TRUE(wait_for([&] {
            const auto seen = window_picture(shot2, log2(), keep);
            return seen && (rows = machine_row_bands(*seen)).size() == 1;
        })) << rows.size() << " rows\n" << read_text(log2());
        click_window_at(window2, rows[0].x0 + 30, (rows[0].y0 + rows[0].y1) / 2);
    }
    void TearDown() override {
        second.stop();
        LiveShellTest::TearDown();
    }
    Child second;
    std::string window2;
    fs::path shot2;
};

TEST_F(MachineTakeOverWindowTest, ASecondWindowTakesOverAMachineTheFirstHoldsClosedButNotOneItShows) {
    ASSERT_NO_FATAL_FAILURE(make_builtin_machine("lab"));
    line("echo kept > /home/a");
    ASSERT_NO_FATAL_FAILURE(start_second());

    // Shown in the first window: the second hears no at once, in the disk's own words.
    ASSERT_NO_FATAL_FAILURE(open_lab_in_second("takeover-refused-list.png"));
    ASSERT_TRUE(has(home / "log", "another window asked for the local machine `lab`, shown here"))
        << read_text(home / "log");
    ASSERT_TRUE(has(log2(), "is already in use by another machine or service")) << read_text(log2());
    (void)window_picture(shot2, log2(), "takeover-refused.png");
    key2("ctrl+shift+w");  // the refused tile

    // Closed in the first window, held for reopening: it lets go when asked.
    key("ctrl+shift+w");
    ASSERT_TRUE(has(home / "log", "closed :: holding tab")) << read_text(home / "log");
    ASSERT_NO_FATAL_FAILURE(open_lab_in_second("takeover-list.png"));
    ASSERT_TRUE(has(home / "log", "another window opens the local machine `lab`: its closed tab lets go of it"))
        << read_text(home / "log") << "\nsecond window:\n" << read_text(log2());
    ASSERT_TRUE(has(log2(), "machine lab :: runs the built-in machine")) << read_text(log2());
    type2("echo again >> /home/a");
    key2("Return");
    (void)window_picture(shot2, log2(), "takeover-opened.png");

    // Both windows' writes are on the disk: the first flushed before it let go.
    ASSERT_TRUE(wait_for([&] {
        second.stop();
        return disk_file(machines() / "lab.disk", "/home/a") == "kept\nagain\n";
    })) << disk_file(machines() / "lab.disk", "/home/a") << "\n" << read_text(log2());
    EXPECT_FALSE(fs::exists(machines() / "lab.disk.lock.wanted"));
}

// The same window: a machine closed a moment ago comes back from the local
// machines window as it was, never refused for its own lock.
TEST_F(MachineTakeOverWindowTest, AMachineClosedAMomentAgoComesBackFromTheListAsItWas) {
    ASSERT_NO_FATAL_FAILURE(make_builtin_machine("lab"));
    line("echo kept > /home/a");
    key("ctrl+shift+w");
    ASSERT_TRUE(has(home / "log", "closed :: holding tab")) << read_text(home / "log");
    key("ctrl+shift+k");
    type("Open local machine");
    key("Return");
    std::vector<MachineRowBand> rows;
    ASSERT_TRUE(wait_for([&] {
        const auto seen = picture("reopen-list.png");
        return seen && (rows = machine_row_bands(*seen)).size() == 1;
    }))
        << rows.size() << " rows\n" << read_text(home / "log");
    click_window_at(window, rows[0].x0 + 30, (rows[0].y0 + rows[0].y1) / 2);
    ASSERT_TRUE(has(home / "log", "closed :: reopened tab")) << read_text(home / "log");
    line("echo again >> /home/a");
    // Keys still on their way when the program stops are lost: the window
    // comes to rest first.
    (void)settled_picture("reopened-machine.png");
    ASSERT_TRUE(wait_for([&] {
        app.stop();
        return disk_file(machines() / "lab.disk", "/home/a") == "kept\nagain\n";
    })) << disk_file(machines() / "lab.disk", "/home/a") << "\n" << read_text(home / "log");
    const std::string log = read_text(home / "log");
    EXPECT_EQ(log.find("is already in use"), std::string::npos) << log;
    // Booted once: the tile that came back is the machine that was closed.
    EXPECT_EQ(log.find("machine lab :: booting here"), log.rfind("machine lab :: booting here")) << log;
}

} // namespace
