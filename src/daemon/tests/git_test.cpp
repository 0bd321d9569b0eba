#include "daemon/git.hpp"

#include "daemon/tests/support.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace tallowin::daemon;
using test_support::EnvVar;
using test_support::LogCapture;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A real repository with one commit on "main"; git never looks above the
// temporary folder for another one.
struct GitRepo : ::testing::Test {
    testing_support::TempDir dir{"daemon-git"};
    std::string repo = (dir / "repo").string();
    EnvVar ceiling{"GIT_CEILING_DIRECTORIES", dir.path().string()};
    EnvVar no_global{"GIT_CONFIG_GLOBAL", "/dev/null"};

    void SetUp() override {
        fs::create_directories(repo);
        ASSERT_TRUE(git({"init", "-q", "-b", "main"}));
        dir.write("repo/notes.txt", "one\n");
        ASSERT_TRUE(git({"add", "notes.txt"}));
        ASSERT_TRUE(git(
            {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "first commit with spaces"}));
    }
    std::optional<std::string> git(const std::vector<std::string>& args) { return run_git(repo, args); }
};

TEST_F(GitRepo, GivesWhatGitPrintedWithoutTheLineEnd) {
    EXPECT_EQ(git({"rev-parse", "--abbrev-ref", "HEAD"}), "main");
    // One argument with spaces reached git whole.
    EXPECT_EQ(git({"log", "-1", "--format=%s"}), "first commit with spaces");
    EXPECT_EQ(git({"log", "-n", "5", "--oneline", "--no-decorate"})->ends_with(" first commit with spaces"), true);

    // A clean tree prints nothing: present and empty, not absent.
    EXPECT_EQ(git({"status", "--porcelain"}), "");
    // Leading blanks stay.
    dir.write("repo/notes.txt", "two\n");
    EXPECT_EQ(git({"status", "--porcelain"}), " M notes.txt");
}

TEST_F(GitRepo, StandardErrorNeverShowsAndBadBytesBecomeReplacementCharacters) {
    // checkout -b reports on standard error only.
    EXPECT_EQ(git({"checkout", "-q", "-b", "feature"}), "");
    EXPECT_EQ(git({"checkout", "-b", "other"}), "");
    EXPECT_EQ(git({"rev-parse", "--abbrev-ref", "HEAD"}), "other");

    dir.write("repo/latin1.txt", "bad \xff byte\n");
    ASSERT_TRUE(git({"add", "latin1.txt"}));
    ASSERT_TRUE(git({"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "latin-1"}));
    EXPECT_EQ(git({"cat-file", "-p", "HEAD:latin1.txt"}), "bad \uFFFD byte");
}

TEST_F(GitRepo, FailuresAreAbsentAndSilent) {
    LogCapture log;
    fs::create_directories(dir / "plain");
    EXPECT_EQ(run_git((dir / "plain").string(), {"status", "--porcelain"}), std::nullopt);
    EXPECT_EQ(run_git((dir / "missing").string(), {"status"}), std::nullopt);
    EXPECT_EQ(git({"no-such-command"}), std::nullopt);
    {
        EnvVar path("PATH", (dir / "plain").string());
        EXPECT_EQ(git({"status"}), std::nullopt);
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(GitRepo, AGitThatHangsIsStoppedAtTheLimitAndNoneMayPrompt) {
    const char* old_path = std::getenv("PATH");
    EnvVar path("PATH", (dir / "bin").string() + ":" + (old_path ? old_path : ""));
    dir.write("bin/git", "#!/bin/sh\necho \"prompt=$GIT_TERMINAL_PROMPT\"\n");
    fs::permissions(dir / "bin/git", fs::perms(0755));
    EXPECT_EQ(run_git(repo, {"fetch"}), "prompt=0");

    dir.write("bin/git", "#!/bin/sh\nsleep 60\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_git(repo, {"status"}, 200ms), std::nullopt);
    // Far below both the child's 60 s and the default 10 s limit: the given limit ended the call.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

} // namespace
