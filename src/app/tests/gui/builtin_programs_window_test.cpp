// The real program under Xvfb: in a built-in machine's tile, `hello` runs
// from its card and `run` runs it again by its digest, `open` opens the clock
// app by its digest, `par-sum` adds up in parallel workers until Ctrl+C
// cancels them, and `install` puts a program in /usr/bin, which still runs,
// as `run` by digest does, after the program is quit and started again. A
// line the shell acknowledged is in the disk file even when the program is
// then killed with no key after it. The log (with the workload's debug
// records) and the machine's disk are read back.

#include "app/tests/gui/live_window.hpp"
#include "app/tests/gui/machine_disk_file.hpp"

#include "machines/builtin/builtin_machine.hpp"

#include "base/sha256.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

using namespace tallowin::gui_test;

namespace {

std::string served_digest(std::string_view name) {
    for (const auto& program : tallowin::machines::builtin::served_programs())
        if (program.name == name) return base::hex(base::sha256(program.image));
    return "<" + std::string(name) + " is not served>";
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The lines of `text` holding `part` and then `also`.
std::size_t count_of(const std::string& text, const std::string& part, const std::string& also) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        const auto end = text.find('\n', at);
        if (text.substr(at, end == std::string::npos ? std::string::npos : end - at).find(also) != std::string::npos)
            ++n;
    }
    return n;
}


class BuiltinProgramsWindowTest : public LiveShellTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        start_shell({"TALLOWIN_LOG=info,zemlar_workload=debug"});
        if (HasFatalFailure()) return;
        make_builtin_machine("lab");
    }
    std::string log() const { return read_text(home / "log"); }
    bool log_has(const std::string& text) {
        return wait_for([&] { return log().find(text) != std::string::npos; });
    }
    void line(const std::string& text) {
        type(text);
        key("Return");
    }
    fs::path disk() const { return home / "data" / "tallowin" / "machines" / "lab.disk"; }
};

TEST_F(BuiltinProgramsWindowTest, HelloRunsFromItsCardThenByItsDigestAndAWrongDigestRunsNothing) {
    const std::string ran = "a machine ran a program program=" + served_digest("hello") + " ";
    line("hello");
    ASSERT_TRUE(log_has(ran)) << log();
    line("run " + served_digest("hello"));
    ASSERT_TRUE(wait_for([&] { return count_of(log(), ran) == 2; })) << log();
    // Refused before it runs: no run is logged, and the shell goes on to the next line.
    line("run " + std::string(64, 'a'));
    line("hello");
    ASSERT_TRUE(wait_for([&] { return count_of(log(), ran) == 3; })) << log();
    EXPECT_EQ(count_of(log(), ran + "fuel_used="), 3u);
    EXPECT_EQ(log().find("program=" + std::string(64, 'a')), std::string::npos);
    (void)picture("builtin-hello-run.png");
    app.stop();
    EXPECT_TRUE(disk_file(disk(), "/usr/bin/hello").starts_with("vortel-program 1\nname hello\n"))
        << disk_file(disk(), "/usr/bin/hello");
}

TEST_F(BuiltinProgramsWindowTest, AnAppServedByDigestOpensUnderItsCardsNameUntilCtrlC) {
    line("open " + served_digest("clock"));
    key("ctrl+c");
    // Opened by digest, it goes by the name its card gives it.
    ASSERT_TRUE(log_has("clock: closed by Ctrl+C after ")) << log();
    (void)picture("builtin-open-by-digest.png");
}

TEST_F(BuiltinProgramsWindowTest, ParSumIsAddedByItsWorkersAndCtrlCCancelsThemAll) {
    const std::string ran = "a machine ran a program from its own disk program=par-sum ";
    line("par-sum 1000000");
    ASSERT_TRUE(log_has(ran)) << log();
    EXPECT_EQ(count_of(log(), "ok=true interrupted=false"), count_of(log(), "ok=true")) << log();
    // Far more than its fuel could add up, which its workers spend in tens of
    // milliseconds; Ctrl+C comes on the heels of Enter. On a loaded machine
    // the window may take the Ctrl+C only once the run has ended by itself
    // ("a worker out of fuel", not a trap): then the shell has it, as it
    // should, and it is tried again.
    std::size_t runs = 1;
    const auto cancelled = [&] { return count_of(log(), ran, "interrupted=true"); };
    for (int tries = 0; tries < 5 && cancelled() == 0; ++tries) {
        type("par-sum 100000000000000");
        key("--delay 0 Return ctrl+c");
        ++runs;
        ASSERT_TRUE(wait_for([&] { return count_of(log(), ran) == runs; })) << log();
        ASSERT_EQ(cancelled() + count_of(log(), ran, "ok=true interrupted=false"), runs) << log();
    }
    EXPECT_EQ(cancelled(), 1u) << log();
    // The next run is not stopped by the Ctrl+C that stopped the last.
    line("par-sum 10");
    ASSERT_TRUE(wait_for([&] { return count_of(log(), ran) == runs + 1; })) << log();
    EXPECT_EQ(count_of(log(), "interrupted=true"), 1u) << log();
    (void)picture("builtin-par-sum-cancelled.png");
}

TEST_F(BuiltinProgramsWindowTest, InstallPutsACopiedProgramInUsrBin) {
    line("cp /usr/bin/echo /home/say.qv");
    line("install /home/say.qv");
    line("say hi");
    ASSERT_TRUE(log_has("a machine ran a program from its own disk program=say ")) << log();
    EXPECT_NE(log().find("program=say fuel_used="), std::string::npos) << log();
    app.stop();
    const std::string echo = disk_file(disk(), "/usr/bin/echo");
    EXPECT_GT(echo.size(), 1000u) << echo;
    EXPECT_TRUE(disk_file(disk(), "/usr/bin/say") == echo) << disk_file(disk(), "/usr/bin/say").size() << " bytes";
}

TEST_F(BuiltinProgramsWindowTest, AnInstalledProgramAndADigestRunAfterTheProgramIsStartedAgain) {
    const std::string ran = "a machine ran a program program=" + served_digest("hello") + " ";
    line("install /usr/bin/hello greet");
    line("greet");
    ASSERT_TRUE(log_has(ran)) << log();
    app.stop();

    // The session brings the machine's tile back, booted on the same disk.
    start_shell({"TALLOWIN_LOG=info,zemlar_workload=debug"});
    ASSERT_TRUE(log_has("machine lab :: runs the built-in machine")) << log();
    line("greet");
    ASSERT_TRUE(log_has(ran)) << log();
    line("run " + served_digest("hello"));
    ASSERT_TRUE(wait_for([&] { return count_of(log(), ran) == 2; })) << log();
    EXPECT_EQ(log().find("does not verify"), std::string::npos) << log();
    (void)picture("builtin-installed-after-restart.png");
}

TEST_F(BuiltinProgramsWindowTest, ALineTheShellAcknowledgedIsOnTheDiskWhenTheProgramIsKilledWithNoKeyAfterIt) {
    line("echo tok-51c2 > /home/a");
    // Read from a copy: the running program holds the disk's lock.
    const fs::path seen = home / "seen.disk";
    const auto in_file = [&] {
        std::error_code ec;
        fs::copy_file(disk(), seen, fs::copy_options::overwrite_existing, ec);
        return ec ? "<" + ec.message() + ">" : disk_file(seen, "/home/a");
    };
    ASSERT_TRUE(wait_for([&] { return in_file() == "tok-51c2\n"; })) << in_file();
    ::kill(app.pid, SIGKILL);
    ::waitpid(app.pid, nullptr, 0);
    app.pid = -1;
    EXPECT_EQ(disk_file(disk(), "/home/a"), "tok-51c2\n");
}

} // namespace
