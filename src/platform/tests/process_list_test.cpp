/*
 * Checks the process list, process creation times and the follower that tells whether a process is
 * still live. Parsing is tested on folders of made-up stat files passed in place of the real
 * process folder, so odd names and vanished processes can be set up at will. The real system is
 * used for this process, its parent and a forked child, which is killed and reaped step by step.
 */
#include "platform/process_list.hpp"

#include "platform/tests/support.hpp"

#include <algorithm>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace tallowin::platform {
namespace {

using testing::TempDir;

// The pointer leads into `list`, so it is good only while that vector lives unchanged; null means
// the pid is absent.
const ProcessInfo* find(const std::vector<ProcessInfo>& list, std::uint32_t pid) {
    auto it = std::ranges::find(list, pid, &ProcessInfo::pid);
    return it == list.end() ? nullptr : &*it;
}

// A stat line as the kernel writes it, with the start time as field 22.
std::string stat_line(std::uint32_t pid, std::string_view name, std::uint32_t ppid, std::uint64_t start) {
    // Pid, name, state and parent are fields 1 to 4. The loop fills 5 to 21 with zeros, which puts
    // the start time at 22.
    std::string line = std::to_string(pid) + " (" + std::string(name) + ") S " + std::to_string(ppid);
    for (int field = 5; field < 22; ++field) line += " 0";
    return line + " " + std::to_string(start) + " 1000 20\n";
}

TEST(ProcessList, LiveListHoldsThisProcessAndItsParent) {
    auto list = list_processes();
    ASSERT_TRUE(list);
    const ProcessInfo* self = find(*list, static_cast<std::uint32_t>(::getpid()));
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->parent_pid, static_cast<std::uint32_t>(::getppid()));
    EXPECT_GT(process_creation_time(self->pid), 0u);
    // Equal times are allowed because the kernel counts starts in coarse clock ticks.
    EXPECT_GE(process_creation_time(self->pid), process_creation_time(self->parent_pid));
}

TEST(ProcessList, ReadsAFolderOfStatFiles) {
    TempDir proc;
    proc.write("10/stat", stat_line(10, "bash", 1, 500));
    // The name itself holds `) (`, so it ends at the last closing parenthesis, not the first.
    proc.write("11/stat", stat_line(11, "odd ) (name", 10, 600));
    proc.write("12/placeholder", ""); // ended between the listing and the read
    proc.write("13/stat", "");
    // Only folders named wholly by digits are processes. Reading just the leading digits of `14x`
    // would add a false pid 14.
    proc.write("self/stat", stat_line(10, "bash", 1, 500));
    proc.write("14x/stat", stat_line(14, "x", 1, 1));

    auto list = list_processes(proc.path());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(find(*list, 10)->name, "bash");
    EXPECT_EQ(find(*list, 11)->name, "odd ) (name");
    EXPECT_EQ(find(*list, 11)->parent_pid, 10u);

    long ticks = ::sysconf(_SC_CLK_TCK);
    // Creation times are in units of 100 ns, 10,000,000 to the second. At 100 ticks a second, one
    // tick is 100,000 units and 600 ticks are 60,000,000.
    EXPECT_EQ(process_creation_time(11, proc.path()), 600u * (10'000'000u / static_cast<std::uint64_t>(ticks)));
    EXPECT_EQ(process_creation_time(12, proc.path()), 0u);
    EXPECT_EQ(process_creation_time(99, proc.path()), 0u);
}

// Enough processes that the walk is shared between threads: none lost, none twice.
TEST(ProcessList, LargeFolderIsReadWhole) {
    TempDir proc;
    // Pids 2 to 261 are 260 folders; the 7 multiples of 37 have no stat file, which leaves 253
    // processes.
    for (std::uint32_t pid = 2; pid < 262; ++pid) {
        if (pid % 37 == 0) proc.write(std::to_string(pid) + "/status", ""); // gone
        else proc.write(std::to_string(pid) + "/stat", stat_line(pid, "p" + std::to_string(pid), pid - 1, pid));
    }
    auto list = list_processes(proc.path());
    ASSERT_TRUE(list);
    std::vector<std::uint32_t> pids;
    for (const auto& p : *list) {
        EXPECT_EQ(p.name, "p" + std::to_string(p.pid));
        EXPECT_EQ(p.parent_pid, p.pid - 1);
        pids.push_back(p.pid);
    }
    // The order of the list is not relied on. Sorted, a lost or doubled pid shows as a difference.
    std::ranges::sort(pids);
    std::vector<std::uint32_t> expected;
    for (std::uint32_t pid = 2; pid < 262; ++pid)
        if (pid % 37 != 0) expected.push_back(pid);
    EXPECT_EQ(pids, expected);
}

TEST(ProcessList, NoneWhenTheFolderCannotBeListed) {
    TempDir dir;
    EXPECT_FALSE(list_processes(dir.path() / "missing"));
    EXPECT_EQ(process_creation_time(1, dir.path() / "missing"), 0u);
}

TEST(ProcessFollower, AProcessFollowedIsLiveUntilItEndsEvenUnreaped) {
    // The child sleeps until a signal ends it, so it cannot finish before the test kills it.
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    const auto pid = static_cast<std::uint32_t>(child);
    ProcessFollower follower;
    const auto first = follower.live(pid);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, process_creation_time(pid));
    EXPECT_EQ(follower.followed(), 1u);
    EXPECT_EQ(follower.live(pid), first);

    ASSERT_EQ(::kill(child, SIGKILL), 0);
    // Ended but not reaped: a zombie is no live process.
    siginfo_t info{};
    // WNOWAIT waits for the end but leaves the zombie unreaped. Its pid therefore cannot pass to
    // another process while the follower is asked.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(follower.live(pid), std::nullopt);
    EXPECT_EQ(follower.followed(), 0u);
    ::waitpid(child, nullptr, 0);
    // Once reaped, the pid must not be taken up again as a followed process.
    EXPECT_EQ(follower.live(pid), std::nullopt);
    EXPECT_EQ(follower.followed(), 0u);
}

TEST(ProcessFollower, UnderAnotherRootItReadsTheRecords) {
    TempDir dir;
    dir.write("41/stat", stat_line(41, "claude", 1, 500));
    ProcessFollower follower(dir.path());
    EXPECT_TRUE(follower.live(41));
    // Pid 41 exists only as a record in this folder, so the answer comes from its stat file and no
    // real process is followed.
    EXPECT_EQ(follower.followed(), 0u);
    EXPECT_EQ(follower.live(42), std::nullopt);
}

} // namespace
} // namespace tallowin::platform
