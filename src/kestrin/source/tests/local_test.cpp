/*
 * Checks when a local source loads a kestrin, lists folders, sets its watches and removes compiled
 * modules. Tests built on Driven feed in messages at named instants; before each message the
 * source is woken at every deadline up to then, so no real time passes and a result like 5150 ms
 * is exact. Events are drained after each settle and stamped with that instant. The
 * LocalSourceThread tests run the message loop itself: two fill the inbox first and run the loop
 * on the test's own thread, the last spawns a thread and waits on real files.
 */
#include "support.hpp"

#include "kestrin/host/tests/support.hpp"

#include "kestrin-runtime/bundle.hpp"
#include "kestrin-runtime/engine/module_cache.hpp"
#include "kestrin-runtime/engine/settings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace kestrin_source_test {
namespace {

using kestrin_host_test::LogCapture;

// A watched kestrin "app" with its module in dist, loaded at 0 ms.
struct Watched : Driven {
    // Leaves one Built already sent, at 0 ms, so the counts and times in tests that start from
    // here include that first load.
    Watched() {
        dir.write("app/kestrin.json", manifest("app"));
        dir.write("app/dist/app.wasm", module_bytes());
        key = WatchKey{.folder = dir / "app", .module = std::nullopt};
        step(SourceCommand{SetWatched{{key}}}, 0ms);
        step(SourceCommand{Load{key}}, 0ms);
    }
    // A new build written, and the notifier's word for `path` at `t`.
    void rebuilt(std::string_view path, std::chrono::milliseconds t) {
        // The instant becomes the module's tag, so each build has its own digest. A change that
        // leaves the digest as it was sends no Built, and build_times() would miss that load.
        dir.write("app/dist/app.wasm", module_bytes(fmt::format("{}", t.count())));
        // The notice names only `path`, which need not be the file just written: with
        // "kestrin.json" the module changes on disk but the source hears of the manifest alone.
        touched(dir / "app" / path, t);
    }
    WatchKey key;
};

// A change loads 150 ms after the last notice, but no sooner than one second after the load before
// it. A change at 200 ms would be due at 350 ms and waits until 1000 ms. Steady changes push the
// load back without a limit: the last of them at 8000 ms gives one load at 8150 ms.
TEST(LocalSourceTiming, ABuildLoadsOnceItsFilesSettle) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::chrono::milliseconds>> events;
        std::chrono::milliseconds quiet_until;
        std::vector<std::chrono::milliseconds> loads; // after the first, at 0 ms
    } cases[] = {
        {"a manifest saved long after the load", {{"kestrin.json", 5000ms}}, 6000ms, {5150ms}},
        {"a burst in dist", {{"dist/app.wasm", 5000ms}, {"dist/app.wasm", 5100ms}, {"dist/app.wasm", 5200ms}}, 6000ms,
         {5350ms}},
        {"a change 200 ms after the load", {{"dist/app.wasm", 200ms}}, 3000ms, {1000ms}},
        {"changes every 100 ms for three seconds", {}, 9000ms, {8150ms}},
    };
    for (auto& c : cases) {
        // No events in the table stands for the steady run: 31 changes, from 5000 ms to 8000 ms
        // with both ends included.
        if (c.events.empty())
            for (auto t = 5000ms; t <= 8000ms; t += 100ms) c.events.emplace_back("dist/app.wasm", t);
        Watched w;
        for (const auto& [path, t] : c.events) w.rebuilt(path, t);
        w.run_until(c.quiet_until);
        std::vector<std::chrono::milliseconds> want{0ms};
        want.insert(want.end(), c.loads.begin(), c.loads.end());
        EXPECT_EQ(w.build_times(), want) << c.name;
        // With the last load done nothing may stay pending, or the thread would keep waking for
        // it.
        EXPECT_FALSE(w.source.deadline()) << c.name;
    }
}

// The kestrin's folder and its dist mark the key, as do kestrin.json and .wasm files lying
// directly in either place the table shows. The extension matches in any case, the manifest's name
// only in its exact one; a bare ".wasm" and anything deeper, such as dist/sub, don't count.
TEST(LocalSourceTiming, WhichPathsMarkAKey) {
    struct Case {
        const char* path;
        bool marks;
    } cases[] = {
        {"app", true},          {"app/dist", true},         {"app/dist/App.WASM", true}, {"app/kestrin.json", true},
        {"app/other.wasm", true}, {"app/assets/logo.png", false}, {"app/src/lib.rs", false},
        {"app/dist/sub/x.wasm", false}, {"app/.wasm", false},   {"app/Kestrin.json", false}, {"elsewhere/x.wasm", false},
    };
    for (const auto& c : cases) {
        Watched w;
        // Only the notice is sent. Several of these files don't exist, so the path alone decides.
        w.touched(w.dir / c.path, 5000ms);
        // A marked key is due at 5150 ms, so right after the step at 5000 ms its deadline is still
        // there to be seen.
        EXPECT_EQ(w.source.deadline().has_value(), c.marks) << c.path;
    }
}

// With a module of its own, a key is marked by that file even in a folder that is otherwise
// ignored, while the module next to it does nothing.
TEST(LocalSourceTiming, AKeysOwnModuleMarksItAndMustLieInItsFolder) {
    Driven d;
    d.dir.write("app/kestrin.json", manifest("app"));
    d.dir.write("app/out/app.wasm", module_bytes());
    d.dir.write("app/out/other.wasm", module_bytes());
    const WatchKey key{.folder = d.dir / "app", .module = d.dir / "app/out/app.wasm"};
    // No Load is sent, so the single build expected below can only come from the file change.
    d.step(SourceCommand{SetWatched{{key}}}, 0ms);
    d.touched(d.dir / "app/out/other.wasm", 5000ms);
    EXPECT_FALSE(d.source.deadline());
    d.touched(d.dir / "app/out/app.wasm", 5000ms);
    ASSERT_TRUE(d.source.deadline());
    d.run_until(6000ms);
    ASSERT_EQ(d.builds().size(), 1u);
    // The module lies in app/out, below the kestrin's folder, and is still refused. The refusal
    // arrives as a failed Built, not as silence.
    EXPECT_EQ(d.builds()[0].outcome.error(), (d.dir / "app/out/app.wasm").string() + " isn't in the kestrin's folder");
    EXPECT_TRUE(d.builds()[0].on_change);
}

// A Load reads the files as they are now, so it also covers a change still settling; loading again
// at 5150 ms would repeat the work.
TEST(LocalSourceTiming, ALoadTakesInAWaitingChangeAndDroppedKeysAreForgotten) {
    Watched w;
    w.rebuilt("dist/app.wasm", 5000ms);
    w.step(SourceCommand{Load{w.key}}, 5050ms);
    EXPECT_FALSE(w.source.deadline());
    w.run_until(9000ms);
    EXPECT_EQ(w.build_times(), (std::vector{0ms, 5050ms}));

    Watched dropped;
    dropped.rebuilt("dist/app.wasm", 5000ms);
    // The inner braces are an empty key list, not one default key. SetWatched replaces the whole
    // list, so this drops the key together with its pending change.
    dropped.step(SourceCommand{SetWatched{{}}}, 5050ms);
    EXPECT_FALSE(dropped.source.deadline());
    // No folders were listed, so with the key gone the notifier must have been told to unwatch
    // every path.
    EXPECT_TRUE(dropped.watched.empty());
}

// A load caused by a file change is sent only if it failed or brought something new, while an
// asked-for one is sent regardless. The five builds are the first load, the Load at 6000 ms, two
// failures and the recovery.
TEST(LocalSourceReload, ChangedFailedAndAskedForBuilds) {
    LogCapture log;
    Watched w;
    // The same bytes written again: nothing new for the tiles, unless asked.
    w.dir.write("app/dist/app.wasm", module_bytes());
    w.touched(w.dir / "app/dist/app.wasm", 5000ms);
    w.run_until(6000ms);
    EXPECT_EQ(w.builds().size(), 1u);
    // The unchanged files were loaded at 5150 ms, only 850 ms earlier; an asked-for load is still
    // answered within its own step, without the one-second spacing.
    w.step(SourceCommand{Load{w.key}}, 6000ms);
    ASSERT_EQ(w.builds().size(), 2u);
    EXPECT_FALSE(w.builds()[1].on_change);

    // Two failures in a row are both told; so is the good build after them.
    w.dir.write("app/kestrin.json", "{");
    w.touched(w.dir / "app/kestrin.json", 8000ms);
    // 1500 ms after the first failure's notice, so the two settle separately, at 8150 ms and 9650
    // ms, and don't merge into one load.
    w.touched(w.dir / "app/kestrin.json", 9500ms);
    w.run_until(10'000ms);
    w.dir.write("app/kestrin.json", manifest("app"));
    w.touched(w.dir / "app/kestrin.json", 12'000ms);
    w.run_until(13'000ms);
    const auto builds = w.builds();
    ASSERT_EQ(builds.size(), 5u);
    for (std::size_t i : {2u, 3u}) {
        ASSERT_FALSE(builds[i].outcome) << i;
        EXPECT_TRUE(builds[i].on_change);
        EXPECT_NE(builds[i].outcome.error().find("kestrin.json isn't a valid manifest"), std::string::npos);
    }
    ASSERT_TRUE(builds[4].outcome);
    // The module's bytes never changed, so the digest equals the first one. The build is sent all
    // the same, because the tiles were last told of a failure.
    EXPECT_EQ((*builds[4].outcome)->module_digest, (*builds[0].outcome)->module_digest);
    const std::string failed = "kestrins :: " + (w.dir / "app").string() + " didn't load: ";
    // One log line for each failed load, even though both failures have the same cause.
    int lines = 0;
    for (const auto& line : log.lines()) lines += line.starts_with(failed) ? 1 : 0;
    EXPECT_EQ(lines, 2);
}

// A file written between a Load and the SetWatched that follows raises no notice, as nothing
// watched it yet. Setting the watches compares the files with what the load saw and treats a
// difference as a change.
TEST(LocalSourceReload, AWriteBeforeTheWatchesIsFoundByItsStamps) {
    Driven d;
    d.dir.write("app/kestrin.json", manifest("app"));
    d.dir.write("app/app.wasm", module_bytes());
    const WatchKey key{.folder = d.dir / "app", .module = std::nullopt};
    d.step(SourceCommand{Load{key}}, 0ms);
    d.dir.write("app/app.wasm", module_bytes("v2"));
    d.step(SourceCommand{SetWatched{{key}}}, 100ms);
    d.run_until(2000ms);
    // The change is found at 100 ms and would settle by 250 ms; the one-second spacing after the
    // load at 0 ms holds it until 1000 ms.
    EXPECT_EQ(d.build_times(), (std::vector{0ms, 1000ms}));
}

// Folders are watched along with the build files in them, and the number of modules watched per
// kestrin is limited so that a crowded folder can't use up the watches.
TEST(LocalSourceWatches, BuildFilesFoldersAndTheirLimits) {
    LogCapture log;
    Driven d;
    d.dir.write("app/kestrin.json", manifest("app"));
    // Written from m19 down to m00, so the m00 to m15 expected below come from ordering by name
    // and not from the order of writing.
    for (int i = 19; i >= 0; --i) d.dir.write(fmt::format("app/m{:02}.wasm", i), module_bytes());
    d.dir.write("app/dist/APP.WASM", module_bytes());
    d.dir.write("app/assets/logo.png", "png");
    d.dir.write("listed/one/kestrin.json", manifest("one"));
    const WatchKey key{.folder = d.dir / "app", .module = d.dir / "app/dist/APP.WASM"};
    // A listed folder that doesn't exist is neither watched nor logged as a failure.
    d.step(SourceCommand{SetFolders{{d.dir / "listed", d.dir / "missing"}}}, 0ms);
    d.step(SourceCommand{SetWatched{{key}}}, 0ms);

    std::set<fs::path> want{d.dir / "listed", d.dir / "listed/one", d.dir / "app", d.dir / "app/dist",
                            d.dir / "app/assets", d.dir / "app/kestrin.json", d.dir / "app/dist/APP.WASM"};
    // Of the 20 modules in the folder 16 are watched; m16 to m19 are left out, and the key's own
    // module comes on top of the 16.
    for (int i = 0; i < 16; ++i) want.insert(d.dir / fmt::format("app/m{:02}.wasm", i));
    EXPECT_EQ(d.watched, want);
    // The source's own record has to agree with what the notifier was told, since later unwatching
    // works from differences between the two states.
    EXPECT_EQ(d.source.watched_paths(), want);
    // The key's own module, the build file just before it, is stamped once.
    EXPECT_EQ(build_files(key).size(), 18u);
    EXPECT_TRUE(log.lines().empty());
    // A listed folder made later is watched from the next rescan on.
    fs::create_directories(d.dir / "missing");
    // Making the folder raises no notice, because it wasn't watched; only an explicit Rescan picks
    // it up.
    d.step(SourceCommand{Rescan{}}, 10ms);
    EXPECT_TRUE(d.watched.contains(d.dir / "missing"));
}

// A listed folder is scanned again when it changes itself, or when an entry directly in it or a
// kestrin.json one level further down does. Builds inside a listed kestrin don't alter the list.
TEST(LocalSourceFolders, ChangesInListedFoldersRescanOnce) {
    struct Case {
        const char* path;
        bool rescans;
    } cases[] = {{"g/new", true}, {"g/x/kestrin.json", true}, {"g", true}, {"g/x/dist/x.wasm", false},
                 {"g/x/readme", false}};
    for (const auto& c : cases) {
        Driven d;
        d.dir.write("g/x/kestrin.json", manifest("x"));
        d.step(SourceCommand{SetFolders{{d.dir / "g"}}}, 0ms);
        d.touched(d.dir / c.path, 1000ms);
        d.touched(d.dir / c.path, 1100ms);
        d.run_until(5000ms);
        // Two notices, at 1000 and 1100 ms, settle into one scan 150 ms after the second, at 1250
        // ms. The Found at 0 ms answers SetFolders.
        EXPECT_EQ(d.found_times(), (c.rescans ? std::vector{0ms, 1250ms} : std::vector{0ms})) << c.path;
    }
}

// Asked-for scans don't settle or merge, and each is answered even if the list is empty and
// unchanged, so whoever asked can wait for the answer. It works without a notifier too.
TEST(LocalSourceFolders, FoundGoesOutForEveryAsk) {
    Driven d(false);
    d.step(SourceCommand{SetFolders{{}}}, 0ms);
    d.step(SourceCommand{Rescan{}}, 10ms);
    d.step(SourceCommand{Rescan{}}, 20ms);
    EXPECT_EQ(d.found_times(), (std::vector{0ms, 10ms, 20ms}));
    for (const auto& s : d.sent) EXPECT_TRUE(std::get<Found>(s.event).kestrins.empty());
}

// A folder that is a kestrin itself is listed as one and not searched further, so "inner" is
// missing; "plain" has no manifest. The folder g is given three times, once spelled through "..",
// and its kestrins still appear once.
TEST(LocalSourceScan, OneRecordPerFolderSortedAndCapped) {
    testing_support::TempDir dir("kestrin-scan");
    dir.write("self/kestrin.json", manifest("self", "Zed"));
    dir.write("self/inner/kestrin.json", manifest("inner"));
    dir.write("g/b/kestrin.json", manifest("b", "beta"));
    dir.write("g/a/kestrin.json", manifest("a", "Beta"));
    dir.write("g/c/kestrin.json", manifest("c", "alpha"));
    dir.write("g/plain/readme", "");
    const auto list = scan({dir / "self", dir / "g", dir / "g", dir / "g/a/.."});
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& k : list) got.emplace_back(k.title, k.folder.filename().string());
    // Titles sort without regard to case: a plain byte order would put "Beta" and "Zed" before
    // "alpha".
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"alpha", "c"}, {"Beta", "a"}, {"beta", "b"}, {"Zed", "self"}}));

    testing_support::TempDir many("kestrin-many");
    for (int i = 0; i < 201; ++i) many.write(fmt::format("k{:03}/kestrin.json", i), manifest(fmt::format("k{}", i)));
    // 201 kestrins go in and the list stops at the limit; the surplus is dropped without an error.
    EXPECT_EQ(scan({many.path()}).size(), kestrin_runtime::kMaxLocalKestrins);
}

TEST(LocalSourcePrune, RemovesOnlyUnusedCompiledModules) {
    LogCapture log;
    Driven d;
    d.dir.write("g/used/kestrin.json", manifest("used"));
    d.dir.write("g/used/used.wasm", module_bytes("used"));
    const std::string used = digest_of(module_bytes("used"));
    const auto config = kestrin_runtime::kestrin_engine_config();
    // A compiled file's name follows from the module's digest and the engine settings, so one of
    // each gives exactly one name. That is how a cache file is matched to a kestrin without
    // opening it.
    const std::string kept = kestrin_runtime::ModuleCache::kept_file_names(std::span(&used, 1), std::span(&config, 1))[0];
    d.dir.write("cache/" + kept, "compiled");
    d.dir.write("cache/" + std::string(64, '0') + "-0000000000000000.cwasm", "stale");
    // Has to come before the prune, which takes the modules in use from the listed folders.
    d.step(SourceCommand{SetFolders{{d.dir / "g"}}}, 0ms);

    d.step(SourceCommand{PruneCompiled{d.dir / "cache"}}, 0ms);
    EXPECT_TRUE(fs::exists(d.dir / "cache" / kept));
    // Counts the entries left in the cache: the stale one is gone and only the used one remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(d.dir / "cache"), fs::directory_iterator()), 1);
    EXPECT_TRUE(log.has("kestrins :: removed 1 compiled module(s) nothing uses any more"));
    // Nothing left to remove, or no folder: not a word.
    d.step(SourceCommand{PruneCompiled{d.dir / "cache"}}, 0ms);
    d.step(SourceCommand{PruneCompiled{d.dir / "nowhere"}}, 0ms);
    // Still the one line from the first prune.
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(LocalSourcePrune, KeepsTheModulesOfKestrinsOpenedFromElsewhere) {
    // A kestrin opened with --kestrin lives outside every watched folder and
    // is not loaded yet when the start-up prune runs.
    Driven d;
    d.dir.write("mine/kestrin.json", manifest("mine"));
    d.dir.write("mine/mine.wasm", module_bytes("mine"));
    const std::string mine = digest_of(module_bytes("mine"));
    const auto config = kestrin_runtime::kestrin_engine_config();
    const std::string kept =
        kestrin_runtime::ModuleCache::kept_file_names(std::span(&mine, 1), std::span(&config, 1))[0];
    d.dir.write("cache/" + kept, "compiled");
    // "g" is never created, so no listed folder accounts for the module; only the command's kept
    // list can save it.
    d.step(SourceCommand{SetFolders{{d.dir / "g"}}}, 0ms);
    d.step(SourceCommand{PruneCompiled{d.dir / "cache", {WatchKey{.folder = d.dir / "mine", .module = std::nullopt}}}},
           0ms);
    EXPECT_TRUE(fs::exists(d.dir / "cache" / kept));
    // The same prune without the kept list removes the file: the list holds for its own command
    // and isn't remembered for later ones.
    d.step(SourceCommand{PruneCompiled{d.dir / "cache"}}, 0ms);
    EXPECT_FALSE(fs::exists(d.dir / "cache" / kept));
}

// Both a Stop and a closed inbox end the loop at once. The notice leaves a change waiting to
// settle, and that load is given up instead of delaying the exit.
TEST(LocalSourceThread, StopEndsWithoutTheWaitingLoads) {
    LogCapture log;
    base::log::set_filter("debug");
    testing_support::TempDir dir("kestrin-stop");
    dir.write("app/kestrin.json", manifest("app"));
    dir.write("app/app.wasm", module_bytes());
    const WatchKey key{.folder = dir / "app", .module = std::nullopt};
    for (const bool stop : {true, false}) {
        // Everything is queued before the loop starts, so the order is fixed and the call below
        // returns by itself on this thread.
        auto inbox = base::make_channel<SourceMessage>(kSourceChannelCapacity);
        auto events = base::make_channel<SourceEvent>(kSourceChannelCapacity);
        (void)inbox->send(SourceCommand{SetWatched{{key}}});
        (void)inbox->send(SourceCommand{Load{key}});
        (void)inbox->send(FileNotice{{dir / "app/app.wasm"}, std::nullopt});
        if (stop) (void)inbox->send(SourceCommand{Stop{}});
        else inbox->close();
        int woken = 0;
        watch_local_sources(inbox, events, [&] { ++woken; });
        std::vector<SourceEvent> sent;
        while (auto e = events->try_recv()) sent.push_back(std::move(*e));
        ASSERT_EQ(sent.size(), 1u) << stop;
        EXPECT_FALSE(std::get<Built>(sent[0]).on_change);
        // One event sent, one wake.
        EXPECT_EQ(woken, 1);
    }
    EXPECT_TRUE(log.has("kestrins :: the folder watcher stopped"));
    base::log::set_filter("info");
}

// A notifier that can't be made costs only the reloads on file changes. Listing and asked-for
// loads go on, and the reason is logged.
TEST(LocalSourceThread, WithoutANotifierCommandsStillWork) {
    LogCapture log;
    testing_support::TempDir dir("kestrin-blind");
    dir.write("g/app/kestrin.json", manifest("app"));
    dir.write("g/app/app.wasm", module_bytes());
    const WatchKey key{.folder = dir / "g/app", .module = std::nullopt};
    auto inbox = base::make_channel<SourceMessage>(kSourceChannelCapacity);
    auto events = base::make_channel<SourceEvent>(kSourceChannelCapacity);
    (void)inbox->send(SourceCommand{SetFolders{{dir / "g"}}});
    (void)inbox->send(SourceCommand{SetWatched{{key}}});
    (void)inbox->send(SourceCommand{Load{key}});
    // Closing keeps what is already queued: the three commands are still handled before the loop
    // ends.
    inbox->close();
    watch_local_sources(inbox, events, {}, {}, [](std::function<void(FileNotice)>) {
        return base::Result<std::unique_ptr<Notifier>>(base::fail("too many open files"));
    });
    EXPECT_TRUE(log.has("kestrins :: can't watch folders, so builds won't swap in by themselves: too many open files"));
    // The loop has returned, so its events are already waiting and come in command order: Found
    // for SetFolders, then Built for Load. SetWatched sends nothing of its own here.
    auto found = events->try_recv();
    ASSERT_TRUE(found && std::holds_alternative<Found>(*found));
    EXPECT_EQ(std::get<Found>(*found).kestrins.size(), 1u);
    auto built = events->try_recv();
    ASSERT_TRUE(built && std::holds_alternative<Built>(*built));
    EXPECT_TRUE(std::get<Built>(*built).outcome);
}

// The real notifier: a new build in a watched folder swaps in on its own,
// once, after the writes have settled.
TEST(LocalSourceThread, ARebuildOnDiskIsLoadedOnce) {
    testing_support::TempDir dir("kestrin-live");
    dir.write("g/app/kestrin.json", manifest("app"));
    dir.write("g/app/dist/app.wasm", module_bytes());
    // Keys and reported changes are matched by path, so links in the temporary folder's path are
    // resolved first to give both the same spelling.
    const WatchKey key{.folder = fs::canonical(dir / "g/app"), .module = std::nullopt};
    auto inbox = base::make_channel<SourceMessage>(kSourceChannelCapacity);
    auto events = base::make_channel<SourceEvent>(kSourceChannelCapacity);
    const auto watcher = spawn_local_sources(inbox, events, {});
    ASSERT_TRUE(watcher) << watcher.error();
    // The time limit turns an event that never comes into a failed test instead of a hang.
    const auto next = [&] { return events->recv_for(30s); };
    (void)inbox->send(SourceCommand{SetFolders{{fs::canonical(dir / "g")}}});
    (void)inbox->send(SourceCommand{SetWatched{{key}}});
    (void)inbox->send(SourceCommand{Load{key}});
    auto found = next();
    ASSERT_TRUE(found && std::holds_alternative<Found>(*found));
    auto loaded = next();
    ASSERT_TRUE(loaded && std::holds_alternative<Built>(*loaded));
    // Past the one-second spacing after that load, so only the settle counts.
    std::this_thread::sleep_for(1100ms);

    const auto written = std::chrono::steady_clock::now();
    // Each stream is a temporary that closes at the end of its statement, so this is three
    // complete rewrites, which should still give one build.
    for (int i = 0; i < 3; ++i) std::ofstream(dir / "g/app/dist/app.wasm", std::ios::binary) << module_bytes("v2");
    const auto writing = std::chrono::steady_clock::now() - written;
    auto rebuilt = next();
    // Writes that a busy machine spread over more than the settle are seen
    // half done, and loaded again once whole.
    if (writing >= kSettle)
        while (rebuilt && std::holds_alternative<Built>(*rebuilt) && !std::get<Built>(*rebuilt).outcome)
            rebuilt = next();
    const auto took = std::chrono::steady_clock::now() - written;
    ASSERT_TRUE(rebuilt && std::holds_alternative<Built>(*rebuilt));
    const auto& built = std::get<Built>(*rebuilt);
    EXPECT_TRUE(built.on_change);
    ASSERT_TRUE(built.outcome) << built.outcome.error();
    EXPECT_EQ((*built.outcome)->module_digest, digest_of(module_bytes("v2")));
    // Measured from before the first write and kept below the 150 ms settle, so it shows that the
    // load waited without depending on exact timing.
    EXPECT_GE(took, 100ms);

    // A build that makes `dist` anew is seen, and so is the next one in it.
    const auto next_digest = [&]() -> std::string {
        for (;;) {
            auto e = next();
            if (!e) return "nothing came";
            if (const auto* b = std::get_if<Built>(&*e)) return b->outcome ? (*b->outcome)->module_digest : b->outcome.error();
        }
    };
    // Deleting dist ends the watch on it. The v3 build shows the new folder is noticed, and v4
    // that its watch was armed again, which FolderNotifier does when a path is watched a second
    // time.
    fs::remove_all(dir / "g/app/dist");
    dir.write("g/app/dist/app.wasm", module_bytes("v3"));
    EXPECT_EQ(next_digest(), digest_of(module_bytes("v3")));
    dir.write("g/app/dist/app.wasm", module_bytes("v4"));
    EXPECT_EQ(next_digest(), digest_of(module_bytes("v4")));

    // A kestrin.json saved in a new sub-folder of a listed folder lists it.
    dir.write("g/second/kestrin.json", manifest("second"));
    bool listed = false;
    while (!listed) {
        auto e = next();
        ASSERT_TRUE(e);
        // A scan may run before the new manifest is written and list one kestrin only, so the loop
        // goes on until both are there.
        if (const auto* f = std::get_if<Found>(&*e)) listed = f->kestrins.size() == 2;
    }
    (void)inbox->send(SourceCommand{Stop{}});
}

} // namespace
} // namespace kestrin_source_test
