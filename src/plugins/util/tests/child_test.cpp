/*
 * Runs real commands through run_child and checks the captured bytes, exit codes, error sentences
 * and timing. Most tests use a limit far above what the command needs, so a slow machine does not
 * fail them; two set a short limit to watch the deadline at work. One test replaces this process's
 * own standard input, and another looks in /proc for a process left behind, which ties it to
 * Linux.
 */
#include "plugins/util/child.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace util = tallowin::plugins::util;
using namespace std::chrono_literals;
using std::chrono::steady_clock;

namespace {

constexpr auto kGenerous = 30s;

// The two empty braces are the working folder and the environment.
util::ChildCommand shell(std::string script) { return {"sh", {"-c", std::move(script)}, {}, {}}; }

// Alive and not a zombie: a killed process that nobody has reaped yet counts as gone.
bool running(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    // The file cannot be opened once the process is gone, so the read fails and the answer is no.
    if (!std::getline(stat, line)) return false;
    // The program's name stands in parentheses and may contain ")" itself, so the last one is
    // sought. The state letter comes two characters later: in "42 (sleep) S 1" it is "S".
    std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Standard input of this process replaced by a pipe nobody writes to, for one scope:
// a child that inherited it would wait forever.
class SilentStdin {
public:
    SilentStdin() {
        // Keeps a copy of the real standard input, which the destructor puts back before it closes
        // the copy.
        saved_ = ::dup(STDIN_FILENO);
        EXPECT_EQ(::pipe(fds_), 0);
        ::dup2(fds_[0], STDIN_FILENO);
    }
    ~SilentStdin() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    // A copy would restore and close the same descriptors a second time.
    SilentStdin(const SilentStdin&) = delete;
    SilentStdin& operator=(const SilentStdin&) = delete;

private:
    int saved_ = -1;
    // The write end stays open for the object's whole life. Closing it early would give a reader
    // end of file, and an inherited input would go unnoticed.
    int fds_[2] = {-1, -1};
};

} // namespace

TEST(RunChild, CapturesBothStreamsAndTheExitCode) {
    // A child ended by a signal is expected to report 128 plus the signal's number, as shells do:
    // signal 9 gives 137.
    const struct {
        const char* script;
        const char* out;
        const char* err;
        std::uint32_t code;
    } cases[] = {
        {"echo out; echo err >&2", "out\n", "err\n", 0},
        {"printf x; exit 3", "x", "", 3},
        {"kill -9 $$", "", "", 137},
        {"exec >&-; sleep 0.3; echo late >&2", "", "late\n", 0}, // stdout closed early, still waited for
    };
    for (const auto& c : cases) {
        auto got = util::run_child(shell(c.script), kGenerous);
        ASSERT_TRUE(got) << c.script << ": " << got.error().message;
        EXPECT_EQ(got->stdout_bytes, c.out) << c.script;
        EXPECT_EQ(got->stderr_bytes, c.err) << c.script;
        EXPECT_EQ(got->exit_code, c.code) << c.script;
    }
}

TEST(RunChild, RunsInTheFolderWithTheEnvironmentItIsGiven) {
    testing_support::TempDir dir("child");
    util::ChildCommand command = shell("pwd; printf '%s|%s' \"$GIT_TERMINAL_PROMPT\" \"$HOME\"");
    command.working_dir = dir.path();
    command.env = {{"GIT_TERMINAL_PROMPT", "0"}, {"HOME", "/nowhere"}};
    auto got = util::run_child(command, kGenerous);
    ASSERT_TRUE(got) << got.error().message;
    // Compared with the canonical path, because the temporary folder may be reached through a
    // symbolic link that pwd resolves.
    EXPECT_EQ(got->stdout_bytes, std::filesystem::canonical(dir.path()).string() + "\n0|/nowhere");

    // The same command with another folder: failing to enter it is an error of the run, not an
    // exit code of sh.
    command.working_dir = dir / "missing";
    auto missing = util::run_child(command, kGenerous);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "could not start `sh`: cannot enter the working folder `" +
                                           (dir / "missing").string() + "`: No such file or directory");
}

TEST(RunChild, NamesAProgramThatIsNotInstalled) {
    auto got = util::run_child({"nosuchprog-tallowin", {}, {}, {}}, kGenerous);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "`nosuchprog-tallowin` is not installed (or not on PATH)");
}

TEST(RunChild, KeepsTheFirstEightMebibytesAndNeverBlocksTheChild) {
    // Writes 20 MiB, well past the 8 MiB kept. If reading stopped at the cap, head would block on
    // the full pipe, and neither "done" nor exit code 3 would arrive.
    auto got = util::run_child(shell("head -c 20971520 /dev/zero; echo done >&2; exit 3"), kGenerous);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->stdout_bytes.size(), 8'388'608u);
    EXPECT_EQ(got->stderr_bytes, "done\n");
    EXPECT_EQ(got->exit_code, 3u);
}

TEST(RunChild, StandardInputEndsAtOnce) {
    // Must be in place before the child starts and stay until it ends.
    SilentStdin silent;
    auto started = steady_clock::now();
    // cat ends at end of file. With the silent pipe as its input it would run into the 10 second
    // limit.
    auto got = util::run_child({"cat", {}, {}, {}}, 10s);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->stdout_bytes, "");
    EXPECT_EQ(got->exit_code, 0u);
    EXPECT_LT(steady_clock::now() - started, 10s);
}

TEST(RunChild, StopsAChildThatOverrunsItsLimit) {
    auto started = steady_clock::now();
    // The message gives whole seconds rounded down, so 2500 ms reads as "2s"; the lower bound on
    // the time checks that the wait itself was not shortened.
    auto got = util::run_child({"sleep", {"10"}, {}, {}}, 2500ms);
    auto took = steady_clock::now() - started;
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "`sleep` did not finish within 2s and was stopped");
    EXPECT_GE(took, 2500ms);
    EXPECT_LT(took, 10s);
}

TEST(RunChild, ADescendantHoldingThePipesIsStoppedAtTheDeadline) {
    auto started = steady_clock::now();
    // The sleeper outlasts the generous wait below, so only the deadline can end it.
    auto got = util::run_child(shell("sleep 120 & echo $!; exit 0"), 2s);
    auto took = steady_clock::now() - started;
    // The shell has ended by itself with 0, so this is a result and not a timeout, even though the
    // sleeper held the pipes until the deadline.
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->exit_code, 0u);
    EXPECT_GE(took, 2s);
    EXPECT_LT(took, 30s);

    // The script's first line of output is the sleeper's process id.
    std::string grandchild = got->stdout_bytes.substr(0, got->stdout_bytes.find('\n'));
    ASSERT_FALSE(grandchild.empty());
    // A killed process may take a moment to disappear after the call returns, so this polls
    // instead of looking once.
    auto until = steady_clock::now() + kGenerous;
    while (running(grandchild) && steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(running(grandchild)) << "sleep " << grandchild << " outlived the run";
    // Ends the sleeper when the check above has failed, so that it does not outlive the test.
    if (running(grandchild)) ::kill(std::stoi(grandchild), SIGKILL);
}
