/*
 * Plants kestrin folders on disk and checks the entry that scan_folder appends for them: folder,
 * slug, title, version, description and at most one problem. The first three tests go through
 * scan_one, which starts from an empty seen set and an empty list, so one case can't hide another.
 * The last two hold the set and the list themselves, because duplicates and the entry cap show
 * only across calls.
 */
#include "kestrin-runtime/local_source.hpp"

#include "kestrin-runtime/bundle.hpp"

#include "fixture.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using kestrin_runtime::LocalKestrin;
using kestrin_test::kCoreModule;
using kestrin_test::KestrinFolder;
using kestrin_test::manifest_json;

LocalKestrin scan_one(const fs::path& folder) {
    // A failed EXPECT_EQ doesn't leave the function, so the empty list still has to be handled:
    // front() on it would be undefined. The default entry makes the caller's own checks fail
    // instead.
    std::set<fs::path> seen;
    std::vector<LocalKestrin> out;
    kestrin_runtime::scan_folder(seen, folder, out);
    EXPECT_EQ(out.size(), 1u);
    return out.empty() ? LocalKestrin{} : out.front();
}

TEST(ScanFolder, AValidKestrin) {
    KestrinFolder dir;
    dir.write("clock/kestrin.json",
              manifest_json("clock", R"("description": "Tells the time.", "capabilities": ["WALLCLOCK"])"));
    dir.write("clock/dist/clock.wasm", kCoreModule);
    // The path goes in by a detour and the expected folder is canonical, so the scan has to
    // resolve it and not copy it.
    const LocalKestrin entry = scan_one(dir / "clock/../clock");
    EXPECT_EQ(entry, (LocalKestrin{.folder = fs::canonical(dir / "clock"),
                                   .slug = "clock",
                                   .title = "A kestrin",
                                   .version = "1.0.0",
                                   .description = "Tells the time.",
                                   .problem = std::nullopt}));
}

TEST(ScanFolder, OneProblemPerFolderInStepOrder) {
    KestrinFolder dir;
    dir.write("nomanifest/readme", "");
    // A folder under the manifest's name exists but has no text to read, and gets the same problem
    // as a missing file.
    fs::create_directories(dir / "dirmanifest/kestrin.json");
    std::string big = manifest_json("big");
    // Blank padding leaves the JSON valid, so size alone decides: one byte over the limit is
    // refused, while the "exact" manifest, padded to the limit itself, reads.
    big.resize(kestrin_runtime::kMaxManifestBytes + 1, ' ');
    dir.write("big/kestrin.json", big);
    std::string exact = manifest_json("exact");
    exact.resize(kestrin_runtime::kMaxManifestBytes, '\n');
    dir.write("exact/kestrin.json", exact);
    dir.write("exact/exact.wasm", kCoreModule);
    dir.write("bom/kestrin.json", "\xEF\xBB\xBF" + manifest_json("bom"));
    dir.write("twice/kestrin.json", manifest_json("twice") + "\n{}");
    dir.write("noslug/kestrin.json", R"({"version": "1.0.0", "title": "T"})");
    dir.write("both/kestrin.json", R"({"slug": "both", "version": "1", "title": "T"})");
    dir.write("nomodule/kestrin.json", manifest_json("nomodule"));
    // Two near misses: a module in dist that isn't named after the slug, and a folder with the
    // right name. Neither counts as a built module.
    dir.write("nomodule/dist/other.wasm", kCoreModule);
    fs::create_directories(dir / "nomodule/nomodule.wasm");
    dir.write("caps/kestrin.json", manifest_json("caps"));
    // A module file of another name, with its extension in capitals, is enough at the top of the
    // folder. So are the two strays below, though neither matches the slug.
    dir.write("caps/BUILD.WASM", kCoreModule);
    dir.write("strays/kestrin.json", manifest_json("strays"));
    dir.write("strays/a.wasm", kCoreModule);
    dir.write("strays/b.wasm", kCoreModule);

    struct Case {
        std::string folder;
        std::optional<std::string> problem;
        std::string slug;
    } cases[] = {
        {"nomanifest", "kestrin.json can't be read", "nomanifest"},
        {"dirmanifest", "kestrin.json can't be read", "dirmanifest"},
        {"big", "kestrin.json is too big to be a kestrin's", "big"},
        {"exact", std::nullopt, "exact"},
        {"bom", "kestrin.json isn't a valid manifest: expected value at line 1 column 1", "bom"},
        {"twice", "kestrin.json isn't a valid manifest: trailing characters at line 2 column 1", "twice"},
        {"noslug", "kestrin.json has problems: slug '' must match ^[a-z][a-z0-9-]{0,63}$", "noslug"},
        {"both", "kestrin.json has problems: version '1' is not semver", "both"},
        {"nomodule", "no module built yet (nomodule.wasm)", "nomodule"},
        {"caps", std::nullopt, "caps"},
        {"strays", std::nullopt, "strays"},
    };
    for (const auto& c : cases) {
        const LocalKestrin entry = scan_one(dir / c.folder);
        EXPECT_EQ(entry.problem, c.problem) << c.folder;
        EXPECT_EQ(entry.slug, c.slug) << c.folder;
    }
    // With no manifest to read, the folder's name stands in for the title too, and the version
    // stays empty.
    const LocalKestrin unread = scan_one(dir / "nomanifest");
    EXPECT_EQ(unread.title, "nomanifest");
    EXPECT_TRUE(unread.version.empty());
    EXPECT_FALSE(unread.description);
}

TEST(ScanFolder, TitleAndDescriptionFallBack) {
    KestrinFolder dir;
    // The JSON escapes give a title of a space and a no-break space, and a description of a tab
    // and a space. Both count as blank.
    dir.write("blank/kestrin.json", R"({"slug":"b","version":"1.0.0","title":" \u00a0","description":"\t "})");
    dir.write("padded/kestrin.json", R"({"slug":"p","version":"1.0.0","title":" Word ","description":" Hi "})");
    const LocalKestrin blank = scan_one(dir / "blank");
    EXPECT_EQ(blank.title, "blank");
    EXPECT_FALSE(blank.description);
    // This folder has no module either, but the manifest's problem is the one reported: the
    // manifest is judged first.
    EXPECT_EQ(blank.problem, "kestrin.json has problems: title is required");
    const LocalKestrin padded = scan_one(dir / "padded");
    // Blankness is only a test: text that passes it keeps its outer spaces.
    EXPECT_EQ(padded.title, " Word ");
    EXPECT_EQ(padded.description, " Hi ");
}

TEST(ScanFolder, AFolderCountsOnceUnderAnyPath) {
    KestrinFolder dir;
    const fs::path folder = dir.kestrin("k", "k", "k.wasm");
    fs::create_directory_symlink(folder, dir / "link");
    // One set and one list serve all four spellings of the path; a fresh pair for each call would
    // list the folder four times.
    std::set<fs::path> seen;
    std::vector<LocalKestrin> out;
    for (const fs::path& p : {folder, dir / "link", dir / "k/", dir / "./k"})
        kestrin_runtime::scan_folder(seen, p, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].folder, fs::canonical(folder));
    EXPECT_EQ(seen.size(), 1u);
}

TEST(ScanFolder, StopsAtTheEntryCap) {
    KestrinFolder dir;
    const fs::path folder = dir.kestrin("k", "k", "k.wasm");
    std::set<fs::path> seen;
    // Default entries fill the list to the cap, so the next folder has no room.
    std::vector<LocalKestrin> out(kestrin_runtime::kMaxLocalKestrins);
    kestrin_runtime::scan_folder(seen, folder, out);
    EXPECT_EQ(out.size(), kestrin_runtime::kMaxLocalKestrins);
    // A folder turned away by the cap must not be marked as seen, or the scan below, with one
    // place free again, would skip it.
    EXPECT_TRUE(seen.empty());

    out.pop_back();
    kestrin_runtime::scan_folder(seen, folder, out);
    EXPECT_EQ(out.back().slug, "k");
}

} // namespace
