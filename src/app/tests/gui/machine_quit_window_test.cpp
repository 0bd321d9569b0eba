// The real program under Xvfb with a machine image set: quitting while a
// local machine computes or sleeps stops it instead of waiting for it, and
// the disk keeps what the machine had written.

#include "app/tests/gui/live_window.hpp"

#include "machines/tests/console_machine.hpp"

#include "zemlar-workload/file_disk.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <sstream>

using namespace tallowin::gui_test;

namespace {

class MachineQuitWindowTest : public LiveShellTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The tests' echo machine: it spins on an input that starts with "s"
        // and sleeps in a host wait on one that starts with "z".
        const auto image = tallowin::machines::console_machine::echo_machine();
        std::ofstream(home / "echo.wasm", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        std::ofstream(config_dir() / "config.toml", std::ios::app)
            << "machine_image = \"" << (home / "echo.wasm").string() << "\"\n";
        start_shell();
    }
    bool log_has(const std::string& text) {
        return wait_for([&] { return read_text(home / "log").find(text) != std::string::npos; });
    }
    // Clock ticks the machine's driver thread has run for.
    long driver_ticks() const {
        long ticks = 0;
        std::error_code error;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(app.pid) + "/task", error)) {
            const std::string stat = read_text(task.path() / "stat");
            const auto open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            if (!stat.substr(open + 1, close - open - 1).starts_with("tallowin-machin")) continue;
            std::istringstream rest(stat.substr(close + 2));
            std::string field;
            for (int i = 0; i < 12 && rest >> field; ++i) {
            }
            ticks += std::stol(field);
        }
        return ticks;
    }
    fs::path machines() const { return home / "data" / "tallowin" / "machines"; }

    // A new local machine "lab", booted and past its first answer.
    void open_lab() {
        key("ctrl+shift+k");
        type("New local machine");
        key("Return");
        std::this_thread::sleep_for(300ms);
        type("lab");
        key("Return");
        ASSERT_TRUE(log_has("machine lab :: booted from")) << read_text(home / "log");
        // The start marker goes with the machine's first answer.
        ASSERT_TRUE(wait_for([&] { return !fs::exists(machines() / "lab.starting"); })) << read_text(home / "log");
    }
    // Quits as the window manager asks and waits for the program to end by
    // itself; then the machine's call was stopped, not trapped, so its next
    // boot is told of no trap.
    void quit_and_expect_a_stop() {
        ASSERT_EQ(::kill(app.pid, SIGTERM), 0);
        int status = 0;
        ASSERT_TRUE(wait_for([&] { return ::waitpid(app.pid, &status, WNOHANG) == app.pid; }, 30s));
        app.pid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::string log = read_text(home / "log");
        EXPECT_NE(log.find("machine lab :: its tile let go of it, so its running call was stopped"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("machine lab :: stopped, disk kept at "), std::string::npos) << log;
        auto disk = zemlar_workload::FileDisk::open(machines() / "lab.disk", zemlar_workload::kMachineDiskQuota);
        ASSERT_TRUE(disk) << disk.error().text();
        EXPECT_FALSE((*disk)->get("boot.trap"));
        EXPECT_TRUE((*disk)->get("boot.note"));
    }
};

TEST_F(MachineQuitWindowTest, QuittingWhileAMachineComputesStopsItAndKeepsItsDisk) {
    open_lab();
    if (HasFatalFailure()) return;
    const long before = driver_ticks();
    type("s");
    // Spinning: its driver runs flat out (an idle one takes a few ticks a second).
    ASSERT_TRUE(wait_for([&] { return driver_ticks() - before >= 30; })) << driver_ticks() - before;
    quit_and_expect_a_stop();
}

// Asleep in a host call, the machine's guest is stopped by the wait that sees
// the halt rather than at a tick: still a stop, never a deadline it ran past.
TEST_F(MachineQuitWindowTest, QuittingWhileAMachineSleepsInAHostCallStopsItAsNoTrap) {
    open_lab();
    if (HasFatalFailure()) return;
    type("z");
    ASSERT_TRUE(log_has("asleep")) << read_text(home / "log");
    quit_and_expect_a_stop();
}

} // namespace
