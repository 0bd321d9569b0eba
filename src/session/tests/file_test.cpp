/*
 * Checks saving, loading and locking of a session folder against real files, in temporary
 * directories. The log lines are part of the tested behaviour, so a listener collects them while a
 * test runs. Where permissions, simultaneous writers or the life of a lock matter, the test forks;
 * such children report through an exit status or a pipe and leave with `_exit`, which skips the
 * destructors and exit handlers they inherited from the parent.
 */
#include "session/file.hpp"
#include "session/lock.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tallowin;
using namespace tallowin::session;
namespace fs = std::filesystem;

namespace {

// Collects the messages logged between its construction and its destruction, so where a test
// declares it decides which ones are counted. The listener holds `this`, so the object has to stay
// where it was built.
struct Logs {
    std::vector<std::string> lines;
    int id;
    Logs() {
        id = base::log::add_listener([this](base::log::Level, std::string_view target, std::string_view m) {
            if (target.starts_with("tallowin::session")) lines.emplace_back(m);
        });
    }
    ~Logs() { base::log::remove_listener(id); }
};

}  // namespace

TEST(SessionFile, WritesAndReadsBack) {
    testing_support::TempDir dir("session");
    const fs::path config = dir / "config";
    SessionState s;
    s.tabs = {TabSnapshot{}};
    // The width of 300 is below the minimum of 400 and the height of 5000 is within range, so 400
    // × 5000 is expected back.
    s.window = WindowSnapshot{{300, 5000}, Pair{10, 20}, false, false, std::nullopt};
    write(config, s);
    EXPECT_FALSE(fs::exists(config / "session.json.tmp"));
    // Declared after the save, so that the single expected line can only come from the restore.
    Logs logs;
    auto back = read_at_startup(config).state;
    ASSERT_TRUE(back);
    EXPECT_EQ(back->tabs.size(), 1u);
    ASSERT_EQ(logs.lines.size(), 1u);
    EXPECT_EQ(logs.lines[0], "session: restored 1 tab(s) from " + (config / "session.json").string());
    auto window = load_window(config);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->size, (Pair{400, 5000}));
}

TEST(SessionFile, MissingFileIsSilent) {
    testing_support::TempDir dir("session");
    Logs logs;
    EXPECT_FALSE(read_at_startup(dir.path()).state);
    // A file that does not exist is told apart from one that cannot be used: there is no state,
    // but nothing was unusable either.
    EXPECT_FALSE(read_at_startup(dir.path()).unusable);
    EXPECT_FALSE(load_window(dir.path()));
    EXPECT_FALSE(read_at_startup(std::nullopt).state);
    EXPECT_TRUE(logs.lines.empty());
}

// The one set-aside copy in the folder, or "" when there is none or several.
std::string set_aside_name(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with("session.json.unreadable-"))
            found.push_back(e.path().filename().string());
    return found.size() == 1 ? found[0] : std::string();
}

TEST(SessionFile, CorruptFileStartsFreshAndIsKeptAside) {
    testing_support::TempDir dir("session");
    // Well-formed JSON, yet `tabs` appears twice, and the strict reader rejects the whole file
    // rather than pick one of them.
    const std::string bad = "{\"tabs\": [{\"kind\": \"shell\"}], \"tabs\": []}";
    dir.write("session.json", bad);
    Logs logs;
    const auto read = read_at_startup(dir.path());
    EXPECT_FALSE(read.state);
    EXPECT_TRUE(read.unusable);
    // No reason to keep the file means that moving it aside worked, so later saves may write to
    // its path.
    EXPECT_FALSE(read.keep_reason);
    // Fatal on a mismatch, because the lines below index into the vector.
    ASSERT_EQ(logs.lines.size(), 2u);
    const std::string prefix = "session: parse " + (dir / "session.json").string() + " failed: duplicate field `tabs`";
    EXPECT_TRUE(logs.lines[0].starts_with(prefix)) << logs.lines[0];
    EXPECT_TRUE(logs.lines[0].ends_with(" — starting fresh")) << logs.lines[0];
    const std::string aside = set_aside_name(dir.path());
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(dir.read(aside), bad);
    EXPECT_FALSE(fs::exists(dir / "session.json"));
    // The next save writes a fresh file and leaves the set-aside copy alone.
    write(dir.path(), SessionState{});
    EXPECT_EQ(dir.read(aside), bad);
    EXPECT_TRUE(fs::exists(dir / "session.json"));
}

// Whatever makes the file unusable, it is moved aside rather than replaced.
TEST(SessionFile, AnyUnreadableFileIsSetAsideNotReplaced) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* why;
    } cases[] = {
        {"too large",
         [](const fs::path& f) {
             std::ofstream(f) << "{";
             // Grows the one-byte file to 67,108,865 bytes, one more than 64 MiB, without writing
             // that much data from here.
             fs::resize_file(f, (64u << 20) + 1);
         },
         "is larger than"},
        {"symlink loop", [](const fs::path& f) { fs::create_symlink(f, f); }, "symbolic links"},
        {"a folder", [](const fs::path& f) { fs::create_directory(f); }, "it is a folder, not a file"},
    };
    for (const auto& c : cases) {
        testing_support::TempDir dir("session");
        c.make(dir / "session.json");
        Logs logs;
        const auto read = read_at_startup(dir.path());
        EXPECT_FALSE(read.state) << c.name;
        EXPECT_TRUE(read.unusable) << c.name;
        ASSERT_FALSE(logs.lines.empty()) << c.name;
        EXPECT_TRUE(logs.lines[0].starts_with("session: read " + (dir / "session.json").string() + " failed: "))
            << logs.lines[0];
        EXPECT_NE(logs.lines[0].find(c.why), std::string::npos) << logs.lines[0];
        EXPECT_FALSE(set_aside_name(dir.path()).empty()) << c.name;
        // Looks at the entry itself. Following the looping link would throw instead of answering
        // whether the link is gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "session.json"))) << c.name;
    }
}

// Runs `body` in a child process without root's rights (as "nobody" when the
// test runs as root), so permissions bind; the child's result is returned.
int unprivileged(const fs::path& folder, const std::function<int()>& body) {
    // The child works on a copy of the memory, so variables it changes and test failures it
    // records never reach the parent. Only the exit status does, which is why the bodies return
    // numbers.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0) {
            // Ownership is handed over while the child is still root, so that the owner permission
            // bits apply to it afterwards. The iterator leaves out `folder` itself, which
            // therefore gets its own call. The group is changed before the user, since giving up
            // root first would take away the right to do so.
            for (const auto& e : fs::recursive_directory_iterator(folder)) (void)::lchown(e.path().c_str(), 65534, 65534);
            if (::chown(folder.c_str(), 65534, 65534) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
        }
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // 99 stands for a child that did not exit normally, such as one killed by a signal, and 90 for
    // one that could not drop its rights; neither passes for the 0 of success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// A file the user cannot read is set aside; one that cannot even be moved
// stays, and no save replaces it during the run.
TEST(SessionFile, AnUnreadableFileThatCannotMoveIsNeverReplaced) {
    testing_support::TempDir dir("session");
    dir.write("session.json", "{\"tabs\": []}");
    // Renaming needs write permission on the folder, not on the file, so a file without any
    // permission can still be moved aside.
    fs::permissions(dir / "session.json", fs::perms::none);
    const int moved = unprivileged(dir.path(), [&] {
        const auto read = read_at_startup(dir.path());
        return read.unusable && !read.keep_reason && !set_aside_name(dir.path()).empty() ? 0 : 1;
    });
    EXPECT_EQ(moved, 0);

    testing_support::TempDir locked("session");
    locked.write("session.json", "{\"tabs\": []}");
    fs::permissions(locked / "session.json", fs::perms::none);
    // Taking the write bit from the folder is what blocks the rename. It has to come after the
    // file was created in it.
    fs::permissions(locked.path(), fs::perms::owner_read | fs::perms::owner_exec);
    const int kept = unprivileged(locked.path(), [&] {
        // Built inside the child, where the messages are logged; the parent's copy would see none
        // of them.
        Logs logs;
        const auto read = read_at_startup(locked.path());
        if (!read.unusable || !read.keep_reason) return 1;
        const bool said = std::ranges::any_of(logs.lines, [&](const std::string& l) {
            return l.find("no save replaces " + (locked / "session.json").string()) != std::string::npos;
        });
        return said ? 0 : 2;
    });
    // Gives the write permission back so that the temporary directory can be emptied when the test
    // ends.
    fs::permissions(locked.path(), fs::perms::owner_all);
    EXPECT_EQ(kept, 0);
    EXPECT_TRUE(fs::exists(locked / "session.json"));
}

// Two instances saving at once, each through a temporary of its own: a
// reader never sees an empty or torn session.json.
TEST(SessionFile, TwoProcessesSavingAtOnceNeverTearTheFile) {
    testing_support::TempDir dir("session");
    SessionState one, two;
    one.tabs.resize(40);
    two.tabs.resize(400);
    // The commands alone make 400 × 300 = 120,000 characters, so the two states differ widely in
    // size and a mix of them is unlikely to parse.
    for (auto& t : two.tabs) t.last_command = std::string(300, 'x');
    // The file has to exist before the loop starts, or a read ahead of the first save would count
    // as empty.
    write(dir.path(), one);
    pid_t writers[2];
    for (int i = 0; i < 2; ++i) {
        writers[i] = ::fork();
        ASSERT_GE(writers[i], 0);
        if (writers[i] == 0) {
            for (int n = 0; n < 150; ++n) write(dir.path(), i == 0 ? one : two);
            ::_exit(0);
        }
    }
    int reads = 0, empty = 0, unparsable = 0, running = 2;
    while (running > 0) {
        // Reading goes on while either writer is alive. A failed read counts as empty, so a moment
        // without the file would show up too.
        auto text = base::read_file(dir / "session.json", 64u << 20);
        ++reads;
        if (!text || text->empty()) ++empty;
        else if (!SessionState::deserialize(*text)) ++unparsable;
        for (pid_t& w : writers)
            if (w > 0 && ::waitpid(w, nullptr, WNOHANG) == w) {
                // Zero marks a writer as reaped, so it is neither waited for nor counted again.
                w = 0;
                --running;
            }
    }
    EXPECT_EQ(empty, 0) << "of " << reads;
    EXPECT_EQ(unparsable, 0) << "of " << reads;
    // A temporary left behind by either writer would appear here under another name.
    for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), "session.json");
}

// The first instance holds the session; a second one learns so at once,
// and the lock goes with the process that held it.
TEST(SessionLock, ASecondInstanceKnowsItIsSecond) {
    testing_support::TempDir dir("session");
    // `ready` tells the parent that the child has tried for the lock, and `done` keeps the child
    // alive, still holding it, until the parent has made its own attempt.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t first = ::fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        const auto lock = InstanceLock::take(dir.path());
        char c = lock.second() ? 'S' : 'F';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(done[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'F');
    {
        Logs logs;
        const auto second = InstanceLock::take(dir.path());
        EXPECT_TRUE(second.second());
        ASSERT_EQ(logs.lines.size(), 1u);
        EXPECT_NE(logs.lines[0].find("this is a second window"), std::string::npos) << logs.lines[0];
    }
    (void)!::write(done[1], "x", 1);
    ::waitpid(first, nullptr, 0);
    // The child left through `_exit` without running the lock's destructor and has been waited
    // for, so this succeeds only if the end of the process released the lock.
    EXPECT_FALSE(InstanceLock::take(dir.path()).second());
    EXPECT_FALSE(InstanceLock::take(std::nullopt).second());
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST(SessionFile, NewFilesArePrivate) {
    testing_support::TempDir dir("session");
    // With the mask cleared, the modes come from what the code asks for. A mask of 077 would hide
    // a lax request, turning 0777 into 0700 and 0666 into 0600. It is put back before the
    // assertions, which may leave the test early.
    const mode_t old = ::umask(0);
    write(dir / "config", SessionState{});
    ::umask(old);
    struct stat st{};
    ASSERT_EQ(::stat((dir / "config").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((dir / "config" / "session.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SessionFile, AFolderThatCannotBeMadeIsLoggedOnEverySave) {
    testing_support::TempDir dir("session");
    // A regular file at the folder's path makes creating the folder fail even for root, which a
    // permission would not.
    dir.write("blocker", "a file where the folder would go");
    Logs logs;
    write(dir / "blocker", SessionState{});
    write(dir / "blocker", SessionState{});
    // Two saves give two lines, so the failure is neither reported just once nor followed by
    // further messages.
    ASSERT_EQ(logs.lines.size(), 2u);
    EXPECT_TRUE(logs.lines[0].starts_with("session: failed to create " + (dir / "blocker").string() + ": "));
}

TEST(SessionFile, SavedAtIsRfc3339WithTheLocalOffset) {
    ::setenv("TZ", "UTC-2", 1);  // two hours east of UTC
    ::tzset();
    using namespace std::chrono;
    const system_clock::time_point t{seconds(1'709'629'620)};  // 2024-03-05T09:07:00Z
    EXPECT_EQ(rfc3339_local(t), "2024-03-05T11:07:00+02:00");
    // The fraction is left out when zero and otherwise takes 3, 6 or 9 digits, the fewest that
    // hold the value: 120 ms gives `.120`, 5 µs gives `.000005`.
    EXPECT_EQ(rfc3339_local(t + milliseconds(120)), "2024-03-05T11:07:00.120+02:00");
    EXPECT_EQ(rfc3339_local(t + microseconds(5)), "2024-03-05T11:07:00.000005+02:00");
    EXPECT_EQ(rfc3339_local(t + nanoseconds(7)), "2024-03-05T11:07:00.000000007+02:00");
    ::unsetenv("TZ");
    ::tzset();
    // Reading accepts a fraction and an offset other than the local one; the month counts from 1.
    auto parsed = parse_saved_at("2024-03-05T09:07:00.123+01:00");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->month, 3);
    EXPECT_EQ(parsed->minute, 7);
    EXPECT_FALSE(parse_saved_at("yesterday"));
}
