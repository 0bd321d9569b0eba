/*
 * Exercises the built-in table, the placing of built-in files on disk, the wait before the first
 * catalog check, and the store itself. Most store tests call start, serve and on_deadline directly
 * on the test's own thread, with hand-set clocks, and read the outcome from an event channel, the
 * repaint count and a temporary folder. Only the last test runs the store's loop on a real thread,
 * which it ends by destroying the handle.
 */
#include "kestrin/host/builtins.hpp"
#include "kestrin/host/store_thread.hpp"
#include "kestrin/host/tests/support.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tallowin::kestrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using kestrin_host_test::LogCapture;
using kestrin_host_test::Placed;

// The strict comparison rules out duplicate slugs as well as wrong order. The ending check pins
// the manifests' CRLF bytes, so converting their line endings would fail here.
TEST(KestrinBuiltins, TheTableHoldsSeventeenSlugsInOrder) {
    const auto table = builtin_table();
    ASSERT_EQ(table.size(), 17U);
    EXPECT_EQ(table.front().slug, "activity");
    EXPECT_EQ(table.back().slug, "whiteboard");
    for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].slug, table[i].slug);
    for (const auto& e : table) EXPECT_TRUE(e.manifest.ends_with("}\r\n")) << e.slug;
}

TEST(KestrinBuiltins, PlacedOnceThenOnlyWhatChanged) {
    testing_support::TempDir dir("kestrin-bundled");
    const fs::path bundled = dir.path() / "bundled";
    // 17 slugs with two files each, a manifest and a wasm module, give 34 files written.
    EXPECT_EQ(place_builtins(bundled, builtin_table()), Placed(34));
    const fs::path notes = bundled / "notes";
    // Index 8 is the position of notes in slug order; adding or removing a slug that sorts before
    // it shifts this index.
    EXPECT_EQ(dir.read("bundled/notes/kestrin.json"), builtin_table()[8].manifest);
    const auto written_at = fs::last_write_time(notes / "notes.wasm");
    // A second run finds equal files and writes nothing; the unchanged modification time shows the
    // file was left alone, not rewritten with the same bytes.
    EXPECT_EQ(place_builtins(bundled, builtin_table()), Placed(0));
    EXPECT_EQ(fs::last_write_time(notes / "notes.wasm"), written_at);

    std::string manifest = dir.read("bundled/notes/kestrin.json");
    // Flipping one bit keeps the length the same, so a comparison by size alone would miss this
    // change.
    manifest[5] ^= 1;
    dir.write("bundled/notes/kestrin.json", manifest);
    dir.write("bundled/notes/old.WASM", "x");
    dir.write("bundled/notes/readme.txt", "mine");
    dir.write("bundled/retired/retired.wasm", "x");
    dir.write("bundled/retired.txt", "kept");
    LogCapture log;
    // Only the repaired manifest counts; the removals below don't add to the result. Within a
    // current slug's folder a stray module goes, even with an upper-case extension, while other
    // files stay. A folder whose slug has left the table goes whole, but a plain file beside it
    // stays.
    EXPECT_EQ(place_builtins(bundled, builtin_table()), Placed(1));
    EXPECT_EQ(dir.read("bundled/notes/kestrin.json"), builtin_table()[8].manifest);
    EXPECT_FALSE(fs::exists(notes / "old.WASM"));
    EXPECT_TRUE(fs::exists(notes / "notes.wasm"));
    EXPECT_EQ(dir.read("bundled/notes/readme.txt"), "mine");
    EXPECT_FALSE(fs::exists(bundled / "retired"));
    EXPECT_EQ(dir.read("bundled/retired.txt"), "kept");
    EXPECT_TRUE(log.has("kestrins :: retired isn't included any more; removing its folder"));
}

TEST(KestrinBuiltins, AFailureStopsThePlacing) {
    testing_support::TempDir dir("kestrin-bundled-fail");
    const fs::path bundled = dir.path() / "bundled";
    // A file where the devtools folder belongs: no folder can be made there.
    dir.write("bundled/devtools", "in the way");
    const auto placed = place_builtins(bundled, builtin_table());
    ASSERT_FALSE(placed);
    EXPECT_FALSE(placed.error().empty());
    // Placing follows table order and isn't rolled back: countdown sorts before devtools and
    // remains, while habits sorts after it and is never reached.
    EXPECT_TRUE(fs::exists(bundled / "countdown" / "kestrin.json"));
    EXPECT_FALSE(fs::exists(bundled / "habits"));
}

// The wait is 24 hours less the record's age, held between 10 minutes and 24 hours. An age of
// 23:55 leaves 5 minutes, raised to 10; a record 2 hours ahead would give 26 hours, cut to 24. The
// +01:00 record is 08:00 UTC, 4 hours before noon, hence 20 hours. Empty, malformed, impossible or
// missing dates get the minimum.
TEST(KestrinStore, FirstCheckWaitFromTheRecord) {
    const auto now = sys_days(year(2026) / 12 / 19) + hours(12);
    const auto at = [](system_clock::time_point t) { return std::optional<std::string>(time_text(t) + "\n"); };
    const struct {
        std::optional<std::string> record;
        seconds want;
    } cases[] = {
        {at(now - hours(23) - minutes(55)), minutes(10)},
        {at(now - hours(3)), hours(21)},
        {at(now + hours(2)), hours(24)},
        {at(now - hours(30)), minutes(10)},
        {std::string("2026-12-19T09:00:00+01:00"), hours(20)},
        {std::string(""), minutes(10)},
        {std::string("garbage"), minutes(10)},
        {std::string("2026-02-30T00:00:00Z"), minutes(10)},
        {std::nullopt, minutes(10)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(first_check_wait(c.record, now), c.want) << c.record.value_or("(missing)");
}

// Stores from make() hold callbacks that capture this fixture, so changing a clock or access takes
// effect on the store's next call, without building a new one.
class Store : public ::testing::Test {
protected:
    testing_support::TempDir dir{"kestrin-store"};
    base::ChannelPtr<StoreEvent> events = base::make_channel<StoreEvent>(kStoreChannelCapacity);
    steady_clock::time_point steady_now = steady_clock::time_point(hours(1000));
    system_clock::time_point system_now = sys_days(year(2026) / 12 / 19);
    CatalogAccess access = NotSignedIn{1};
    int repaints = 0;

    KestrinStore make() {
        return KestrinStore({.bundled = dir.path() / "bundled",
                             .installed = dir.path() / "installed",
                             .check_record = dir.path() / "catalog-checked"},
                            [this] { return access; }, [this] { ++repaints; }, events, builtin_table(),
                            StoreClock{.steady = [this] { return steady_now; }, .system = [this] { return system_now; }});
    }
    // Empties the queue, so each call returns just the events sent since the previous one.
    std::vector<StoreEvent> drain() {
        std::vector<StoreEvent> out;
        while (auto e = events->try_recv()) out.push_back(std::move(*e));
        return out;
    }
};

TEST_F(Store, StartPlacesListsAndSetsTheFirstDeadline) {
    dir.write("installed/public-x/install.json",
              R"({"scope": "public", "repository": "r", "reference": "a", "manifestDigest": "b", "configDigest": "c",
                  "wasmDigest": "d", "slug": "x", "title": "X"})");
    dir.write("installed/public-x/kestrin.json", R"({"slug": "x", "version": "1.0.0", "title": "X"})");
    dir.write("catalog-checked", time_text(system_now - hours(3)));
    KestrinStore store = make();
    store.start();
    const auto got = drain();
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(std::get<BuiltinsPlaced>(got[0]).result, Placed(34));
    ASSERT_EQ(std::get<InstalledList>(got[1]).kestrins.size(), 1U);
    EXPECT_EQ(repaints, 2);
    // The record's age is measured on the system clock, but the deadline is set on the steady one:
    // 3 hours old leaves 21 hours from steady_now.
    EXPECT_EQ(store.deadline(), steady_now + hours(21));
}

TEST_F(Store, CheckMovesTheDeadlineInstallAndRemoveDoNot) {
    KestrinStore store = make();
    store.start();
    const auto first = store.deadline();
    (void)drain();
    // With no record the first deadline was 10 minutes after the start, so it is now overdue.
    // Serving other commands must neither run the check nor move it.
    steady_now += hours(1);
    EXPECT_TRUE(store.serve(Install{CatalogScope::Public, "kestrins/notes"}));
    EXPECT_TRUE(store.serve(Remove{(dir.path() / "installed" / "x").string()}));
    EXPECT_EQ(store.deadline(), first);
    auto got = drain();
    ASSERT_EQ(got.size(), 4U);
    const auto& installed = std::get<InstallFinished>(got[0]);
    EXPECT_EQ(installed.repository, "kestrins/notes");
    EXPECT_EQ(installed.result.error(), kSignInFirst);
    EXPECT_TRUE(std::holds_alternative<InstalledList>(got[1]));
    EXPECT_EQ(std::get<RemoveFinished>(got[2]).error, std::string(kNotInstalled));

    EXPECT_TRUE(store.serve(CheckCatalog{}));
    // The new deadline counts from the time of the check, not from the old deadline, and moves on
    // a full 24 hours even though nobody is signed in.
    EXPECT_EQ(store.deadline(), steady_now + hours(24));
    got = drain();
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(std::get<CatalogListing>(got[0]).scope, CatalogScope::Workspace);
    EXPECT_EQ(std::get<NotSignedIn>(std::get<CatalogListing>(got[1]).result).reason, 1);
    // A check that couldn't reach the catalog leaves no record, so a restart would wait 10 minutes
    // rather than most of a day.
    EXPECT_FALSE(fs::exists(dir.path() / "catalog-checked"));

    access = Unreachable{};
    EXPECT_TRUE(store.serve(Install{CatalogScope::Workspace, "r"}));
    EXPECT_EQ(std::get<InstallFinished>(drain()[0]).result.error(), kCatalogNotYet);
    steady_now += hours(30);
    store.on_deadline();
    EXPECT_EQ(store.deadline(), steady_now + hours(24));
    // False is what tells the caller to stop serving; the failed installs and removals above still
    // return true.
    EXPECT_FALSE(store.serve(Stop{}));
}

// A folder may be removed only if it sits directly inside the installed folder and holds
// install.json as a regular file. The refused cases are the installed folder itself, one without a
// record, one whose record is a directory, one outside, and one nested too deep. Each must survive
// the attempt.
TEST_F(Store, RemoveOnlyInstalledKestrins) {
    KestrinStore store = make();
    const fs::path installed = dir.path() / "installed";
    dir.write("installed/public-x/install.json", "{}");
    dir.write("installed/public-x/kestrin.json", "{}");
    dir.write("installed/bare/kestrin.json", "{}");
    fs::create_directories(installed / "dir-record" / "install.json");
    dir.write("outside/install.json", "{}");
    dir.write("installed/deep/inner/install.json", "{}");
    for (const fs::path& folder : {installed, installed / "bare", installed / "dir-record", dir.path() / "outside",
                                   installed / "deep" / "inner"}) {
        EXPECT_TRUE(store.serve(Remove{folder.string()}));
        const auto got = drain();
        EXPECT_EQ(std::get<RemoveFinished>(got.at(0)).error, std::string(kNotInstalled)) << folder;
        EXPECT_TRUE(fs::exists(folder)) << folder;
    }
    // The record's content doesn't matter for removal: an empty JSON object is enough.
    EXPECT_TRUE(store.serve(Remove{(installed / "public-x").string()}));
    EXPECT_EQ(std::get<RemoveFinished>(drain().at(0)).error, std::nullopt);
    EXPECT_FALSE(fs::exists(installed / "public-x"));
}

TEST_F(Store, TheThreadStopsWhenItsHandleGoes) {
    auto handle = std::make_unique<StoreHandle>();
    auto store = KestrinStore({.bundled = dir.path() / "bundled",
                               .installed = dir.path() / "installed",
                               .check_record = dir.path() / "catalog-checked"},
                              {}, {}, handle->events(), builtin_table());
    // Keeps the command channel alive after the handle is gone, since the thread and the last
    // check still use it.
    auto commands = handle->commands();
    std::thread thread([&] { store.run(*commands); });
    EXPECT_TRUE(handle->send(CheckCatalog{}));
    // Must come before the join, as nothing else here ends the loop. The thread borrows store and
    // commands by reference, so it has to be joined before they go out of scope.
    handle.reset();
    thread.join(); // would hang if the thread missed the stop
    EXPECT_TRUE(commands->closed());
}

} // namespace
} // namespace tallowin::kestrin
