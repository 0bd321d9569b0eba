/*
 * Checks the parent-link rules on made-up tables, then the reading of process data from a
 * temporary folder and from the running system. The made-up cases share one path: a list of Proc
 * rows goes into a Synthetic, which builds the table and answers its creation-time lookups from
 * the same rows while counting them. The live tests need /proc and /bin/bash, and they start real
 * processes, so they poll for a state instead of expecting it at once.
 */
#include "procs/process_table.hpp"

#include "platform/process_list.hpp"
#include "platform/tests/support.hpp"

#include <map>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace tallowin::procs {
namespace {

using platform::testing::ForkedPtyChild;
using platform::testing::TempDir;

// One row of a made-up process list. Just the order of the created values matters, except that 0
// stands for a time that cannot be read.
struct Proc {
    std::uint32_t pid;
    std::uint32_t parent;
    std::string name;
    std::uint64_t created;
};

// A table from a list of processes, counting creation-time queries per id.
struct Synthetic {
    // Declared before the table, so it exists before the table's lookup can write to it and is
    // destroyed after it.
    std::map<std::uint32_t, int> queries;
    ProcessTable table;

    // The lookup holds this object's address, so a Synthetic has to stay where it was built; a
    // copied table would go on counting into the first one's map.
    explicit Synthetic(const std::vector<Proc>& procs)
        : table(make_entries(procs), [this, times = make_times(procs)](std::uint32_t pid) {
              ++queries[pid];
              auto it = times.find(pid);
              // An id without a row gets 0, the same answer as a time that cannot be read.
              return it == times.end() ? std::uint64_t(0) : it->second;
          }) {}

    static std::unordered_map<std::uint32_t, ProcessEntry> make_entries(const std::vector<Proc>& procs) {
        std::unordered_map<std::uint32_t, ProcessEntry> out;
        for (const auto& p : procs) out[p.pid] = ProcessEntry{p.name, p.parent};
        return out;
    }
    static std::map<std::uint32_t, std::uint64_t> make_times(const std::vector<Proc>& procs) {
        std::map<std::uint32_t, std::uint64_t> out;
        for (const auto& p : procs) out[p.pid] = p.created;
        return out;
    }
};

// A shell (pid 100, bash) under init, then `depth` generations of single bash children.
std::vector<Proc> bash_chain(int depth) {
    // Each generation is created one unit after its parent, so every link in the chain is genuine
    // and names alone decide.
    std::vector<Proc> procs{{1, 0, "init", 1}, {100, 1, "bash", 10}};
    for (int i = 1; i <= depth; ++i)
        procs.push_back({static_cast<std::uint32_t>(100 + i), static_cast<std::uint32_t>(100 + i - 1), "bash",
                         static_cast<std::uint64_t>(10 + i)});
    return procs;
}

TEST(ForegroundChild, SyntheticTables) {
    struct Case {
        const char* what;
        std::vector<Proc> procs;
        std::uint32_t shell;
        bool busy;
    };
    // The older child (5 against 10) is no child of this shell, so the shell is idle. With 23
    // generations pass 24 looks under pid 123 and finds nothing. With 24 it finds 124 and reaches
    // the limit, so the answer is busy although just bash runs.
    const Case cases[] = {
        {"no children", {{1, 0, "init", 1}, {100, 1, "bash", 10}}, 100, false},
        {"two children", {{100, 1, "bash", 10}, {101, 100, "sleep", 11}, {102, 100, "cat", 12}}, 100, true},
        {"one other program", {{100, 1, "bash", 10}, {101, 100, "vim", 11}}, 100, true},
        {"child older than the shell", {{100, 1, "bash", 10}, {101, 100, "vim", 5}}, 100, false},
        {"child time unknown", {{100, 1, "bash", 10}, {101, 100, "vim", 0}}, 100, true},
        {"same-program child, idle", {{100, 1, "bash", 10}, {101, 100, "bash", 11}}, 100, false},
        {"same-program child runs vim",
         {{100, 1, "bash", 10}, {101, 100, "bash", 11}, {102, 101, "vim", 12}},
         100,
         true},
        {"child with an empty name", {{100, 1, "bash", 10}, {101, 100, "", 11}}, 100, true},
        {"shell not in the table", {{101, 100, "bash", 11}}, 100, false},
        {"shell id 0", {{0, 0, "idle", 0}, {1, 0, "init", 1}}, 0, false},
        {"empty table", {}, 100, false},
        {"23 idle generations", bash_chain(23), 100, false},
        {"24 idle generations", bash_chain(24), 100, true},
    };
    for (const auto& c : cases) {
        Synthetic s(c.procs);
        EXPECT_EQ(foreground_child(s.table, c.shell), c.busy) << c.what;
    }
}

TEST(ProcessTable, CreationTimesAreAskedOncePerProcess) {
    // 102 has time 0, so the test also covers an answer that could be mistaken for "not asked
    // yet". 103 hangs under 1, outside the shell's line.
    Synthetic s({{100, 1, "bash", 10}, {101, 100, "bash", 11}, {102, 101, "bash", 0}, {103, 1, "x", 3}});
    EXPECT_FALSE(foreground_child(s.table, 100));
    EXPECT_FALSE(foreground_child(s.table, 100));
    // The third request for 102, after one from each walk; the count below must still be 1.
    EXPECT_EQ(s.table.start_time(102), 0u);
    // Only the shell and its own line of children were asked; a 0 is remembered too.
    EXPECT_EQ(s.queries, (std::map<std::uint32_t, int>{{100, 1}, {101, 1}, {102, 1}}));
}

TEST(ProcessTable, GenuineParentLinks) {
    // The parent is created at 10: 11 is later and genuine, 9 is earlier and is not, and 0 is
    // unknown and gets the benefit of the doubt.
    Synthetic s({{100, 1, "bash", 10}, {101, 100, "vim", 11}, {102, 100, "old", 9}, {103, 100, "x", 0}});
    EXPECT_TRUE(s.table.is_descendant(101, 100));
    EXPECT_FALSE(s.table.is_descendant(102, 100));
    EXPECT_TRUE(s.table.is_descendant(103, 100));
    // The last three are refused before any time is compared: a process as its own parent, parent
    // id 0, and a parent that is not in the table.
    EXPECT_FALSE(s.table.is_descendant(100, 100));
    EXPECT_FALSE(s.table.is_descendant(101, 0));
    EXPECT_FALSE(s.table.is_descendant(101, 999));
}

TEST(ProcessTable, SnapshotOfAProcFolder) {
    TempDir proc;
    // The start of a Linux stat line: id, name in parentheses, state, parent id. The later fields
    // are left off, so the snapshot has to manage without them.
    auto stat = [](std::uint32_t pid, std::string_view name, std::uint32_t ppid) {
        return std::to_string(pid) + " (" + std::string(name) + ") S " + std::to_string(ppid) + "\n";
    };
    proc.write("10/stat", stat(10, "PowerShell.EXE", 1));
    proc.write("11/stat", stat(11, "\xc3\x89t\xc3\xa9", 10)); // "Été": only ASCII letters are lowered
    // The byte 0xff cannot occur in UTF-8. It must come back as the replacement character U+FFFD,
    // the three bytes ef bf bd checked below.
    proc.write("12/stat", stat(12, "bad\xff", 10));
    proc.write("13/cmdline", ""); // gone before its stat was read
    auto table = ProcessTable::snapshot(proc.path());
    ASSERT_TRUE(table);
    // Three of the four folders: 13 has no stat file and is skipped without failing the snapshot.
    ASSERT_EQ(table->entries().size(), 3u);
    EXPECT_EQ(table->entries().at(10).image_name, "powershell.exe");
    EXPECT_EQ(table->entries().at(11).image_name, "\xc3\x89t\xc3\xa9");
    EXPECT_EQ(table->entries().at(12).image_name, "bad\xef\xbf\xbd");
    EXPECT_EQ(table->entries().at(11).parent_pid, 10u);

    // A folder that cannot be read gives no table, which differs from a table without entries.
    EXPECT_FALSE(ProcessTable::snapshot(proc.path() / "missing"));
}

TEST(ProcessTable, LiveSnapshotHoldsThisProcess) {
    auto table = ProcessTable::snapshot();
    ASSERT_TRUE(table);
    auto self = table->entries().find(static_cast<std::uint32_t>(::getpid()));
    ASSERT_NE(self, table->entries().end());
    EXPECT_EQ(self->second.parent_pid, static_cast<std::uint32_t>(::getppid()));
    // Tied to the name of the test program: renaming it so that its first 15 letters change breaks
    // this line.
    EXPECT_EQ(self->second.image_name, "tallowin_core_t"); // the kernel keeps 15 bytes of the name
}

// A real bash on a real pty: idle at its prompt, busy while `sleep 5` runs.
TEST(ForegroundChild, LiveBash) {
    // Skipping the startup files keeps the prompt at the PS1 given here and keeps commands from
    // the user's own setup from running in the shell.
    ForkedPtyChild bash({"/bin/bash", "--norc", "--noprofile", "-i"}, {"PATH=/usr/bin:/bin", "TERM=dumb", "PS1=ready> "});
    // Waits for the prompt, because while the shell is still starting the idle check below would
    // prove little.
    ASSERT_TRUE(bash.read_until("ready> ")) << bash.output();
    auto shell = static_cast<std::uint32_t>(bash.pid());
    // Takes a new snapshot on each call, since a table never notices processes that start or end
    // later. A failed snapshot reads as not busy.
    auto busy = [&] {
        auto table = ProcessTable::snapshot();
        return table && foreground_child(*table, shell);
    };
    EXPECT_FALSE(busy());

    bash.write("sleep 5\n");
    // Bash needs a moment to read the line and start sleep, hence the polling.
    EXPECT_TRUE(platform::testing::eventually(busy));
    // Ctrl-C: the terminal turns this byte into an interrupt for the foreground job, so sleep ends
    // long before its 5 s are over.
    bash.write("\x03");
    EXPECT_TRUE(platform::testing::eventually([&] { return !busy(); }));
}

} // namespace
} // namespace tallowin::procs

namespace tallowin::procs {
namespace {

TEST(Ancestors, WalkStopsWhereTheLineIsNoLongerGenuine) {
    std::vector<std::uint32_t> deep;
    // Counts down from 129 to 106, the 24 nearest ancestors of pid 130. The chain of 30 has 31 of
    // them, down to 100 and then 1, so the walk must stop by the limit.
    for (std::uint32_t pid = 129; deep.size() < 24; --pid) deep.push_back(pid);
    struct Case {
        const char* what;
        std::vector<Proc> procs;
        std::uint32_t pid;
        std::vector<std::uint32_t> expected;
    };
    // In the reused-id row the parent's 50 is later than the child's 11. In the last loop row all
    // times are equal, so the time test lets every link through and the walk ends just because 100
    // was already met.
    const Case cases[] = {
        {"nearest first", {{1, 0, "init", 1}, {100, 1, "bash", 10}, {101, 100, "claude", 11}}, 101, {100, 1}},
        {"not in the table", {{1, 0, "init", 1}}, 7, {}},
        {"parent id reused by a younger process", {{100, 1, "bash", 50}, {101, 100, "claude", 11}}, 101, {}},
        {"start time unknown counts as genuine", {{100, 1, "bash", 0}, {101, 100, "claude", 11}}, 101, {100}},
        {"loop back to the process", {{100, 101, "a", 1}, {101, 100, "b", 2}}, 101, {100}},
        {"loop that misses the process", {{5, 100, "x", 1}, {100, 101, "a", 1}, {101, 100, "b", 1}}, 5, {100, 101}},
        {"24 at most", bash_chain(30), 130, deep},
    };
    for (const auto& c : cases) {
        Synthetic s(c.procs);
        EXPECT_EQ(ancestors(s.table, c.pid), c.expected) << c.what;
    }
}

TEST(ProcessAlive, RunningExitedAndReaped) {
    const pid_t child = ::fork();
    // The child must never return into the test runner. It sleeps until the signal comes, and
    // _exit would leave without running the parent's cleanup code.
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    EXPECT_TRUE(platform::process_alive(static_cast<std::uint32_t>(child)));
    ::kill(child, SIGKILL);
    // Killed but not yet reaped: a zombie, which has ended.
    for (int i = 0; i < 3000 && platform::process_alive(static_cast<std::uint32_t>(child)); ++i) ::usleep(10'000);
    // The loop above allows 3,000 polls of 10 ms, about 30 s, for the kill to take effect. The
    // child is not reaped until afterwards, so its id cannot pass to another process during this
    // check.
    EXPECT_FALSE(platform::process_alive(static_cast<std::uint32_t>(child)));
    ::waitpid(child, nullptr, 0);
    // Now the id itself has been released, a different case from the zombie, with the same answer
    // expected.
    EXPECT_FALSE(platform::process_alive(static_cast<std::uint32_t>(child)));
    EXPECT_TRUE(platform::process_alive(static_cast<std::uint32_t>(::getpid())));
    EXPECT_FALSE(platform::process_alive(0));
}

} // namespace
} // namespace tallowin::procs
