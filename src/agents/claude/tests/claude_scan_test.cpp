/*
 * Runs ClaudeWatcher over a temporary Claude Code folder and checks the sessions, helpers, prompts
 * and activity events a scan returns. Status files name live `sleep` children or entries of a
 * made-up proc folder, so a test decides which process still runs. Several tests scan one watcher
 * repeatedly, because it keeps state between passes: what it read of a transcript, which helpers
 * it follows and when it last listed them. The time is an argument of scan, so later passes are
 * made by adding to it instead of sleeping, and file ages are made by setting write times.
 */
#include "agents/claude/tests/claude_folder.hpp"
#include "agents/claude/watcher.hpp"
#include "agents/claude_status.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tallowin::claude {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ClaudeFolder;
using testing::SleepChild;

// Starts at the real time because appended files get real write times, and helper ages are counted
// between the two. The cast brings the system clock to the precision the activity types use.
activity::Time scan_clock() {
    return std::chrono::time_point_cast<activity::Duration>(std::chrono::system_clock::now());
}

// File times run on the filesystem's clock, which may have another epoch than the system clock, so
// the value goes through from_sys rather than being assigned directly.
void set_written(const fs::path& file, activity::Time at) {
    const auto sys = std::chrono::time_point_cast<std::chrono::system_clock::duration>(at);
    fs::last_write_time(file, std::chrono::file_clock::from_sys(sys));
}

// Gives "id@pid" in list order, so one comparison covers the order and also which of two status
// files with the same id was taken.
std::vector<std::string> session_ids(const std::vector<ClaudeSession>& sessions) {
    std::vector<std::string> ids;
    for (const auto& s : sessions) ids.push_back(s.session_id + "@" + std::to_string(s.pid));
    return ids;
}

TEST(ClaudeScan, OnlySessionsWhoseProcessStillRuns) {
    ClaudeFolder claude;
    SleepChild first, second, gone;
    ASSERT_GT(first.pid(), 0);
    ASSERT_GT(second.pid(), 0);
    claude.status(first.pid(), "twin", "busy");
    claude.status(second.pid(), "twin", "busy");
    claude.status(gone.pid(), "crashed", "idle");
    ClaudeWatcher watcher(claude.path(), system_processes());

    // The order in which a folder lists its files is not fixed, so the test reads the records
    // itself, with a cache of its own, and takes the first "twin" as the one the watcher must
    // keep. Naming first or second outright would pass or fail by chance.
    StatusFileCache fresh;
    const auto listed = read_status_records(fresh, claude.path());
    const auto twin = std::ranges::find(listed, "twin", &ClaudeStatusRecord::session_id);
    ASSERT_NE(twin, listed.end());

    auto result = watcher.scan(false, scan_clock());
    ASSERT_EQ(session_ids(result.sessions),
              (std::vector<std::string>{"twin@" + std::to_string(twin->pid), "crashed@" + std::to_string(gone.pid())}))
        << "one session of the id, from the file listed first; busy first";
    EXPECT_TRUE(watcher.sessions().contains("crashed"));

    // The status file stays in place; only the process goes. `end` also reaps the child, without
    // which it would linger as a zombie under the same pid.
    gone.end();
    result = watcher.scan(false, scan_clock());
    EXPECT_EQ(session_ids(result.sessions), (std::vector<std::string>{"twin@" + std::to_string(twin->pid)}));
    EXPECT_FALSE(watcher.sessions().contains("crashed")) << "a session that ended keeps no cache";
}

// A proc folder of the test's own: processes with parents and start times.
class FakeProcRoot {
public:
    // Boot time in seconds since the epoch. The stat file gives it as btime, and the session start
    // times below are counted from it, so both sides share one zero.
    static constexpr std::int64_t kBoot = 1'700'000'000;
    FakeProcRoot() { dir_.write("stat", "cpu  1 2 3\nbtime " + std::to_string(kBoot) + "\nprocesses 9\n"); }
    // Writes the one-line stat file of a process. Start times there are clock ticks since boot: at
    // 100 ticks a second, 100 s becomes 10000. The name in parentheses holds a space, so a reader
    // that merely splits the line at spaces would get the later fields wrong.
    void process(std::uint32_t pid, std::uint32_t parent, std::uint64_t started_seconds, char state = 'S') const {
        const std::uint64_t ticks = started_seconds * static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
        std::string stat = std::to_string(pid) + " (proc " + std::to_string(pid) + ") " + state + " " +
                           std::to_string(parent);
        // Pid, name, state and parent are fields 1 to 4. Seventeen zeros fill fields 5 to 21,
        // which puts the start time in field 22, where Linux has it.
        for (int field = 5; field < 22; ++field) stat += " 0";
        stat += " " + std::to_string(ticks) + " 0 0\n";
        dir_.write(std::to_string(pid) + "/stat", stat);
    }
    [[nodiscard]] const fs::path& path() const { return dir_.path(); }

private:
    platform::testing::TempDir dir_;
};

TEST(ClaudeScan, AncestorsAndReusedProcessIdsFromTheProcFolder) {
    FakeProcRoot proc;
    proc.process(1, 0, 1);
    proc.process(300, 1, 10);   // the terminal
    proc.process(400, 300, 20); // its shell
    proc.process(500, 400, 100); // Claude Code, started 100 s after boot
    proc.process(600, 1, 30, 'Z');
    ClaudeFolder claude;
    // The start time a status file claims, in milliseconds: at(50) gives 1700000050000, which is
    // 50 s before process 500 began.
    const auto at = [](std::int64_t after_boot) {
        return ",\"startedAt\":" + std::to_string((FakeProcRoot::kBoot + after_boot) * 1000);
    };
    struct Case {
        const char* what;
        std::string more;
        bool listed;
    };
    // Process 500 starts 100 s after boot, so the claimed times lie 1, 50 and 70 s before it. A
    // gap of 50 s still counts as the same program and 70 s means the pid was reused. Without a
    // claimed time there is nothing to compare, and the live pid is enough.
    const Case cases[] = {
        {"started with its process", at(99), true},
        {"process started 50 s after the session", at(50), true},
        {"process started 70 s after the session: another program", at(30), false},
        {"no start time in the record", "", true},
    };
    for (const auto& c : cases) {
        claude.status(500, "s500", "busy", c.more);
        // A new watcher for each case, so that nothing remembered from the previous record under
        // the same file name can decide the result.
        ClaudeWatcher watcher(claude.path(), system_processes(proc.path()));
        const auto result = watcher.scan(false, scan_clock());
        ASSERT_EQ(result.sessions.size(), c.listed ? 1u : 0u) << c.what;
        if (c.listed) {
            // Nearest parent first, ending with pid 1; its parent 0 is not a process and is not
            // listed.
            EXPECT_EQ(result.sessions[0].ancestors, (std::vector<std::uint32_t>{400, 300, 1})) << c.what;
        }
    }
    // The last case left session 500 listed, so its file has to go before an empty result can say
    // anything about the zombie.
    fs::remove(claude.path() / "sessions/500.json");
    claude.status(600, "zombie", "busy");
    ClaudeWatcher watcher(claude.path(), system_processes(proc.path()));
    EXPECT_TRUE(watcher.scan(false, scan_clock()).sessions.empty()) << "a zombie has ended";
}

// Busy comes first even without a time, then idle sessions from the newest status change to the
// oldest, and those without a time last. The two that tie at 10 s are given as b, a and must come
// out as a, b.
TEST(ClaudeScan, PanelOrder) {
    const auto at = [](int s) { return std::optional<Time>(Time(std::chrono::seconds(1'700'000'000 + s))); };
    const auto session = [](std::string id, SessionStatus status, std::optional<Time> updated, std::int32_t pid) {
        ClaudeSession s;
        s.session_id = std::move(id);
        s.status = std::move(status);
        s.status_updated_at = updated;
        s.pid = pid;
        return s;
    };
    std::vector<ClaudeSession> list{session("idle-old", Idle{}, at(0), 1), session("idle-b", Idle{}, at(10), 9),
                                    session("idle-a", Idle{}, at(10), 3), session("no-time", Idle{}, std::nullopt, 2),
                                    session("busy", Busy{}, std::nullopt, 50)};
    sort_sessions(list);
    std::vector<std::string> ids;
    for (const auto& s : list) ids.push_back(s.session_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"busy", "idle-a", "idle-b", "idle-old", "no-time"}));
}

TEST(ClaudeScan, TranscriptUnderTheWorkingFolderOrFoundBySearch) {
    ClaudeFolder claude;
    SleepChild child;
    // In the raw string each pair of backslashes is one JSON escape, so the working folder is
    // C:\Users\me\my-app. The project folder is that path with the colon and every backslash
    // turned into a dash, hence the two dashes after C.
    claude.status(child.pid(), "s1", "busy", R"(,"cwd":"C:\\Users\\me\\my-app")");
    const fs::path expected = claude.path() / "projects/C--Users-me-my-app/s1.jsonl";
    ClaudeWatcher watcher(claude.path(), system_processes());
    activity::Time now = scan_clock();

    auto result = watcher.scan(false, now);
    ASSERT_EQ(result.sessions.size(), 1u);
    EXPECT_EQ(result.sessions[0].transcript_path, expected) << "not found yet: the expected path";
    EXPECT_EQ(result.sessions[0].last_prompt, std::nullopt);

    claude.append("projects/C--Users-me-my-app/s1.jsonl", testing::prompt_line("first words"));
    result = watcher.scan(false, now += 1s);
    EXPECT_EQ(result.sessions[0].last_prompt, "first words");

    const fs::path moved = claude.path() / "projects/elsewhere/s1.jsonl";
    fs::create_directories(moved.parent_path());
    fs::rename(expected, moved);
    // The extra prompt tells the two states apart: a watcher that kept its old reading would still
    // answer "first words".
    claude.append("projects/elsewhere/s1.jsonl", testing::prompt_line("moved words"));
    bool found = false;
    // Steps the simulated time by one second a pass, from now to now + 10 s inclusive, so at most
    // eleven scans run and nothing really waits. The search need not happen on the first pass
    // after the move.
    for (auto until = now + 10s; !found && now <= until; now += 1s) {
        result = watcher.scan(false, now);
        found = result.sessions[0].transcript_path == moved;
    }
    EXPECT_TRUE(found) << "the search finds a moved transcript within 10 s";
    EXPECT_EQ(result.sessions[0].last_prompt, "moved words");
}

// One live session "s1" in /w and its helpers' transcripts, written at ages before `now`.
struct HelperScanRig {
    ClaudeFolder claude;
    SleepChild child;
    // Working folder "/w" becomes "-w", and the helpers of a session lie in a folder named by its
    // id.
    const fs::path helpers = "projects/-w/s1/subagents";
    // Taken once, so that helper ages and scan times are measured from the same instant.
    const activity::Time now = scan_clock();

    explicit HelperScanRig(const std::string& status) { claude.status(child.pid(), "s1", status, R"(,"cwd":"/w")"); }
    // Creates a helper's transcript, with a meta file beside it when `meta` is given. `folder` is
    // relative to the subagents folder and places the helper deeper.
    void helper(const std::string& id, activity::Duration age, const std::string& meta = {},
                const fs::path& folder = {}) const {
        const fs::path dir = folder.empty() ? helpers : helpers / folder;
        const fs::path file = claude.append(dir / ("agent-" + id + ".jsonl"), "{}\n");
        if (!meta.empty()) claude.append(dir / ("agent-" + id + ".meta.json"), meta);
        // Has to follow the append, which would otherwise leave the file with the present as its
        // write time.
        set_written(file, now - age);
    }
};

TEST(ClaudeScan, HelpersByAgeAndMetaFile) {
    HelperScanRig rig("idle");
    auto& claude = rig.claude;
    const auto& helpers = rig.helpers;
    const activity::Time now = rig.now;
    const auto helper = [&rig](auto&&... args) { rig.helper(args...); };
    // The blank description is passed over for the label, whose double space is reduced to one. At
    // 80 s the helper still counts as active; "big" at 2 min does not.
    helper("recent", 80s, R"({"description":"  ","label":"Looks  for tests","agentType":"explorer"})");
    // With only an agentType in the meta file, that becomes the label. The nested folder shows
    // that helpers below subagents are found as well.
    helper("older", 25min, R"({"agentType":"planner"})", "workflows/run-1");
    helper("stale", 31min);
    // The padding alone is 65,537 bytes, one more than 64 KiB. The file does hold a name, so the
    // label "agent" proves it was left unread.
    helper("big", 2min, "{\"name\":\"big\",\"pad\":\"" + std::string(65'537, 'x') + "\"}");

    ClaudeWatcher watcher(claude.path(), system_processes());
    auto result = watcher.scan(false, now);
    ASSERT_EQ(result.sessions.size(), 1u);
    const auto& listed = result.sessions[0].helpers;
    // "stale" is missing: 25 minutes is recent enough to be listed and 31 is not. The rest come
    // newest first, at 80 s, 2 min and 25 min.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].id, "recent");
    EXPECT_EQ(listed[0].label, "Looks for tests");
    EXPECT_EQ(listed[0].agent_type, "explorer");
    EXPECT_TRUE(listed[0].active);
    EXPECT_EQ(listed[1].id, "big");
    EXPECT_EQ(listed[1].label, "agent") << "a meta file over 64 KiB is not read";
    EXPECT_FALSE(listed[1].active);
    EXPECT_EQ(listed[2].id, "older");
    EXPECT_EQ(listed[2].label, "planner");
    EXPECT_FALSE(listed[2].active);

    // An idle session is listed again after 30 s, not 29; the big meta file is tried again then.
    claude.append(helpers / "agent-big.meta.json", "");
    // Appending only adds to the end, so the old content must be cut to nothing before the short
    // one is written. The transcript is untouched and keeps its age and its place in the list.
    fs::resize_file(claude.path() / helpers / "agent-big.meta.json", 0);
    claude.append(helpers / "agent-big.meta.json", R"({"name":"Big one"})");
    result = watcher.scan(false, now + 29s);
    EXPECT_EQ(result.sessions[0].helpers[1].label, "agent");
    result = watcher.scan(false, now + 30s);
    EXPECT_EQ(result.sessions[0].helpers[1].label, "Big one");

    // Thirteen helpers written at one time and older ones: the older ones are
    // left out, and of the thirteen the greatest id.
    for (int i = 10; i < 23; ++i) helper("n" + std::to_string(i), 1min);
    // Again 30 s after the last listing, so the folder is read anew. Twelve helpers are kept: the
    // thirteen are newer than "recent", ties go by id, and n22 falls off.
    result = watcher.scan(false, now + 60s);
    std::vector<std::string> kept;
    for (const auto& h : result.sessions[0].helpers) kept.push_back(h.id);
    EXPECT_EQ(kept, (std::vector<std::string>{"n10", "n11", "n12", "n13", "n14", "n15", "n16", "n17", "n18", "n19",
                                              "n20", "n21"}));
}

TEST(ClaudeScan, BusySessionsAreListedEveryPass) {
    ClaudeFolder claude;
    SleepChild child;
    claude.status(child.pid(), "s1", "busy", R"(,"cwd":"/w")");
    const activity::Time now = scan_clock();
    ClaudeWatcher watcher(claude.path(), system_processes());
    // The first pass has already listed the helpers and found none. Were a busy session held to
    // the 30 s of an idle one, the file added next would be missed a second later.
    EXPECT_TRUE(watcher.scan(false, now).sessions[0].helpers.empty());
    set_written(claude.append("projects/-w/s1/subagents/agent-a.jsonl", "{}\n"), now);
    EXPECT_EQ(watcher.scan(false, now + 1s).sessions[0].helpers.size(), 1u);
}

// Picks the texts of New events and skips other kinds, so an empty result does not by itself mean
// that there were no events.
std::vector<std::string> event_texts(const std::vector<activity::ActivityEvent>& events) {
    std::vector<std::string> texts;
    for (const auto& e : events)
        if (const auto* n = std::get_if<activity::ActivityEvent::New>(&e.value)) texts.push_back(n->text);
    return texts;
}

TEST(ClaudeScan, ItemsOnlyWhileWantedAndBackfilledWhenWantedAgain) {
    ClaudeFolder claude;
    SleepChild child;
    claude.status(child.pid(), "s1", "busy", R"(,"cwd":"/w")");
    const fs::path transcript = "projects/-w/s1.jsonl";
    claude.append(transcript, testing::prompt_line("one"));
    activity::Time now = scan_clock();
    ClaudeWatcher watcher(claude.path(), system_processes());

    auto result = watcher.scan(true, now);
    // The prompt was written before the watcher existed, so the first wanted pass hands on what is
    // already in the transcript. The next one brings only the added line.
    EXPECT_EQ(event_texts(result.events), (std::vector<std::string>{"you asked: one"}));
    claude.append(transcript, testing::prompt_line("two"));
    result = watcher.scan(true, now += 1s);
    EXPECT_EQ(event_texts(result.events), (std::vector<std::string>{"you asked: two"}));

    claude.append(transcript, testing::prompt_line("three"));
    result = watcher.scan(false, now += 1s);
    EXPECT_TRUE(result.events.empty());
    EXPECT_FALSE(watcher.sessions().at("s1").cache.items) << "a hidden stream keeps no buffer";
    EXPECT_EQ(result.sessions[0].last_prompt, "three") << "the summary still follows";

    // "one" and "two" were handed on before and come again with "three", so whoever takes the
    // events must cope with repeats.
    result = watcher.scan(true, now += 1s);
    EXPECT_EQ(event_texts(result.events), (std::vector<std::string>{"you asked: one", "you asked: two", "you asked: three"}))
        << "shown again: the buffer is filled from what was read";
}

TEST(ClaudeScan, OnlyHelpersWrittenWithin90SecondsStartBeingFollowed) {
    HelperScanRig rig("busy");
    const activity::Time now = rig.now;
    const auto helper = [&rig](auto&&... args) { rig.helper(args...); };
    // The limit is inclusive: exactly 90 s old is followed, 91 s is not.
    helper("at90", 90s);
    helper("at91", 91s);
    ClaudeWatcher watcher(rig.claude.path(), system_processes());
    (void)watcher.scan(true, now);
    const auto& feeds = watcher.sessions().at("s1").cache.subagent_feeds;
    EXPECT_TRUE(feeds.contains("at90"));
    EXPECT_FALSE(feeds.contains("at91"));
    (void)watcher.scan(true, now + 60s);
    EXPECT_TRUE(watcher.sessions().at("s1").cache.subagent_feeds.contains("at90")) << "a followed helper stays followed";
    (void)watcher.scan(false, now + 61s);
    EXPECT_TRUE(watcher.sessions().at("s1").cache.subagent_feeds.empty());
}

TEST(ClaudeScan, APassHandsOnAtMostTheNewest8192Items) {
    ClaudeFolder claude;
    SleepChild a, b;
    // Helpers' words are not shown, their tool uses are.
    const auto said = [](int n) {
        // The number goes into the tool use's id and the file name: said(7) carries id t7 and is
        // shown as "read f7.cpp".
        const std::string k = std::to_string(n);
        return "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"tool_use\",\"id\":\"t" + k +
               "\",\"name\":\"Read\",\"input\":{\"file_path\":\"/a/f" + k + ".cpp\"}}]}}\n";
    };
    std::vector<fs::path> transcripts;
    for (const auto& [child, id] : {std::pair{&a, "s1"}, std::pair{&b, "s2"}}) {
        claude.status(child->pid(), id, "busy", std::string(",\"cwd\":\"/") + id + "\"");
        const fs::path project = fs::path("projects") / (std::string("-") + id);
        transcripts.push_back(claude.append(project / (std::string(id) + ".jsonl"), said(0)));
        // Twelve helpers, as many as a listing keeps, so none is left out. With the session's own
        // transcript that makes 13 files for each session and 26 in all.
        for (int h = 10; h < 22; ++h)
            transcripts.push_back(
                claude.append(project / id / "subagents" / ("agent-h" + std::to_string(h) + ".jsonl"), said(0)));
    }
    ClaudeWatcher watcher(claude.path(), system_processes());
    const activity::Time now = scan_clock();
    (void)watcher.scan(true, now);
    std::string lines;
    // 450 lines overfill a buffer of 400, and 26 times 400 is 10,400 items, well above the 8192 a
    // pass may hand on. The earlier scan matters: by now every transcript is being followed.
    for (int n = 1; n <= 450; ++n) lines += said(n);
    for (const auto& t : transcripts) std::ofstream(t, std::ios::binary | std::ios::app) << lines;
    const auto result = watcher.scan(true, now + 1s);
    EXPECT_EQ(result.events.size(), kMaxPassEvents) << "26 buffers of 400 items each, cut to the newest";
    ASSERT_FALSE(result.events.empty());
    // Every transcript ends with f450, so this holds whichever of them comes last.
    EXPECT_EQ(event_texts({result.events.back()}), (std::vector<std::string>{"read f450.cpp"})) << "the newest stays";
}

} // namespace
} // namespace tallowin::claude
