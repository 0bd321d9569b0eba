/*
 * Checks how the kestrin host starts up, from reading its settings to sealing its cache and
 * loading grants. The early cases call the parsing, origin and key functions one at a time, with
 * temporary folders where they need files. The KestrinHostStart cases then start a whole host on
 * such a folder and compare its folder list, runtime settings and grants with what the files
 * called for. Work done on the host's store thread is waited for by polling, and warnings are read
 * back through a LogCapture that must exist before the call that logs them.
 */
#include "kestrin/host/cache_key.hpp"
#include "kestrin/host/host.hpp"
#include "kestrin/host/origin.hpp"
#include "kestrin/host/settings.hpp"
#include "kestrin/host/tests/support.hpp"

#include "kestrin-runtime/engine/runtime.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tallowin::kestrin {
namespace {

namespace fs = std::filesystem;
using kestrin_host_test::LogCapture;
using kestrin_host_test::Placed;

// Returns only the nine permission bits. A path that can't be examined gives 0, which equals none
// of the modes expected below, so a missing file fails the comparison instead of passing by
// accident.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Integers are pulled into 1 to 32, so 0 and -3 become 1 and 500 becomes 32. A quoted number, a
// `kestrins` that isn't a table and text that doesn't parse all fall back to the default of 8.
TEST(KestrinSettings, MaxRunningIsClampedAndOnlyAnInteger) {
    const struct {
        const char* toml;
        unsigned want;
    } cases[] = {
        {"[kestrins]\nmax_running = 0\n", 1},   {"[kestrins]\nmax_running = 500\n", 32},
        {"[kestrins]\nmax_running = \"8\"\n", 8}, {"[kestrins]\nmax_running = -3\n", 1},
        {"[kestrins]\nmax_running = 12\n", 12}, {"kestrins = 4\n", 8},
        {"[kestrins\nmax_running = 2\n", 8},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_kestrin_settings(c.toml).max_running, c.want) << c.toml;
}

TEST(KestrinSettings, KeepsRootedDistinctFoldersUpToSixtyFour) {
    // Trailing slashes are dropped before folders are compared, so "/k/" and "/k//" count as
    // repeats of "/k". Relative and empty paths, the number 7 and "~/x" are skipped one by one
    // without losing the rest of the list; a tilde isn't expanded.
    EXPECT_EQ(parse_kestrin_settings("[kestrins]\nfolders = [\"/k\", \"/k/\", \"rel\", \"\", 7, \"/k//\", \"~/x\"]\n")
                  .folders,
              std::vector<std::string>{"/k"});
    std::string many = "[kestrins]\nfolders = [";
    // Seventy distinct folders go in, and the first 64 stay in file order, so the last one kept is
    // /f63 and /f64 to /f69 are dropped.
    for (int i = 0; i < 70; ++i) many += fmt::format("\"/f{}\",", i);
    many += "]\n";
    const auto kept = parse_kestrin_settings(many).folders;
    ASSERT_EQ(kept.size(), 64U);
    EXPECT_EQ(kept.front(), "/f0");
    EXPECT_EQ(kept.back(), "/f63");
    // A lone string isn't taken as a list of one.
    EXPECT_TRUE(parse_kestrin_settings("[kestrins]\nfolders = \"/k\"\n").folders.empty());
}

TEST(KestrinSettings, MissingOrBrokenFileKeepsDefaults) {
    testing_support::TempDir dir("kestrin-settings");
    EXPECT_EQ(read_kestrin_settings(std::nullopt), KestrinSettings{});
    // The folder exists but has no config.toml yet, which counts the same as having no config
    // folder at all.
    EXPECT_EQ(read_kestrin_settings(dir.path()), KestrinSettings{});
    dir.write("config.toml", "[kestrins]\nmax_running = 3\nfolders = [\"/opt/k\"]\n");
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(read_kestrin_settings(dir.path()), (KestrinSettings{{"/opt/k"}, 3}));
}

TEST(KestrinOrigin, FromWhereTheFolderSits) {
    testing_support::TempDir dir("kestrin-origin");
    const fs::path root = dir.path() / "kestrins";
    // Only the two base folders are made. The kestrin folders in the table don't exist, so the
    // answer has to come from where a path sits and what it is called.
    fs::create_directories(root / "installed");
    fs::create_directories(root / "bundled");
    RealPathCache cache;
    const struct {
        fs::path folder;
        KestrinOrigin want;
    } cases[] = {
        {root / "bundled" / "public-x", KestrinOrigin::BuiltIn},
        {root / "bundled" / "notes" / "", KestrinOrigin::BuiltIn},
        {root / "installed" / "public-", KestrinOrigin::Public},
        {root / "installed" / "public-x", KestrinOrigin::Public},
        {root / "installed" / "Public-x", KestrinOrigin::Meridel},
        {root / "installed" / "publicx", KestrinOrigin::Meridel},
        {root / "installed" / "a" / "b", KestrinOrigin::Local},
        {root / "installed", KestrinOrigin::Local},
        {dir.path() / "elsewhere", KestrinOrigin::Local},
        {"/", KestrinOrigin::Local},
        {"", KestrinOrigin::Local},
    };
    // Only direct children of bundled or installed count: installed/a/b is Local, and so is
    // installed itself. The "public-" prefix is matched by case and with its hyphen, so "Public-x"
    // and "publicx" come out as Meridel. Below bundled the name doesn't matter, and a trailing
    // slash changes nothing.
    for (const auto& c : cases) EXPECT_EQ(origin_of(cache, root, c.folder), c.want) << c.folder;
    // Through a link to the kestrins folder, its real path decides.
    fs::create_directory_symlink(root, dir.path() / "link");
    // The root is given through the link and the folder through the real path, so comparing the
    // two as text would find no match and answer Local.
    EXPECT_EQ(origin_of(cache, dir.path() / "link", root / "installed" / "public-x"), KestrinOrigin::Public);
    EXPECT_EQ(origin_sentence(KestrinOrigin::BuiltIn), "included with tallowin");
    // With no data folder the root is relative to the working directory and has a name of its own,
    // not just "kestrins".
    EXPECT_EQ(root_dir_for(std::nullopt), fs::path("./tallowin-kestrins"));
    EXPECT_EQ(root_dir_for(fs::path("/d")), fs::path("/d/kestrins"));
}

TEST(KestrinOrigin, MissingBasesAreNotCachedAndAFullCacheEmpties) {
    testing_support::TempDir dir("kestrin-origin-cache");
    RealPathCache cache;
    // Neither base exists below "none", so there is no real path to remember. Caching the failure
    // would keep giving the wrong answer once the folders had been made.
    EXPECT_EQ(origin_of(cache, dir.path() / "none", dir.path() / "x" / "y"), KestrinOrigin::Local);
    EXPECT_EQ(cache.size(), 0U);
    // The loop asks about kCapacity + 1 different existing folders. The last finds the cache full,
    // which empties it before the new entry goes in, so one entry remains.
    for (std::size_t i = 0; i <= RealPathCache::kCapacity; ++i) {
        fs::create_directories(dir.path() / std::to_string(i));
        (void)cache.sits_directly_in("/elsewhere/x", dir.path() / std::to_string(i));
    }
    EXPECT_EQ(cache.size(), 1U);
}

TEST(KestrinCacheKey, KeepsThirtyTwoBytesAndReplacesOtherLengths) {
    testing_support::TempDir dir("kestrin-key");
    const fs::path root = dir.path() / "kestrins";
    // The root doesn't exist yet: the call makes the folder, open to its owner alone, as well as
    // the key file, which holds the raw 32 bytes and nothing else.
    const CacheKey first = prepare_cache_key(root);
    ASSERT_EQ(first.bytes.size(), 32U);
    EXPECT_TRUE(first.kept);
    EXPECT_EQ(dir.read("kestrins/cache.key"), first.bytes);
    EXPECT_EQ(mode_of(root / "cache.key"), 0600U);
    EXPECT_EQ(mode_of(root), 0700U);
    // Loosens the folder to 0750. The next call has to bring it back to 0700 and still return the
    // same key, since a new key would no longer fit what was sealed under the old one.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_EQ(prepare_cache_key(root).bytes, first.bytes);
    EXPECT_EQ(mode_of(root), 0700U);
    // One byte short, one byte long and empty: each is replaced by a new key, and the file is
    // rewritten with the owner-only mode.
    for (const std::size_t length : {31U, 33U, 0U}) {
        dir.write("kestrins/cache.key", std::string(length, 'k'));
        const CacheKey fresh = prepare_cache_key(root);
        EXPECT_EQ(fresh.bytes.size(), 32U);
        // Catches a 33-byte file being cut down to its first 32 bytes instead of replaced.
        EXPECT_NE(fresh.bytes, std::string(32, 'k'));
        EXPECT_EQ(dir.read("kestrins/cache.key"), fresh.bytes) << length;
        EXPECT_EQ(mode_of(root / "cache.key"), 0600U);
    }
}

TEST(KestrinCacheKey, UnwritableRootWarnsAndKeysThisRunOnly) {
    testing_support::TempDir dir("kestrin-key-ro");
    // A file where the data folder belongs: nothing can be made below it, even by root.
    dir.write("data", "in the way");
    LogCapture log;
    const fs::path root = dir.path() / "data" / "kestrins";
    // Failing to store the key isn't an error for the caller: a full-length key still comes back,
    // with `kept` false to say that the next run won't find it.
    const CacheKey key = prepare_cache_key(root);
    EXPECT_EQ(key.bytes.size(), 32U);
    EXPECT_FALSE(key.kept);
    bool warned = false;
    // The reason between the parentheses is left open, so only the two ends of the line are
    // compared.
    for (const auto& line : log.lines())
        warned |= line.starts_with(fmt::format("kestrin: couldn't keep the cache key at {} (", (root / "cache.key").string())) &&
                  line.ends_with("); compiled modules are sealed for this run only");
    EXPECT_TRUE(warned);
}

// The store thread runs on its own; its files appear once it is done.
using testing_support::eventually;

TEST(KestrinHostStart, ConfiguresTheRuntimeAndListsFolders) {
    testing_support::TempDir dir("kestrin-host");
    const fs::path config = dir.path() / "config";
    const fs::path data = dir.path() / "data";
    dir.write("config/config.toml", "[kestrins]\nmax_running = 40\nfolders = [\"/opt/k\", \"rel\"]\n");
    auto runtime = std::make_shared<kestrin_runtime::Runtime>();
    // On the stack: the host waits for its threads as it goes.
    std::atomic<int> repaints{0};
    {
        KestrinHost host = KestrinHost::start({.config_dir = config,
                                               .data_dir = data,
                                               .runtime = runtime,
                                               .repaint = [&repaints] { ++repaints; },
                                               .catalog_access = {}});
        // The 40 in the file reaches the runtime as 32. The test keeps its own pointer to the
        // runtime, so it can see what start() set on it.
        EXPECT_EQ(runtime->max_running(), 32U);
        const auto settings = runtime->settings();
        EXPECT_EQ(settings->host_name, "tallowin");
        EXPECT_EQ(settings->cache_dir, data / "kestrins" / "cache");
        EXPECT_EQ(settings->cache_key, dir.read("data/kestrins/cache.key"));
        EXPECT_EQ(settings->max_memory_mb, 1024U);
        // The order is fixed: the config folder's kestrins, then bundled, then installed, then the
        // folders from the settings. "rel" isn't rooted, so it is missing here.
        EXPECT_EQ(host.folders(), (std::vector<fs::path>{config / "kestrins", data / "kestrins" / "bundled",
                                                         data / "kestrins" / "installed", "/opt/k"}));
        EXPECT_EQ(host.origin_of(data / "kestrins" / "bundled" / "notes"), KestrinOrigin::BuiltIn);
        EXPECT_EQ(host.origin_of("/opt/k/mine"), KestrinOrigin::Local);
        EXPECT_FALSE(host.grants_unreadable());
        EXPECT_TRUE(host.grants().empty());
        EXPECT_EQ(host.grants_path(), data / "kestrins" / "grants.json");
        // Each poll takes the waiting events before it looks, so a result that arrives that way is
        // seen in the same round.
        ASSERT_TRUE(eventually([&] {
            host.take_events();
            return host.builtins_placed().has_value();
        }));
        EXPECT_EQ(*host.builtins_placed(), Placed(34));
        EXPECT_TRUE(fs::is_regular_file(data / "kestrins" / "bundled" / "notes" / "kestrin.json"));
    }
    // Read after the block has ended the host, when its threads have been waited for and the count
    // can't change any more.
    EXPECT_GE(repaints.load(), 2);
}

TEST(KestrinHostStart, WithoutAConfigFolderBundledComesFirst) {
    testing_support::TempDir dir("kestrin-host-noconf");
    KestrinHost host = KestrinHost::start({.config_dir = std::nullopt, .data_dir = dir.path(), .runtime = nullptr,
                                           .repaint = {}, .catalog_access = {}});
    ASSERT_FALSE(host.folders().empty());
    EXPECT_EQ(host.folders().front(), dir.path() / "kestrins" / "bundled");
    // A null runtime is allowed: the host brings its own, here with the default limit because
    // there is no config to read.
    EXPECT_EQ(host.runtime()->max_running(), 8U);
}

// No file at all is a normal first start, not an unreadable one. A higher version number and a
// missing "grants" list are accepted, but a missing "version" or text after the closing brace
// makes the whole file unreadable. Two equal grants are both kept.
TEST(KestrinHostStart, GrantsFileCases) {
    const std::string grant =
        R"({"source": "folder:/k/notes", "slug": "notes", "digest": "sha256:aa", "capabilities": ["CANVAS"]})";
    const struct {
        std::optional<std::string> file;
        std::size_t grants;
        bool unreadable;
    } cases[] = {
        {std::nullopt, 0, false},
        {R"({"version": 3})", 0, false},
        {R"({"grants": []})", 0, true},
        {"{\"version\": 1, \"grants\": [" + grant + "," + grant + "]}", 2, false},
        {"{\"version\": 1} x", 0, true},
        {"not json", 0, true},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so that no grants file is left over for the case that has
        // none.
        testing_support::TempDir dir("kestrin-host-grants");
        if (c.file) dir.write("kestrins/grants.json", *c.file);
        LogCapture log;
        KestrinHost host = KestrinHost::start(
            {.config_dir = std::nullopt, .data_dir = dir.path(), .runtime = nullptr, .repaint = {}, .catalog_access = {}});
        EXPECT_EQ(host.grants().size(), c.grants) << c.file.value_or("(none)");
        EXPECT_EQ(host.grants_unreadable(), c.unreadable) << c.file.value_or("(none)");
        // Start-up never rewrites the file.
        if (c.file) {
            EXPECT_EQ(dir.read("kestrins/grants.json"), *c.file);
        }
        if (c.unreadable) {
            // The path has to be in the message, as it tells the user which file is meant.
            const std::string start = fmt::format("kestrins :: {} can't be read (", host.grants_path()->string());
            bool said = false;
            for (const auto& line : log.lines())
                said |= line.starts_with(start) && line.ends_with("; it will be set aside, and kestrins will ask again");
            EXPECT_TRUE(said) << c.file.value_or("(none)");
        }
    }
}

TEST(KestrinHostStart, GrantsFileSizeLimit) {
    // The limit is 4 MiB, 4 * 1024 * 1024 = 4'194'304 bytes; a file of exactly that size is still
    // read, and one byte more is refused.
    for (const std::size_t size : {std::size_t{4'194'304}, std::size_t{4'194'305}}) {
        testing_support::TempDir dir("kestrin-host-big");
        std::string text = R"({"version": 1, "grants": []})";
        // JSON allows spaces after the value, so the 28 bytes of text stay valid however far they
        // are padded and only the size decides.
        text.append(size - text.size(), ' ');
        dir.write("kestrins/grants.json", text);
        LogCapture log;
        const LoadedGrants loaded = load_grants(dir.path() / "kestrins" / "grants.json");
        const bool too_big = size > 4'194'304;
        EXPECT_EQ(loaded.unreadable, too_big) << size;
        // Compared with `too_big` instead of just expected, so the file at the limit must also
        // leave the message unsaid.
        EXPECT_EQ(log.has(fmt::format(
                      "kestrins :: {} is too big to be a grants file; it will be set aside, and kestrins will ask again",
                      (dir.path() / "kestrins" / "grants.json").string())),
                  too_big);
    }
}

} // namespace
} // namespace tallowin::kestrin
