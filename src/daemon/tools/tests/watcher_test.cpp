/*
 * Tests the way from changed files to messages. PendingChanges gathers paths until they have been
 * quiet for 400 ms, file_change_messages turns a small batch into one diff per file and a larger
 * one into a single summary, and run_watcher passes the result to the observer channel. The diff
 * tests use a real git repository in a temporary folder, and the last test runs a real file watch
 * on its own thread.
 */
#include "daemon/tools/watcher.hpp"

#include "daemon/confinement.hpp"
#include "daemon/git.hpp"
#include "daemon/tests/support.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using namespace tallowin::daemon;
using test_support::EnvVar;
using test_support::LogCapture;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string numbered_lines(int from, int to, std::string_view changed_at = "", int at = -1) {
    std::string out;
    for (int i = from; i <= to; ++i) out += (i == at ? std::string(changed_at) : "line " + std::to_string(i)) + "\n";
    return out;
}

// Cuts git off from the machine it runs on: the ceiling stops it from finding a repository above
// the temporary folder, and the empty global config keeps the user's own settings out. dir must
// stay the first member, since the ones after it are built from its path.
struct WatchedRepo : ::testing::Test {
    testing_support::TempDir dir{"daemon-watch"};
    fs::path repo = dir / "repo";
    EnvVar ceiling{"GIT_CEILING_DIRECTORIES", dir.path().string()};
    EnvVar no_global{"GIT_CONFIG_GLOBAL", "/dev/null"};

    void SetUp() override {
        fs::create_directories(repo);
        ASSERT_TRUE(git({"init", "-q", "-b", "main"}));
        for (auto name : {"a.txt", "b.txt", "c.txt"}) dir.write("repo/" + std::string(name), numbered_lines(1, 9));
        ASSERT_TRUE(git({"add", "."}));
        // The commit needs an identity, and with the global config switched off none can be
        // expected from there.
        ASSERT_TRUE(git({"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "start"}));
    }
    std::optional<std::string> git(const std::vector<std::string>& args) { return run_git(repo.string(), args); }
};

TEST_F(WatchedRepo, SmallBatchGivesOneMessagePerFileWithATwoLineContextDiff) {
    std::vector<fs::path> paths;
    for (auto name : {"a.txt", "b.txt", "c.txt"}) paths.push_back(dir.write("repo/" + std::string(name),
                                                                            numbered_lines(1, 9, "edited", 5)));
    // Three paths are within the limit of 8, so each file gets its own message and the empty
    // summarizer is not needed.
    auto messages = file_change_messages(paths, 8, {}, Confinement({}), {repo});
    ASSERT_EQ(messages.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& text = messages[i].text;
        EXPECT_EQ(messages[i].paths, std::vector<std::string>{paths[i].string()});
        EXPECT_TRUE(text.starts_with(paths[i].string() + "\n```diff\n")) << text;
        EXPECT_TRUE(text.ends_with("\n```")) << text;
        EXPECT_NE(text.find("-line 5\n+edited\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\n line 3\n"), std::string::npos) << text;  // two lines of context
        EXPECT_EQ(text.find("\n line 2\n"), std::string::npos) << text;  // but not three
    }
}

// Both files leave git with no diff to show: one is not tracked, the other equals the commit. The
// text is then the path alone, without a code block.
TEST_F(WatchedRepo, UntrackedOrUnchangedFileIsItsBarePath) {
    auto fresh = dir.write("repo/new.txt", "new\n");
    EXPECT_EQ(file_change_text(fresh, Confinement({}), {repo}), fresh.string());
    EXPECT_EQ(file_change_text(repo / "a.txt", Confinement({}), {repo}), (repo / "a.txt").string());
}

// Both settings can name a program that git starts by itself. The script would leave a marker
// file, so its absence shows that neither was run, and the edit in the text shows that a diff was
// still made.
TEST_F(WatchedRepo, RepositorySettingsCannotStartPrograms) {
    auto marker = dir / "ran";
    auto script = dir.write("hook.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    // Without the execute bit the script could not run at all, and the missing marker would prove
    // nothing.
    fs::permissions(script, fs::perms(0755));
    ASSERT_TRUE(git({"config", "diff.external", script.string()}));
    ASSERT_TRUE(git({"config", "core.fsmonitor", script.string()}));
    auto path = dir.write("repo/a.txt", numbered_lines(1, 9, "edited", 5));

    auto text = file_change_text(path, Confinement({}), {repo});
    EXPECT_NE(text.find("+edited"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(marker));
}

TEST(WatcherText, LongDiffIsCutAtTheLimitOfCharacters) {
    EXPECT_EQ(clip_diff(std::string(4096, 'x')), std::string(4096, 'x'));
    EXPECT_EQ(clip_diff(std::string(5000, 'x')), std::string(4096, 'x') + "\n…[diff truncated]");
    // Characters, not bytes: a cut never splits one.
    std::string wide;
    // Each é takes two bytes in UTF-8, so a limit counted in bytes would cut after 2,048 of them.
    // Counted in characters, 4,096 of the 4,100 stay.
    for (int i = 0; i < 4100; ++i) wide += "é";
    std::string kept;
    for (int i = 0; i < 4096; ++i) kept += "é";
    EXPECT_EQ(clip_diff(wide), kept + "\n…[diff truncated]");
}

// Gives the paths a, b, c and so on, one letter each, so n must not exceed 26.
std::vector<fs::path> letters(std::size_t n) {
    std::vector<fs::path> out;
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(std::string(1, static_cast<char>('a' + i)));
    return out;
}

TEST(WatcherBurst, WithoutAGateTheTextIsThePreview) {
    LogCapture log;
    // Nine paths are one over the limit of 8, so they share one message. The preview names the
    // first six and counts the other three, but the message still carries all nine paths.
    auto messages = file_change_messages(letters(9), 8, {}, Confinement({}), {});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "a, b, c, d, e, f, … 3 more");
    EXPECT_EQ(messages[0].paths.size(), 9u);
    EXPECT_TRUE(log.has("daemon watcher :: burst of 9 paths summarized: a, b, c, d, e, f, … 3 more"));
}

TEST(WatcherBurst, GateSummaryLeadsAndThePreviewFollowsInParentheses) {
    LogCapture log;
    std::string asked;
    // Checks the system prompt and keeps the user prompt, so the test can look afterwards at what
    // the gate was asked.
    auto summarize = [&](const std::string& system, const std::string& user) -> std::optional<std::string> {
        EXPECT_EQ(system, burst_system_prompt());
        asked = user;
        return "build artifacts regenerated";
    };
    auto messages = file_change_messages(letters(9), 8, summarize, Confinement({}), {});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "build artifacts regenerated (a, b, c, d, e, f, … 3 more)");
    EXPECT_TRUE(asked.starts_with("A burst of 9 file system changes")) << asked;
    EXPECT_NE(asked.find("Sample of paths:\n- a\n- b\n"), std::string::npos) << asked;
    EXPECT_TRUE(log.has("daemon watcher :: burst of 9 paths summarized: build artifacts regenerated (a, b, c, d, e, f, "
                        "… 3 more)"));

    // An empty or missing summary leaves the preview.
    auto silent = file_change_messages(letters(9), 8, [](auto&, auto&) { return std::optional<std::string>(""); },
                                       Confinement({}), {});
    EXPECT_EQ(silent[0].text, "a, b, c, d, e, f, … 3 more");
}

// Up to 40 paths the sample is the first 30, and the rest go unmentioned. Beyond 40 it is the
// first 30, a line with the number left out, and the last 10: for 50 paths that is p0 to p29, "10
// more" and p40 to p49, 41 lines in all.
TEST(WatcherBurst, SampleKeepsTheHeadAndPastFortyTheTail) {
    struct Case {
        std::size_t n;
        std::size_t lines;
        std::string gap;
    };
    for (const auto& c : {Case{35, 30, ""}, Case{40, 30, ""}, Case{50, 41, "- … 10 more …"}}) {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < c.n; ++i) paths.push_back("p" + std::to_string(i));
        auto sample = burst_sample(paths);
        // The sample has no newline at its end, so it has one line more than it has newlines.
        EXPECT_EQ(static_cast<std::size_t>(std::ranges::count(sample, '\n')) + 1, c.lines) << c.n;
        EXPECT_TRUE(sample.starts_with("- p0\n- p1\n")) << c.n;
        if (c.gap.empty()) {
            EXPECT_TRUE(sample.ends_with("\n- p29")) << sample;
        } else {
            EXPECT_NE(sample.find("\n- p29\n" + c.gap + "\n- p40\n"), std::string::npos) << sample;
            EXPECT_TRUE(sample.ends_with("\n- p49")) << sample;
        }
    }
}

tallowin::platform::FileChange change(const fs::path& p) { return {p, tallowin::platform::FileChangeKind::Modified}; }

TEST(PendingChangesTest, IgnoredFoldersAreDroppedCaseSensitively) {
    const std::vector<std::string> ignore{"node_modules", ".git"};
    PendingChanges pending;
    const Instant t0{};
    // add returns how many paths it kept. An ignored name drops a path when it is one of the
    // folders on the way, and Node_Modules stays because its case differs.
    EXPECT_EQ(pending.add({change("/r/node_modules/x/y.js"), change("/r/.git/index"), change("/r/Node_Modules/z.js"),
                           change("/r/src/main.cpp")},
                          ignore, t0),
              2u);
    auto taken = pending.take_if_quiet(t0 + 400ms);
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, (std::vector<fs::path>{"/r/Node_Modules/z.js", "/r/src/main.cpp"}));
    EXPECT_TRUE(pending.empty());
    EXPECT_FALSE(pending.take_if_quiet(t0 + 10s));
}

// The 400 ms run from the last new path. The fourth comes at 900 ms, so 1,299 ms is too early and
// 1,300 ms is just enough.
TEST(PendingChangesTest, NewPathsPostponeTheReportButRepeatsDoNot) {
    PendingChanges pending;
    const Instant t0{};
    // A new path every 300 ms: never 400 ms of quiet until they stop.
    for (int i = 0; i < 4; ++i) {
        pending.add({change("/r/f" + std::to_string(i))}, {}, t0 + i * 300ms);
        EXPECT_FALSE(pending.take_if_quiet(t0 + i * 300ms + 299ms)) << i;
    }
    EXPECT_FALSE(pending.take_if_quiet(t0 + 900ms + 399ms));
    auto taken = pending.take_if_quiet(t0 + 900ms + 400ms);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->size(), 4u);

    // A path already waiting neither delays the report nor appears twice.
    pending.add({change("/r/a")}, {}, t0);
    // If the repeat at 300 ms restarted the wait, the report would be due at 700 ms and the take
    // at 400 ms would come back empty.
    pending.add({change("/r/a"), change("/r/a")}, {}, t0 + 300ms);
    taken = pending.take_if_quiet(t0 + 400ms);
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, std::vector<fs::path>{"/r/a"});
}

TEST(RunWatcher, ChangedFileReachesTheObserverChannelAndStopEndsTheThread) {
    testing_support::TempDir dir{"daemon-watch-run"};
    // Keeps git from finding a repository around the temporary folder, so the new file is reported
    // as its bare path.
    EnvVar ceiling{"GIT_CEILING_DIRECTORIES", dir.path().string()};
    auto watch = tallowin::platform::FileWatch::create(50ms);
    ASSERT_TRUE(watch);
    ASSERT_TRUE(watch->watch(dir.path()));
    auto events = std::make_shared<ObserverChannel>(kChannelCapacity);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // The thread works with a plain pointer to the watch, so the watch has to outlive it; the join
    // below sees to that.
    std::thread thread([&] { run_watcher({&*watch, events, stop, {}, {"node_modules"}, 8}); });

    dir.write("node_modules/skip.js", "");
    auto path = dir.write("notes.txt", "hi\n");
    std::optional<ObserverMsg::FileChange> seen;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Notifications may arrive in more than one batch, so the loop passes over other reports until
    // one names just notes.txt. It returns as soon as that happens, and the 30 s are only a limit
    // for slow machines.
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        auto msg = events->recv_for(1s);
        if (!msg) continue;
        auto* file = std::get_if<ObserverMsg::FileChange>(&msg->msg);
        ASSERT_TRUE(file);
        if (file->text.find("node_modules") != std::string::npos) ADD_FAILURE() << file->text;
        if (file->paths == std::vector<std::string>{path.string()}) seen = *file;
    }
    // The flag has to be set before the join, which would otherwise wait for a thread that has not
    // been told to end.
    stop->store(true);
    thread.join();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->text, path.string());
}

} // namespace
