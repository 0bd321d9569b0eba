// The real program under Xvfb in a fresh home, with no machine image set: a
// machine made from the palette boots the built-in machine, its shell runs
// the programs it found in /usr/bin, and what is typed stays on its disk.

#include "app/tests/gui/live_window.hpp"
#include "app/tests/gui/machine_disk_file.hpp"

#include "machines/builtin/builtin_machine.hpp"

#include <gtest/gtest.h>

using namespace tallowin::gui_test;

namespace {

class BuiltinMachineWindowTest : public LiveShellTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped()) return;
        // The desktop's opener, a stand-in that writes down what it was handed.
        fs::create_directories(home / "bin");
        std::ofstream(home / "bin" / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$0.got\"\n";
        fs::permissions(home / "bin" / "xdg-open", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        start_shell({"PATH=" + (home / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")});
    }
    fs::path machines() const { return home / "data" / "tallowin" / "machines"; }
    bool log_has(const std::string& text) {
        return wait_for([&] { return read_text(home / "log").find(text) != std::string::npos; });
    }
    void run_from_palette(const std::string& command) {
        key("ctrl+shift+k");
        type(command);
        key("Return");
    }
    // "New local machine…" with the name, until the machine runs.
    void make_machine(const std::string& name) {
        run_from_palette("New local machine");
        // The name is trimmed: leading blanks typed before the field takes keys are no loss.
        std::this_thread::sleep_for(300ms);
        type("   " + name);
        key("Return");
        ASSERT_TRUE(log_has("machines :: opened the local machine `" + name + "`")) << read_text(home / "log");
        ASSERT_TRUE(log_has("machine " + name + " :: runs the built-in machine 0.1")) << read_text(home / "log");
    }
    void line(const std::string& text) {
        type(text);
        key("Return");
    }
};


TEST_F(BuiltinMachineWindowTest, AMachineMadeFromThePaletteBootsTheBuiltInMachineAndKeepsWhatIsWritten) {
    ASSERT_NO_FATAL_FAILURE(make_machine("lab"));
    (void)picture("builtin-machine-booted.png");

    line("echo hi > /home/a");
    line("mkdir /home/notes");
    (void)picture("builtin-machine-typed.png");
    // Flushed at most half a second after the machine wrote it.
    ASSERT_TRUE(wait_for([&] {
        app.stop();
        return disk_file(machines() / "lab.disk", "/home/a") == "hi\n";
    })) << disk_file(machines() / "lab.disk", "/home/a") << "\n" << read_text(home / "log");
    for (const auto& program : tallowin::machines::builtin::programs())
        EXPECT_EQ(disk_file(machines() / "lab.disk", std::string(program.folder) + "/" + std::string(program.name)).size(),
                  program.image.size())
            << program.name;
    EXPECT_TRUE(read_text(home / "log").find("machine lab :: its programs could not") == std::string::npos);
}

TEST_F(BuiltinMachineWindowTest, ItsPageOpensInTheBrowserWithItsKey) {
    ASSERT_NO_FATAL_FAILURE(make_machine("web"));
    run_from_palette("Open this machine"); // the quote would end xdotool's word
    const fs::path got = home / "bin" / "xdg-open.got";
    ASSERT_TRUE(wait_for([&] { return read_text(got).find('\n') != std::string::npos; })) << read_text(home / "log");
    const std::string address = read_text(got);
    EXPECT_TRUE(address.starts_with("http://127.0.0.1:")) << address;
    const auto key_at = address.find("/?tallowin_key=");
    ASSERT_NE(key_at, std::string::npos) << address;
    EXPECT_EQ(address.size() - key_at, std::string_view("/?tallowin_key=").size() + 64 + 1) << address;
    (void)picture("builtin-machine-page-opened.png");
}

} // namespace
