#include "platform/file_watch.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tallowin::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

constexpr auto kCeiling = 30s;

// Collects batches until one holds `until`, or the ceiling passes.
std::vector<FileChangeBatch> collect_until(FileWatch& watch, const fs::path& until) {
    std::vector<FileChangeBatch> batches;
    const auto deadline = std::chrono::steady_clock::now() + kCeiling;
    while (std::chrono::steady_clock::now() < deadline) {
        auto batch = watch.next(1s);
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
    auto sentinel = dir.write("deep/sentinel", "");
    auto batches = collect_until(watch, sentinel);

    ASSERT_TRUE(seen(batches, sentinel));
    EXPECT_TRUE(seen(batches, edited));
    EXPECT_TRUE(seen(batches, created));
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
    ASSERT_TRUE(watch.watch(dir.path(), [](std::string_view name) { return name == "node_modules"; }));

    auto ignored = dir.write("node_modules/pkg/index.js", "changed");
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

    auto silent = a.write("x.txt", "");
    auto sentinel = b.write("y.txt", "");
    auto batches = collect_until(watch, sentinel);
    ASSERT_TRUE(seen(batches, sentinel));
    EXPECT_FALSE(seen(batches, silent));
}

TEST(FileWatch, RepeatedPathAppearsOnceInABatch) {
    TempDir dir;
    auto watch = started(300ms);
    ASSERT_TRUE(watch.watch(dir.path()));
    fs::path file;
    for (int i = 0; i < 5; ++i) file = dir.write("same.txt", std::string(static_cast<std::size_t>(i), 'x'));
    auto batches = collect_until(watch, file);
    ASSERT_TRUE(seen(batches, file));
    for (const auto& b : batches)
        EXPECT_EQ(std::ranges::count_if(b.changes, [&](const FileChange& c) { return c.path == file; }), 1);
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
