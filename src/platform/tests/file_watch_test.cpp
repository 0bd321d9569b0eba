/*
 * Runs FileWatch against real folders and the kernel's change notifier. Since events arrive late
 * and in batches, a test usually writes a sentinel file last and collects batches until it shows
 * up; what was written earlier should have been reported by then, so a path that must stay silent
 * can be checked without a fixed wait. The tests of closing and stopping count this process's open
 * notifiers instead.
 */
#include "platform/file_watch.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace tallowin::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// An upper bound for slow machines, not a delay: the loops leave as soon as they have what they
// wait for.
constexpr auto kCeiling = 30s;

// Collects batches until one holds `until`, or the ceiling passes.
std::vector<FileChangeBatch> collect_until(FileWatch& watch, const fs::path& until) {
    std::vector<FileChangeBatch> batches;
    const auto deadline = std::chrono::steady_clock::now() + kCeiling;
    while (std::chrono::steady_clock::now() < deadline) {
        auto batch = watch.next(1s);
        // A second without a batch is not a failure; only the deadline ends the wait. The caller
        // must check with seen() whether the path came, since a timeout returns the batches
        // gathered so far.
        if (!batch) continue;
        batches.push_back(*batch);
        if (std::ranges::any_of(batch->changes, [&](const FileChange& c) { return c.path == until; })) break;
    }
    return batches;
}

bool seen(const std::vector<FileChangeBatch>& batches, const fs::path& path) {
    return std::ranges::any_of(batches, [&](const FileChangeBatch& b) {
        return std::ranges::any_of(b.changes, [&](const FileChange& c) { return c.path == path; });
    });
}

// The change notifiers this process holds open.
std::size_t notifiers_open() {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_ec;
        // Linux shows an inotify descriptor as a link with this text. The error code overload
        // keeps a descriptor that closes during the walk from throwing.
        if (fs::read_symlink(entry.path(), link_ec).string() == "anon_inode:inotify") ++n;
    }
    return n;
}

// Throws when no watch can be made, which gtest reports as a failure of the calling test.
FileWatch started(std::chrono::milliseconds debounce = 50ms) {
    auto watch = FileWatch::create(debounce);
    if (!watch) throw std::runtime_error(watch.error().message);
    return std::move(*watch);
}

TEST(FileWatch, ReportsChangesInNestedFoldersWithTheirKinds) {
    TempDir dir;
    auto old_file = dir.write("deep/er/old.txt", "old");
    auto watch = started();
    ASSERT_TRUE(watch.watch(dir.path()));

    auto edited = dir.write("deep/er/old.txt", "new");
    auto created = dir.write("top.txt", "x");
    fs::remove(old_file);
    // Written after the other changes, so its arrival marks the end of what has to be collected.
    auto sentinel = dir.write("deep/sentinel", "");
    auto batches = collect_until(watch, sentinel);

    ASSERT_TRUE(seen(batches, sentinel));
    EXPECT_TRUE(seen(batches, edited));
    EXPECT_TRUE(seen(batches, created));
    // The edit and the removal concern the same path, so the removal has to be recognised by its
    // kind, in whichever batch it arrives.
    bool removed = false;
    for (const auto& b : batches)
        for (const auto& c : b.changes)
            if (c.path == old_file && c.kind == FileChangeKind::Removed) removed = true;
    EXPECT_TRUE(removed);
}

TEST(FileWatch, FolderCreatedAfterStartIsWatched) {
    TempDir dir;
    auto watch = started();
    ASSERT_TRUE(watch.watch(dir.path()));

    fs::create_directories(dir.path() / "later/inner");
    // May be written before the new folders have a watch of their own, and must be reported even
    // so.
    auto early = dir.write("later/inner/early.txt", "x");
    // Give the first batch time to land so the next write must come from the new watch.
    auto first = collect_until(watch, early);
    ASSERT_TRUE(seen(first, early));
    auto late = dir.write("later/inner/late.txt", "x");
    EXPECT_TRUE(seen(collect_until(watch, late), late));
}

TEST(FileWatch, SkippedNamesAreNeverDescendedInto) {
    TempDir dir;
    dir.write("node_modules/pkg/index.js", "");
    auto watch = started();
    // The filter gets a folder's bare name, so it applies at any depth, here both at the root and
    // below src.
    ASSERT_TRUE(watch.watch(dir.path(), [](std::string_view name) { return name == "node_modules"; }));

    auto ignored = dir.write("node_modules/pkg/index.js", "changed");
    // Made while the watch runs, so the filter must also hold for folders added later, not only in
    // the first walk.
    fs::create_directories(dir.path() / "src/node_modules");
    auto ignored_later = dir.write("src/node_modules/a.js", "");
    auto sentinel = dir.write("sentinel", "");
    auto batches = collect_until(watch, sentinel);

    ASSERT_TRUE(seen(batches, sentinel));
    EXPECT_FALSE(seen(batches, ignored));
    EXPECT_FALSE(seen(batches, ignored_later));
}

TEST(FileWatch, UnwatchedRootGoesSilentWhileOthersStillReport) {
    TempDir a;
    TempDir b;
    auto watch = started();
    ASSERT_TRUE(watch.watch(a.path()));
    ASSERT_TRUE(watch.watch(b.path()));
    watch.unwatch(a.path());

    // Written before the sentinel, so a report of it would be expected no later than the
    // sentinel's.
    auto silent = a.write("x.txt", "");
    auto sentinel = b.write("y.txt", "");
    auto batches = collect_until(watch, sentinel);
    ASSERT_TRUE(seen(batches, sentinel));
    EXPECT_FALSE(seen(batches, silent));
}

TEST(FileWatch, NestedRootsKeepTheirSharedWatchesUntilBothAreUnwatched) {
    // Whichever is watched first, unwatching the other leaves it hearing the
    // folders they share.
    for (const bool outer_first : {true, false}) {
        TempDir dir;
        dir.write("inner/deeper/keep", "");
        const fs::path outer = dir.path();
        const fs::path inner = dir.path() / "inner";
        auto watch = started();
        ASSERT_TRUE(watch.watch(outer_first ? outer : inner));
        ASSERT_TRUE(watch.watch(outer_first ? inner : outer));
        watch.unwatch(outer_first ? inner : outer);
        // The root that is still watched: with outer_first it is the outer folder, otherwise the
        // inner one.
        const fs::path still = outer_first ? outer : inner;

        auto shared = dir.write("inner/deeper/change.txt", "x");
        auto batches = collect_until(watch, shared);
        EXPECT_TRUE(seen(batches, shared)) << "outer watched first: " << outer_first;
        // A folder made later below the shared part is watched for the root left.
        fs::create_directories(inner / "deeper" / "new");
        // Reported whether it comes before the new folder's watch or after.
        const fs::path later = inner / "deeper" / "new" / "later.txt";
        { std::ofstream(later) << "y"; }
        batches = collect_until(watch, later);
        EXPECT_TRUE(seen(batches, later)) << "outer watched first: " << outer_first;

        watch.unwatch(still);
        auto silent = dir.write("inner/deeper/after.txt", "z");
        // No root is left to report a sentinel, so silence is judged by time: 500 ms is ten times
        // the 50 ms debounce.
        const auto rest = watch.next(500ms);
        EXPECT_FALSE(rest && std::ranges::any_of(rest->changes, [&](const FileChange& c) { return c.path == silent; }));
    }
}

TEST(FileWatch, RepeatedPathAppearsOnceInABatch) {
    TempDir dir;
    // A longer debounce than usual, so that the five quick writes, of 0 to 4 bytes, can fall into
    // one batch.
    auto watch = started(300ms);
    ASSERT_TRUE(watch.watch(dir.path()));
    fs::path file;
    for (int i = 0; i < 5; ++i) file = dir.write("same.txt", std::string(static_cast<std::size_t>(i), 'x'));
    auto batches = collect_until(watch, file);
    ASSERT_TRUE(seen(batches, file));
    for (const auto& b : batches)
        EXPECT_EQ(std::ranges::count_if(b.changes, [&](const FileChange& c) { return c.path == file; }), 1);
}

TEST(FileWatch, ANotifierLetGoIsClosed) {
    TempDir dir;
    const std::size_t before = notifiers_open();
    {
        auto watch = started();
        ASSERT_TRUE(watch.watch(dir.path()));
        dir.write("deep/er/file.txt", "x");
        // One notifier serves the whole tree, nested folders included.
        EXPECT_EQ(notifiers_open(), before + 1);
    }
    // Closed off the caller's thread: waited for, never for long.
    const auto deadline = std::chrono::steady_clock::now() + kCeiling;
    while (notifiers_open() > before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // At most, not equal: a notifier from an earlier test may also have been closed since `before`
    // was counted.
    EXPECT_LE(notifiers_open(), before);
}

TEST(FileWatch, AStoppedWatchLetsItsWaiterGoAndWatchesNoMore) {
    TempDir dir;
    auto watch = started();
    ASSERT_TRUE(watch.watch(dir.path()));
    // This count includes the watch's own notifier, so it must fall below `open`, not merely
    // return to it.
    const std::size_t open = notifiers_open();
    // The thread may enter next() before or after stop() is called; it has to return promptly
    // either way.
    std::thread waiter([&] { (void)watch.next(kCeiling); });
    watch.stop();
    const auto asked = std::chrono::steady_clock::now();
    waiter.join();
    // Reaching the ceiling would mean that next() ran out its time and was not woken.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kCeiling);
    EXPECT_FALSE(watch.watch(dir.path()));
    const auto deadline = std::chrono::steady_clock::now() + kCeiling;
    while (notifiers_open() >= open && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_LT(notifiers_open(), open);
    // Stopping a second time must be harmless.
    watch.stop();
}

TEST(FileWatch, WatchingAMissingFolderIsAnError) {
    TempDir dir;
    auto watch = started();
    auto result = watch.watch(dir.path() / "absent");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("absent"), std::string::npos);
}

}  // namespace
}  // namespace tallowin::platform
