/*
 * These tests run refresh_resume, which matches agent status records to tabs by walking the
 * process table, and check both the resulting map and the log. Real child processes stand in for
 * running agents, and this test process plays the shell of a tab, so anything it spawns counts as
 * running inside that tab. Records come either from JSON files in a temporary directory or from a
 * fixed list passed through given_records. The boolean result of refresh_resume tells whether the
 * map changed.
 */
#include "session/resume_list.hpp"

#include "platform/process_list.hpp"
#include "platform/tests/support.hpp"

#include "base/log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tallowin::session {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempDir;

// A real child process, killed and reaped at the end.
class Child {
public:
    // The strings are taken by value because posix_spawn wants writable char pointers, and these
    // must stay valid until it returns. The program needs a full path, since posix_spawn does not
    // search PATH.
    explicit Child(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (::posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
    }
    // The guard matters: after a failed spawn pid_ is -1, and kill with -1 signals every process
    // the user may signal. The kill comes before the wait, which would otherwise block until the
    // sleep ends by itself.
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would kill and reap the same pid a second time, when the system may already have
    // given it to another process.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    [[nodiscard]] std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

private:
    pid_t pid_ = -1;
};

// The child the process `parent` started, waited for up to 30 s.
std::optional<std::uint32_t> child_of(std::uint32_t parent) {
    // Polling is needed because a freshly spawned shell may not have started its command yet. The
    // name test skips the moment between fork and exec, when the child still carries the shell's
    // name.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        if (auto table = procs::ProcessTable::snapshot())
            for (const auto& [pid, entry] : table->entries())
                if (entry.parent_pid == parent && entry.image_name == "sleep") return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// Collects log lines at info level while it lives. The listener captures this, so it is removed in
// the destructor, and the mutex covers lines logged from other threads.
class InfoLog {
public:
    InfoLog() {
        base::log::set_filter("info");
        id_ = base::log::add_listener([this](base::log::Level, std::string_view, std::string_view text) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(text);
        });
    }
    ~InfoLog() { base::log::remove_listener(id_); }
    // Returns a copy made under the lock, so the caller can search it while logging goes on.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    int id_ = 0;
};

claude::ClaudeStatusRecord record(std::string id, std::uint32_t pid, std::string kind = {}) {
    claude::ClaudeStatusRecord r;
    r.session_id = std::move(id);
    r.pid = static_cast<std::int32_t>(pid);
    // Uses r.session_id because id has already been moved from. The "n-" prefix lets a test tell
    // which record a name came from.
    r.name = "n-" + r.session_id;
    r.kind = std::move(kind);
    return r;
}

// Real liveness and process table, records given in a fixed order.
ResumeScanSource given_records(std::vector<claude::ClaudeStatusRecord> records, int* reads = nullptr) {
    ResumeScanSource source = ResumeScanSource::system();
    source.claude_dir = [] { return fs::path("/claude"); };
    source.records = [records, reads](const fs::path&) {
        if (reads) ++*reads;
        return records;
    };
    return source;
}

const auto self = static_cast<std::uint32_t>(::getpid());

TEST(ResumeList, TheSessionStartedDirectlyFromTheShellWins) {
    Child direct({"/bin/sleep", "60"});
    // The trailing ":" gives the shell something to do after sleep, so it has to start sleep as a
    // child and cannot simply replace itself with it.
    Child shell({"/bin/sh", "-c", "/bin/sleep 60; :"});
    auto nested = child_of(shell.pid());
    ASSERT_TRUE(nested);
    TempDir claude;
    claude.write("sessions/" + std::to_string(*nested) + ".json", R"({"sessionId":"deep","kind":"interactive"})");
    claude.write("sessions/" + std::to_string(direct.pid()) + ".json", R"({"sessionId":"near","name":"fix it"})");
    ResumeScanSource source = ResumeScanSource::system();
    source.claude_dir = [&] { return claude.path(); };

    ResumeMap entries;
    // Both sleeps descend from this process: one directly, the other through the shell. Tab 7 must
    // therefore take "near", one step away, over "deep", two steps away. That record has no
    // "kind", which counts just as "interactive" does.
    const ResumeTab tabs[] = {{7, true, self, "claude"}, {8, true, shell.pid(), std::nullopt}};
    ASSERT_TRUE(refresh_resume(entries, tabs, source));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.at(7), (ResumeEntry{{"claude", "near", "fix it"}, std::nullopt, true}));
    // The shell inside the tab holds the nested one only.
    EXPECT_EQ(entries.at(8).snapshot.session_id, "deep");
    EXPECT_FALSE(refresh_resume(entries, tabs, source)); // nothing changed
}

// Each case gives a list of records and the session that should end up in the tab, or none.
TEST(ResumeList, CandidatesThatDoNotCount) {
    Child live({"/bin/sleep", "60"});
    const pid_t gone = ::fork();
    // _exit skips the exit handlers and buffers copied from the test process. Once reaped, the pid
    // names a process that no longer exists.
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const auto dead = static_cast<std::uint32_t>(gone);
    struct Case {
        const char* what;
        std::vector<claude::ClaudeStatusRecord> records;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"first record of a session wins", {record("a", live.pid()), record("a", self)}, "a"},
        {"a dead process is ignored", {record("dead", dead), record("b", live.pid())}, "b"},
        {"another kind is ignored", {record("sdk", live.pid(), "sdk-ts")}, std::nullopt},
        {"interactive counts", {record("i", live.pid(), "interactive")}, "i"},
    };
    for (const auto& c : cases) {
        ResumeMap entries;
        const ResumeTab tabs[] = {{1, true, self, std::nullopt}};
        refresh_resume(entries, tabs, given_records(c.records));
        if (!c.expected) {
            EXPECT_TRUE(entries.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(entries.size(), 1u) << c.what;
        EXPECT_EQ(entries.at(1).snapshot.session_id, *c.expected) << c.what;
        EXPECT_EQ(entries.at(1).snapshot.name, "n-" + *c.expected) << c.what;
    }
    // The record of "a" whose process is this one's parent chain is the second; the first wins.
    ResumeMap entries;
    const ResumeTab tabs[] = {{1, true, self, std::nullopt}};
    // The same two records as in the first case, in reverse order. Repeats of a session are
    // dropped before the search for descendants, so the second record cannot rescue the session.
    refresh_resume(entries, tabs, given_records({record("a", self), record("a", live.pid())}));
    EXPECT_TRUE(entries.empty()); // the first record's process is no descendant of the tab's shell
}

TEST(ResumeList, RestoredEntriesStayWhileTheirCommandDoes) {
    InfoLog log;
    int reads = 0;
    // An entry restored from a saved session: it remembers the command it belongs to and has not
    // been seen running yet.
    const ResumeEntry restored{{"claude", "s1", std::nullopt}, "claude --resume s1", false};
    ResumeMap entries{{4, restored}};
    const auto source = given_records({}, &reads);

    // Only a viewer: no status file is read; the entry's tab is gone, so it goes.
    const ResumeTab viewer[] = {{9, false, std::nullopt, std::nullopt}};
    // Works on a copy, so that the second half still starts from the restored entry.
    ResumeMap kept = entries;
    const ResumeTab same_command[] = {{4, false, std::nullopt, "claude --resume s1"}};
    EXPECT_FALSE(refresh_resume(kept, same_command, source));
    EXPECT_EQ(kept.at(4), restored);
    EXPECT_TRUE(refresh_resume(kept, viewer, source));
    EXPECT_TRUE(kept.empty());
    // Neither refresh had a tab with a shell, so neither needed the records.
    EXPECT_EQ(reads, 0);

    // The command changed from the remembered one to "ls", which ends the wait for the restored
    // session. This tab has a shell, so the records are read once.
    const ResumeTab new_command[] = {{4, true, self, "ls"}};
    EXPECT_TRUE(refresh_resume(entries, new_command, source));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(reads, 1);
    const auto lines = log.lines();
    EXPECT_NE(std::ranges::find(lines, "session :: tab 4 no longer holds an agent session"), lines.end());

    // An entry once seen goes at the first refresh that finds nothing in its tab.
    ResumeMap seen{{4, ResumeEntry{{"claude", "s1", std::nullopt}, std::nullopt, true}}};
    const ResumeTab quiet[] = {{4, true, self, std::nullopt}};
    EXPECT_TRUE(refresh_resume(seen, quiet, source));
    EXPECT_TRUE(seen.empty());
}

// Tab 1 gains a session and is logged. Tab 2 keeps its restored entry because its command is still
// "x" and no record's process runs below its shell, so nothing is logged about it.
TEST(ResumeList, ChangesAreLogged) {
    InfoLog log;
    Child live({"/bin/sleep", "60"});
    Child other({"/bin/sleep", "60"});
    ResumeMap entries{{2, ResumeEntry{{"claude", "old", std::nullopt}, "x", false}}};
    const ResumeTab tabs[] = {{1, true, self, std::nullopt}, {2, true, other.pid(), "x"}};
    ASSERT_TRUE(refresh_resume(entries, tabs, given_records({record("s9", live.pid())})));
    const auto lines = log.lines();
    EXPECT_NE(std::ranges::find(lines, "session :: tab 1 holds agent session s9 (running)"), lines.end());
    EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& l) { return l.find("tab 2") != std::string::npos; }),
              0);
}

} // namespace
} // namespace tallowin::session
