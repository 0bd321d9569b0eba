// The real program's kestrin host: what it leaves in a fresh home at start,
// and that a second start writes none of it again.

#include "live_window.hpp"

#include "kestrin-runtime/bundle.hpp"
#include "kestrin-runtime/engine/module_cache.hpp"
#include "kestrin-runtime/engine/settings.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tallowin::gui_test;

namespace {

// Gives only the permission bits, since the mask drops the file type: a regular file with st_mode
// 0100600 yields 0600. A path that can't be read yields 0, so a missing file fails the comparison
// with 0600 or 0700 instead of throwing.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Makes the missing parent folders and replaces any earlier content. The stream is a temporary,
// closed at the end of its statement, so the text is in the file before the caller goes on to
// start the program or wait for it.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The 17 slugs expected under "bundled". With a kestrin.json and a .wasm for each, they make the
// 34 files the first start has to report, so a slug added here changes that number too.
const char* const kSlugs[] = {"activity", "agents", "board", "countdown", "devtools", "habits",
                              "keys",     "links",  "notes", "projects",  "regex",    "snippets",
                              "split",    "timer",  "todo",  "tracker",   "whiteboard"};

TEST_F(WindowTest, KestrinHostLaysOutItsFolderAtStart) {
    const fs::path root = home / "data" / "tallowin" / "kestrins";
    std::ofstream(config_dir() / "config.toml")
        << "[app]\nonboarded = true\nagents_panel = false\n[kestrins]\nmax_running = 3\nfolders = [\"" << (home / "extra").string() << "\"]\n";
    // Kept as a string because the file is compared with it byte for byte later. The line break
    // inside the literal is part of the record, so parsing and saving it again would most likely
    // show.
    const std::string record = R"({"scope": "public", "repository": "kestrins/demo", "reference": "sha256:01",
"manifestDigest": "sha256:02", "configDigest": "sha256:03", "wasmDigest": "sha256:04", "slug": "demo", "title": "Demo"})";
    const std::string grants = R"({"version": 1, "grants": [{"source": "folder:/k/demo", "slug": "demo",
"digest": "sha256:aa", "capabilities": ["CANVAS"]}]})";
    write(root / "installed" / "public-demo" / "install.json", record);
    write(root / "installed" / "public-demo" / "kestrin.json", R"({"slug": "demo", "version": "1.0.0", "title": "Demo"})");
    write(root / "grants.json", grants);
    // "retired" is not among kSlugs, so the start has to take this folder away.
    write(root / "bundled" / "retired" / "retired.wasm", "old");
    // Stale by name: it ends in .cwasm but belongs to no kestrin here. Together with keep.txt it
    // tells a prune that chooses its files from one that empties the folder.
    const fs::path stale = root / "cache" / (std::string(64, '0') + "-0000000000000000.cwasm");
    write(stale, "stale");
    write(root / "cache" / "keep.txt", "mine");

    start(home / "shot.png", {}, {"TALLOWIN_LOG=info,tallowin::kestrin=debug"});
    const auto log_has = [&](const std::string& text) { return read_text(home / "log").find(text) != std::string::npos; };
    // An assertion, because the checks below read these files without waiting and would otherwise
    // run on a half-written folder.
    ASSERT_TRUE(wait_for([&] { return log_has("kestrins :: the included kestrins are on disk (34 file(s) written)"); }))
        << read_text(home / "log");
    for (const char* slug : kSlugs) {
        EXPECT_TRUE(fs::is_regular_file(root / "bundled" / slug / "kestrin.json")) << slug;
        EXPECT_TRUE(fs::is_regular_file(root / "bundled" / slug / (std::string(slug) + ".wasm"))) << slug;
    }
    // Every built-in carries its compiled module.
    for (const char* slug : kSlugs) {
        const std::string module = read_text(root / "bundled" / slug / (std::string(slug) + ".wasm"));
        // The length 4 matters: without it the string would end at its leading NUL and be empty,
        // and every text starts with an empty string.
        EXPECT_TRUE(module.starts_with(std::string("\0asm", 4))) << slug;
        // The eight bytes of a bare WebAssembly header would pass the check above, but not this
        // one.
        EXPECT_GT(module.size(), 4096U) << slug;
        EXPECT_NE(read_text(root / "bundled" / slug / "kestrin.json").find("\"agent\": {"), std::string::npos) << slug;
    }
    EXPECT_FALSE(fs::exists(root / "bundled" / "retired"));
    EXPECT_TRUE(log_has("kestrins :: retired isn't included any more; removing its folder"));
    EXPECT_EQ(fs::file_size(root / "cache.key"), 32U);
    EXPECT_EQ(mode_of(root / "cache.key"), 0600U);
    // The folder was already there, made by write() with default permissions, so the program has
    // to narrow a folder it finds as well as one it makes.
    EXPECT_EQ(mode_of(root), 0700U);
    EXPECT_TRUE(wait_for([&] { return log_has("kestrins :: 1 installed kestrin(s): Demo"); })) << read_text(home / "log");
    // Compiled modules no kestrin uses are pruned; other files there stay.
    EXPECT_TRUE(wait_for([&] { return !fs::exists(stale); }));
    // Read once the stale module is gone, when the prune is known to have been at work in this
    // folder.
    EXPECT_EQ(read_text(root / "cache" / "keep.txt"), "mine");
    // The user's records are read, never rewritten at start.
    EXPECT_EQ(read_text(root / "installed" / "public-demo" / "install.json"), record);
    EXPECT_EQ(read_text(root / "grants.json"), grants);
    EXPECT_TRUE(warnings_and_errors(read_text(home / "log")).empty()) << read_text(home / "log");

    const std::string key = read_text(root / "cache.key");
    // The time shows a rewrite with the same bytes, which comparing the content would miss.
    const auto placed_at = fs::last_write_time(root / "bundled" / "notes" / "kestrin.json");
    app.stop();
    start(home / "shot.png", {}, {"TALLOWIN_LOG=info,tallowin::kestrin=debug"});
    // The opening bracket keeps "(0 file(s)" from matching a count such as "(10 file(s)".
    ASSERT_TRUE(wait_for([&] { return log_has("kestrins :: the included kestrins are on disk (0 file(s) written)"); }))
        << read_text(home / "log");
    EXPECT_EQ(read_text(root / "cache.key"), key);
    EXPECT_EQ(fs::last_write_time(root / "bundled" / "notes" / "kestrin.json"), placed_at);
}

// `tallowin --kestrin <folder>` opens the kestrin's tile; each new build
// saved in the folder then swaps into it by itself, and a broken one is told
// too. A path without a kestrin.json opens nothing and says so.
TEST_F(WindowTest, KestrinFromTheCommandLineTakesEachNewBuild) {
    const fs::path folder = home / "mine";
    write(folder / "kestrin.json", R"({"slug": "mine", "version": "1.0.0", "title": "Mine"})");
    // The smallest WebAssembly module: the magic and version 1, with no sections. The length is
    // given because the bytes include NULs.
    const std::string module("\0asm\x01\0\0\0", 8);
    write(folder / "dist" / "mine.wasm", module);
    // The log names the resolved path, which differs from `folder` when the home lies behind a
    // symlink. The folder must exist by now, or canonical throws.
    const fs::path real = fs::canonical(folder);
    start(home / "shot.png", {"--kestrin", folder.string()}, {"TALLOWIN_LOG=info"});
    const auto log_has = [&](const std::string& text) { return read_text(home / "log").find(text) != std::string::npos; };
    ASSERT_TRUE(wait_for([&] { return log_has("kestrins :: opened " + real.string() + " (tab id="); }))
        << read_text(home / "log");

    // A build saved before the tile's first load is that load's: write again
    // until one comes as a change.
    const std::string changed = "kestrins :: " + real.string() + " changed; 1 tile(s) told";
    bool swapped = false;
    for (int build = 1; build <= 10 && !swapped; ++build) {
        // Each try adds one more byte, 9 in the first and 18 in the tenth, so no build repeats the
        // one before it.
        write(folder / "dist" / "mine.wasm", module + std::string(static_cast<std::size_t>(build), 'x'));
        swapped = wait_for([&] { return log_has(changed); }, std::chrono::seconds(3));
    }
    ASSERT_TRUE(swapped) << read_text(home / "log");

    write(folder / "kestrin.json", "{");
    ASSERT_TRUE(wait_for([&] { return log_has("kestrins :: " + real.string() + " didn't load: kestrin.json isn't"); }))
        << read_text(home / "log");
    // True once the line is there twice: the first is the swap's, the second the broken
    // manifest's. With one, find and rfind give the same place; with none, both give npos.
    EXPECT_TRUE(wait_for([&] { return read_text(home / "log").find(changed) != read_text(home / "log").rfind(changed); }))
        << read_text(home / "log");
    EXPECT_TRUE(warnings_and_errors(read_text(home / "log")).empty()) << read_text(home / "log");

    app.stop();
    start(home / "shot.png", {"--kestrin", "/nonexistent"}, {"TALLOWIN_LOG=info"});
    EXPECT_TRUE(wait_for([&] { return log_has("kestrins :: --kestrin /nonexistent: there's no kestrin.json there"); }))
        << read_text(home / "log");
}

// The prune at start keeps the compiled module of the kestrin named with
// --kestrin, whose folder is none of the kestrin folders.
TEST_F(WindowTest, KestrinFromTheCommandLineKeepsItsCompiledModule) {
    const fs::path folder = home / "mine";
    write(folder / "kestrin.json", R"({"slug": "mine", "version": "1.0.0", "title": "Mine"})");
    const std::string module = std::string("\0asm\x01\0\0\0", 8) + "\x00\x04mine";
    write(folder / "dist" / "mine.wasm", module);
    // Taken over the very bytes written to mine.wasm, so it matches the digest of the file the
    // program reads.
    const std::string digest = kestrin_runtime::bundle::sha256_digest(
        std::span(reinterpret_cast<const std::uint8_t*>(module.data()), module.size()));
    const auto config = kestrin_runtime::kestrin_engine_config();
    const fs::path cache = home / "data" / "tallowin" / "kestrins" / "cache";
    // The runtime's own function makes the name from one digest and one engine configuration, so
    // the test follows any change in how names are built. It holds only while the program runs
    // with this same configuration.
    const fs::path kept =
        cache / kestrin_runtime::ModuleCache::kept_file_names(std::span(&digest, 1), std::span(&config, 1))[0];
    const fs::path stale = cache / (std::string(64, '0') + "-0000000000000000.cwasm");
    write(kept, "compiled");
    write(stale, "stale");
    start(home / "shot.png", {"--kestrin", folder.string()}, {"TALLOWIN_LOG=info"});
    const auto log = [&] { return read_text(home / "log"); };
    // Two .cwasm files were put in the cache; a count of 1 means that one of them stayed.
    ASSERT_TRUE(wait_for([&] {
        return log().find("kestrins :: removed 1 compiled module(s) nothing uses any more") != std::string::npos;
    })) << log();
    EXPECT_FALSE(fs::exists(stale));
    // Comparing the text catches a file that was replaced as well as one that was removed.
    EXPECT_EQ(read_text(kept), "compiled") << log();
}

} // namespace
