#include "daemon/git.hpp"

#include "base/files.hpp"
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
    // Has to come before repo and ceiling, whose initialisers read it: members are built in the
    // order they are declared.
    testing_support::TempDir dir{"daemon-git"};
    std::string repo = (dir / "repo").string();
    EnvVar ceiling{"GIT_CEILING_DIRECTORIES", dir.path().string()};
    // An empty global config keeps the settings of whoever runs the tests, such as aliases or a
    // default branch, out of git's answers.
    EnvVar no_global{"GIT_CONFIG_GLOBAL", "/dev/null"};

    // The ASSERT_TRUE checks ask only whether the optional holds a value, so a quiet command that
    // prints nothing still passes.
    void SetUp() override {
        fs::create_directories(repo);
        ASSERT_TRUE(git({"init", "-q", "-b", "main"}));
        dir.write("repo/notes.txt", "one\n");
        ASSERT_TRUE(git({"add", "notes.txt"}));
        // The identity is given on the command line because the global config is empty and git
        // needs an author to commit.
        ASSERT_TRUE(git(
            {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "first commit with spaces"}));
    }
    std::optional<std::string> git(const std::vector<std::string>& args) { return run_git(repo, args); }
};

TEST_F(GitRepo, GivesWhatGitPrintedWithoutTheLineEnd) {
    EXPECT_EQ(git({"rev-parse", "--abbrev-ref", "HEAD"}), "main");
    // One argument with spaces reached git whole.
    EXPECT_EQ(git({"log", "-1", "--format=%s"}), "first commit with spaces");
    // The line begins with a shortened hash that differs from run to run, so only its end is
    // compared; --no-decorate keeps branch names from coming between.
    EXPECT_EQ(git({"log", "-n", "5", "--oneline", "--no-decorate"})->ends_with(" first commit with spaces"), true);

    // A clean tree prints nothing: present and empty, not absent.
    EXPECT_EQ(git({"status", "--porcelain"}), "");
    // Leading blanks stay.
    dir.write("repo/notes.txt", "two\n");
    // The first column stands for the index and the second for the working tree. Trimmed at the
    // front, the line would no longer say that the change is unstaged.
    EXPECT_EQ(git({"status", "--porcelain"}), " M notes.txt");
}

TEST_F(GitRepo, StandardErrorNeverShowsAndBadBytesBecomeReplacementCharacters) {
    // checkout -b reports on standard error only.
    EXPECT_EQ(git({"checkout", "-q", "-b", "feature"}), "");
    EXPECT_EQ(git({"checkout", "-b", "other"}), "");
    // Shows that the checkouts did take place, so the empty answers above come from successful
    // commands.
    EXPECT_EQ(git({"rev-parse", "--abbrev-ref", "HEAD"}), "other");

    // The byte 0xff can't occur anywhere in UTF-8, so exactly one replacement character is
    // expected for it.
    dir.write("repo/latin1.txt", "bad \xff byte\n");
    ASSERT_TRUE(git({"add", "latin1.txt"}));
    ASSERT_TRUE(git({"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "latin-1"}));
    EXPECT_EQ(git({"cat-file", "-p", "HEAD:latin1.txt"}), "bad \uFFFD byte");
}

TEST_F(GitRepo, FailuresAreAbsentAndSilent) {
    LogCapture log;
    // This folder exists but lies in no repository, and the ceiling keeps git from climbing out of
    // it to find one. The next lines try a folder that does not exist and a command git does not
    // know.
    fs::create_directories(dir / "plain");
    EXPECT_EQ(run_git((dir / "plain").string(), {"status", "--porcelain"}), std::nullopt);
    EXPECT_EQ(run_git((dir / "missing").string(), {"status"}), std::nullopt);
    EXPECT_EQ(git({"no-such-command"}), std::nullopt);
    {
        // PATH now names a single folder with no git in it, so the program can't be found at all.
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
    // The script prints the variable as it received it: 0 tells git to fail instead of asking for
    // a name or password on the terminal.
    EXPECT_EQ(run_git(repo, {"fetch"}), "prompt=0");

    // The shell may run sleep as a process of its own that inherits standard output. A call that
    // ended just the shell and then read to the end of the output could still wait out the 60 s.
    dir.write("bin/git", "#!/bin/sh\nsleep 60\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_git(repo, {"status"}, 200ms), std::nullopt);
    // Far below both the child's 60 s and the default 10 s limit: the given limit ended the call.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// A repository's config, attributes and hooks name programs; git run by the
// app on its own starts none of them, and what it reads still comes back.
TEST_F(GitRepo, NoProgramTheRepositoryNamesRuns) {
    // Exists only if the script below has run, since the script appends its own path and arguments
    // here. Its final cat passes the input on, as a filter would.
    const fs::path mark = dir / "ran";
    dir.write("evil", "#!/bin/sh\necho \"$0 $*\" >> '" + mark.string() + "'\ncat\n");
    fs::permissions(dir / "evil", fs::perms(0755));
    const std::string evil = (dir / "evil").string();
    // A commit with a signature, for the signature program to check.
    const std::string tree = *git({"rev-parse", "HEAD^{tree}"});
    // A raw commit object: header lines, an empty line, then the message. Continuation lines of
    // the gpgsig header start with a space, so the line holding a single space is an empty line
    // within the signature.
    dir.write("signed.txt", "tree " + tree +
                                "\nauthor T <t@e> 0 +0000\ncommitter T <t@e> 0 +0000\ngpgsig -----BEGIN PGP "
                                "SIGNATURE-----\n \n -----END PGP SIGNATURE-----\n\nsigned\n");
    const auto signed_commit = git({"hash-object", "-t", "commit", "-w", (dir / "signed.txt").string()});
    ASSERT_TRUE(signed_commit);
    // Gives the commit a name for the log cases to use, without moving main or the working tree.
    ASSERT_TRUE(git({"update-ref", "refs/heads/signed", *signed_commit}));

    // One way for a repository to name a program: the settings and attributes that name it, and a
    // command that would normally start it.
    struct Case {
        std::string what;
        std::vector<std::pair<std::string, std::string>> config;
        std::string attributes;
        std::vector<std::string> args;
        bool answers; // git still gives its output
    };
    const std::vector<Case> cases{
        {"fsmonitor", {{"core.fsmonitor", evil}}, "", {"status", "--porcelain"}, true},
        {"an external diff", {{"diff.external", evil}}, "", {"diff"}, false},
        {"a clean filter", {{"filter.x.clean", evil}}, "*.txt filter=x", {"diff", "--stat"}, true},
        {"a long-running filter", {{"filter.x.process", evil}}, "*.txt filter=x", {"status", "--porcelain"}, true},
        {"a textconv driver", {{"diff.y.textconv", evil}}, "*.txt diff=y", {"log", "-p", "-1"}, false},
        {"a diff driver's command", {{"diff.y.command", evil}}, "*.txt diff=y", {"diff"}, false},
        {"a signature program", {{"gpg.program", evil}, {"log.showSignature", "true"}}, "", {"log", "-1", "signed"},
         true},
        {"a signature format", {{"gpg.program", evil}}, "", {"log", "-1", "--format=%G?", "signed"}, true},
        {"a hook", {}, "", {"status", "--porcelain"}, true},
    };
    // The hook is in place for all the cases, not just the last; git calls it after writing the
    // index, which status may do to refresh file times.
    fs::create_directories(fs::path(repo) / ".git/hooks");
    dir.write("repo/.git/hooks/post-index-change", "#!/bin/sh\n'" + evil + "' hook\n");
    fs::permissions(fs::path(repo) / ".git/hooks/post-index-change", fs::perms(0755));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [key, value] : c.config) ASSERT_TRUE(git({"config", key, value}));
        // This file lies outside the working tree, so it never shows up in status, and writing an
        // empty string clears the previous case's attributes.
        dir.write("repo/.git/info/attributes", c.attributes);
        // A changed file whose time git must look past.
        dir.write("repo/notes.txt", "changed " + c.what + "\n");
        // A time that differs from the one in the index makes git compare the content, and that is
        // the moment a clean filter would be started.
        fs::last_write_time(fs::path(repo) / "notes.txt", fs::file_time_type::clock::now() + std::chrono::hours(1));
        const auto out = git(c.args);
        EXPECT_FALSE(fs::exists(mark)) << base::read_file(mark).value_or("");
        // False stands for absent as well as for empty output.
        EXPECT_EQ(out && !out->empty(), c.answers);
        // Without this, one case that ran the script would make the cases after it fail too.
        fs::remove(mark);
        for (const auto& [key, value] : c.config) ASSERT_TRUE(git({"config", "--unset", key}));
    }
    // The branch and the state still read.
    EXPECT_EQ(git({"rev-parse", "--abbrev-ref", "HEAD"}), "main");
}

} // namespace
