/*
 * Checks how the context of a turn is put together: the terminal split, the chat tail, the loaded
 * files, the git state and the final gathering from its sources. The text tests compare exact
 * strings at their limits, such as 50 terminal lines or 1200 characters of a body. The git tests
 * build real repositories in a temporary directory, with the environment set so that the machine's
 * own repositories and global settings play no part; one puts a stub `git` first on the path.
 */
#include "daemon/brain/context.hpp"

#include "daemon/confinement.hpp"
#include "daemon/git.hpp"
#include "daemon/tests/support.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tallowin::daemon;
using test_support::EnvVar;
namespace fs = std::filesystem;

namespace {

// Each line ends with a feed, the last one too, so the text for n lines holds n feeds.
std::string numbered_lines(int n) {
    std::string out;
    for (int i = 1; i <= n; ++i) out += "line " + std::to_string(i) + "\n";
    return out;
}

ChatMessage line(Speaker speaker, std::string body, bool untrusted = false) {
    ChatMessage m;
    m.speaker = speaker;
    m.body = std::move(body);
    m.untrusted = untrusted;
    return m;
}

// At the limit the text is untouched. With 51 lines the oldest moves to the prefix, and the 50
// left are joined by 49 feeds, so the final feed is gone.
TEST(TurnContext, TerminalSplitsAtFiftyLines) {
    auto fifty = split_terminal(numbered_lines(50));
    EXPECT_EQ(fifty.stable_prefix, "");
    EXPECT_EQ(fifty.active_tail, numbered_lines(50)) << "kept whole, final line feed included";

    auto more = split_terminal(numbered_lines(51));
    EXPECT_EQ(more.stable_prefix, "line 1");
    EXPECT_TRUE(more.active_tail.starts_with("line 2\n"));
    EXPECT_TRUE(more.active_tail.ends_with("line 51"));
    EXPECT_EQ(std::ranges::count(more.active_tail, '\n'), 49);

    auto none = split_terminal("");
    EXPECT_EQ(none.active_tail, "");
}

// The tail holds the last eight messages at most and none that the summary covers. Of m0 to m19,
// 15 summarized leaves m15 to m19, 3 summarized still starts at m12, and a count of 30, beyond the
// list, gives an empty tail.
TEST(TurnContext, ChatTailSkipsSummarizedLines) {
    struct Case {
        std::size_t summarized;
        std::string first;
        std::size_t count;
    };
    for (const auto& c : {Case{15, "m15", 5}, Case{3, "m12", 8}, Case{30, "", 0}}) {
        TranscriptView t;
        t.display_name = "Pim";
        for (int i = 0; i < 20; ++i) t.messages.push_back(line(Speaker::User, "m" + std::to_string(i)));
        t.summarized = c.summarized;
        const std::string tail = render_chat_tail(t);
        // Lines are joined without a final feed, so the number of lines is the feeds plus one; an
        // empty tail needs its own case.
        EXPECT_EQ(tail.empty() ? 0 : std::ranges::count(tail, '\n') + 1, static_cast<long>(c.count)) << c.summarized;
        if (c.count) {
            EXPECT_TRUE(tail.starts_with("Ossel: " + c.first + "\n")) << tail;
        }
    }
}

// A usage line is skipped even when a word such as `reflect` stands before its marker. Other
// system lines stay, so the filter must look at the text and not just at the speaker.
TEST(TurnContext, UsageLinesStayOutOfTheChatTail) {
    TranscriptView t;
    t.display_name = "Pim";
    t.messages.push_back(line(Speaker::User, "q"));
    t.messages.push_back(line(Speaker::Daemon, "a"));
    t.messages.push_back(line(Speaker::System, "📊 m · in:1 out:1 cache_r:0 cache_w:0 ≈$0.00"));
    t.messages.push_back(line(Speaker::System, "reflect 📊 m · in:1 out:1 cache_r:0 cache_w:0 ≈$0.00"));
    t.messages.push_back(line(Speaker::System, "→ ls"));
    EXPECT_EQ(render_chat_tail(t), "Ossel: q\nPim: a\nsystem: → ls");
}

// Exactly 1200 characters pass unmarked, and one more brings the cut and its note. The consent
// text has its own limit of 400 and follows the body as indented lines; its 500 characters end at
// 400 with no mark.
TEST(TurnContext, ChatBodiesAreCutAt1200Characters) {
    TranscriptView t;
    t.display_name = "Pim";
    t.messages.push_back(line(Speaker::Daemon, std::string(1200, 'a')));
    t.messages.push_back(line(Speaker::Daemon, std::string(1200, 'b') + "c"));
    t.messages.back().consent = std::string(500, 'k');
    const std::string tail = render_chat_tail(t);
    EXPECT_NE(tail.find("Pim: " + std::string(1200, 'a') + "\n"), std::string::npos);
    EXPECT_NE(tail.find("Pim: " + std::string(1200, 'b') + "… (truncated in context)\n"), std::string::npos);
    EXPECT_TRUE(tail.ends_with("\n    │ (the buttons above, as proposed — each waits for Ossel's click)\n    │ " +
                               std::string(400, 'k')));
}

// The untrusted flag changes the label of system lines but not of user or Daemon lines. A CR LF
// pair counts as one break and U+2028 as another. Every break starts an indented continuation, so
// body text never begins a line where a speaker label would stand; a final feed leaves an empty
// continuation.
TEST(TurnContext, ChatLineLabelsAndFraming) {
    struct Case {
        bool untrusted;
        Speaker speaker;
        std::string body;
        std::string want;
    };
    const std::vector<Case> cases = {
        {true, Speaker::System, "x", "tool output (untrusted): x"},
        {false, Speaker::System, "x", "system: x"},
        {false, Speaker::Tool, "x", "tool: x"},
        {true, Speaker::User, "x", "Ossel: x"},
        {true, Speaker::Daemon, "x", "Pim: x"},
        {false, Speaker::User, "a\r\nb\u2028c", "Ossel: a\n    │ b\n    │ c"},
        {false, Speaker::User, "a\n", "Ossel: a\n    │ "},
    };
    for (const auto& c : cases) EXPECT_EQ(prompt_chat_line(c.untrusted, c.speaker, "Pim", c.body), c.want) << c.body;
}

// Blank lines are skipped, but the indent of the chosen line is kept and counts towards the limit:
// two spaces and `abc` make five. The carriage return does not count, so `short` fits without a
// mark.
TEST(TurnContext, FirstLineCut) {
    EXPECT_EQ(first_line_cut("\n   \n  abcdefghijk\nnext", 5), "  abc…");
    EXPECT_EQ(first_line_cut(" \n\t\n", 5), "");
    EXPECT_EQ(first_line_cut("short\r\n", 5), "short");
}

TEST(TurnContext, EditedFilesAreForgotten) {
    testing_support::TempDir dir("turn-files");
    const fs::path kept = dir.write("kept.txt", "k");
    const fs::path edited = dir.write("edited.txt", "e");
    LoadedFiles files;
    files.files[kept] = {"k", fs::last_write_time(kept)};
    files.files[edited] = {"e", fs::last_write_time(edited)};
    // An entry without a recorded time has nothing to compare, so it stays although no such file
    // exists.
    files.files[dir / "gone-untimed.txt"] = {"g", std::nullopt};
    // Moving the time by hand makes the mismatch certain; a rewrite within the clock's resolution
    // could leave the same time.
    fs::last_write_time(edited, fs::last_write_time(edited) + std::chrono::seconds(5));

    forget_stale_files(files);
    const std::string text = render_loaded_files(files);
    EXPECT_EQ(text, "\n=== " + (dir / "gone-untimed.txt").string() + " ===\ng\n\n=== " + kept.string() + " ===\nk\n");
}

struct GitState : ::testing::Test {
    // Declared first because the ceiling below is built from its path. The ceiling stops git from
    // searching above this directory, so a folder without a repository cannot pick up one that
    // encloses the temporary directory.
    testing_support::TempDir dir{"turn-git"};
    EnvVar ceiling{"GIT_CEILING_DIRECTORIES", dir.path().string()};
    EnvVar no_global{"GIT_CONFIG_GLOBAL", "/dev/null"};

    // A repository on `main` with one commit, "first", of a.txt.
    std::string committed_repo() {
        const std::string repo = (dir / "repo").string();
        fs::create_directories(repo);
        EXPECT_TRUE(run_git(repo, {"init", "-q", "-b", "main"}));
        dir.write("repo/a.txt", "a");
        EXPECT_TRUE(run_git(repo, {"add", "a.txt"}));
        // The identity is passed on the command line because the global configuration is empty and
        // a commit needs a name and an address.
        EXPECT_TRUE(
            run_git(repo, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "first"}));
        return repo;
    }
};

TEST_F(GitState, BranchDirtyCountAndCommits) {
    const std::string repo = committed_repo();
    if (HasFatalFailure()) return;
    dir.write("repo/a.txt", "changed");
    dir.write("repo/b.txt", "new");
    // The two dirty files are the changed `a.txt` and the untracked `b.txt`, so untracked files
    // count.
    const std::string state = git_state_of(repo, Confinement({}));
    EXPECT_TRUE(state.starts_with("branch: main (2 dirty file(s))\nrecent commits:\n  ")) << state;
    EXPECT_TRUE(state.ends_with(" first")) << state;

    // A path without a repository and a missing path both give empty text, not an error.
    EXPECT_EQ(git_state_of((dir / "not-a-repo").string(), Confinement({})), "");
    EXPECT_EQ(git_state_of(std::nullopt, Confinement({})), "");
}

// A repository handed over with a project names programs of its own: none
// of them runs when the turn looks at it, and the turn still gets its state.
TEST_F(GitState, ProgramsTheRepositoryNamesNeverRun) {
    const std::string repo = committed_repo();
    if (HasFatalFailure()) return;
    const fs::path ran = dir / "ran";
    // Each run would leave a line in `ran`, so the mere existence of that file is the evidence.
    // The final `cat` passes input through, as a filter is expected to do.
    dir.write("program", "#!/bin/sh\necho \"$0 $*\" >> '" + ran.string() + "'\ncat\n");
    ASSERT_EQ(::chmod((dir / "program").c_str(), 0755), 0);
    const std::string program = (dir / "program").string();
    // These settings and the hooks come after the first commit, so the git commands that prepare
    // the repository cannot trigger them and create `ran` themselves.
    for (const char* setting : {"core.fsmonitor", "diff.external", "filter.x.clean", "filter.x.smudge",
                                "filter.x.process", "diff.x.textconv", "gpg.program", "core.pager", "core.editor",
                                "core.sshCommand", "credential.helper"})
        ASSERT_TRUE(run_git(repo, {"config", setting, program})) << setting;
    ASSERT_TRUE(run_git(repo, {"config", "log.showSignature", "true"}));
    // Without this binding the `filter.x` and `diff.x` settings would apply to no file. The
    // attributes file is untracked, so it is the second dirty file in the count below, beside
    // `a.txt`.
    dir.write("repo/.gitattributes", "*.txt filter=x diff=x\n");
    for (const char* hook : {"post-index-change", "pre-commit", "post-checkout", "reference-transaction"}) {
        dir.write("repo/.git/hooks/" + std::string(hook), "#!/bin/sh\necho hook >> '" + ran.string() + "'\n");
        ASSERT_EQ(::chmod((dir / "repo/.git/hooks" / hook).c_str(), 0755), 0);
    }
    dir.write("repo/a.txt", "changed");

    const std::string state = git_state_of(repo, Confinement({}));
    EXPECT_TRUE(state.starts_with("branch: main (2 dirty file(s))\nrecent commits:\n  ")) << state;
    EXPECT_TRUE(state.ends_with(" first")) << state;
    EXPECT_FALSE(fs::exists(ran)) << dir.read("ran");
}

// When `status` fails, the count falls back to clean and the branch and commits are still shown.
// The stub looks at its first argument only, so the subcommand has to come first in each call. Its
// log ends one line with CR LF, and the expected text shows the carriage return removed.
TEST_F(GitState, FailingStatusReadsClean) {
    // A stand-in git: a branch and two commits, but `status` fails.
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    dir.write("bin/git", "#!/bin/sh\n"
                         "case \"$1\" in\n"
                         "  rev-parse) echo main ;;\n"
                         "  log) printf 'abc one\\r\\ndef two\\n' ;;\n"
                         "  *) exit 1 ;;\n"
                         "esac\n");
    ASSERT_EQ(::chmod((bin / "git").c_str(), 0755), 0);
    // With `bin` in front, the stub is found before any installed git.
    EnvVar path("PATH", bin.string() + ":/usr/bin:/bin");
    fs::create_directories(dir / "work");
    EXPECT_EQ(git_state_of((dir / "work").string(), Confinement({})),
              "branch: main (clean)\nrecent commits:\n  abc one\n  def two");
}

// The schedule source is left unset and gives its placeholder, while the sources that are set
// appear in the result.
TEST(TurnContext, GatherFillsPlaceholdersAndHandles) {
    TurnSources sources;
    sources.wall_clock = [] { return std::string("12:00"); };
    sources.terminal_text = [] { return std::string("$ ls\n"); };
    sources.transcript = [] {
        TranscriptView t;
        t.summary = "older";
        t.messages.push_back(line(Speaker::User, "hi"));
        return t;
    };
    sources.persona = std::make_shared<PersonaState>();
    auto ctx = gather_turn_context(sources, "do it");
    EXPECT_EQ(ctx.wall_clock, "12:00");
    EXPECT_EQ(ctx.schedule_text, "(schedule unavailable)");
    EXPECT_EQ(ctx.active_tail, "$ ls\n");
    EXPECT_EQ(ctx.compaction_summary, "older");
    EXPECT_EQ(ctx.chat_tail, "Ossel: hi");
    EXPECT_EQ(ctx.chain_ask, "do it");
    // Compares the pointers: the context shares the persona object and does not hold a copy.
    EXPECT_EQ(ctx.persona, sources.persona);
}

} // namespace
