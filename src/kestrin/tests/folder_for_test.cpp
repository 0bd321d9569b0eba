/*
 * Checks two calls against a real temporary directory. kestrin_folder_for answers through its
 * return value and through a callback that receives the folder and, for some module files, the
 * module to open; a table of dropped paths covers both. open_kestrins_folder makes its folder and
 * hands it to a callback, which may run on another thread, so the results gather behind a mutex
 * and the test waits on a condition variable before it compares them.
 */
#include "kestrin/folder_for.hpp"

#include "kestrin/host/tests/support.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using tallowin::kestrin::source::WatchKey;

TEST(KestrinFolderFor, WhatADroppedPathOpens) {
    testing_support::TempDir dir("kestrin-drop");
    dir.write("k/kestrin.json", "{}");
    dir.write("k/app.wasm", "");
    dir.write("k/APP.WASM", "");
    dir.write("k/dist/app.wasm", "");
    dir.write("k/Dist/app.wasm", "");
    dir.write("k/readme.md", "");
    dir.write("plain/readme.md", "");
    dir.write("plain/x.wasm", "");
    dir.write("odd/Kestrin.json", "");
    fs::create_symlink(dir / "k", dir / "link");
    // The expected keys name the resolved folder, so a path dropped through the link must give the
    // same key as the folder itself, wherever the temporary directory lives.
    const fs::path k = fs::canonical(dir / "k");
    struct Case {
        fs::path dropped;
        // Empty means a refusal: the call returns false and the callback is not run.
        std::optional<WatchKey> opens;
    } cases[] = {
        {dir / "k", WatchKey{k, std::nullopt}},
        {dir / "link", WatchKey{k, std::nullopt}},
        {dir / "plain", std::nullopt},
        {dir / "k/kestrin.json", WatchKey{k, std::nullopt}},
        {dir / "link/kestrin.json", WatchKey{k, std::nullopt}},
        {dir / "k/app.wasm", WatchKey{k, k / "app.wasm"}},
        {dir / "k/APP.WASM", WatchKey{k, k / "APP.WASM"}},
        {dir / "k/dist/app.wasm", WatchKey{k, std::nullopt}},
        {dir / "k/Dist/app.wasm", std::nullopt},
        {dir / "plain/x.wasm", std::nullopt},
        {dir / "k/readme.md", std::nullopt},
        {dir / "odd/Kestrin.json", std::nullopt},
        {"kestrin.json", std::nullopt},
        {dir / "k/missing.wasm", std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<WatchKey> opened;
        const bool answered = tallowin::kestrin::kestrin_folder_for(c.dropped, [&](WatchKey key) { opened.push_back(key); });
        EXPECT_EQ(answered, c.opens.has_value()) << c.dropped;
        // Comparing the whole vector also catches a callback run twice, or run for a path that was
        // refused.
        EXPECT_EQ(opened, c.opens ? std::vector{*c.opens} : std::vector<WatchKey>{}) << c.dropped;
    }
}

TEST(KestrinFolderFor, TheKestrinsFolderIsMadeThenShown) {
    kestrin_host_test::LogCapture log;
    testing_support::TempDir dir("kestrin-show");
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::pair<fs::path, bool>> shown; // and whether it existed then
    const auto show = [&](base::Result<void> answer) {
        // The answer is copied because the returned callback outlives this call's parameter; the
        // mutex, condition and list are shared by reference.
        return [&, answer](const fs::path& folder) -> base::Result<void> {
            std::lock_guard lock(mutex);
            // Looked up inside the callback, so it records whether the folder existed when it was
            // shown, not by the end of the test.
            shown.emplace_back(folder, fs::is_directory(folder));
            done.notify_all();
            return answer;
        };
    };
    const auto wait_for = [&](std::size_t n) {
        std::unique_lock lock(mutex);
        return done.wait_for(lock, std::chrono::seconds(30), [&] { return shown.size() >= n; });
    };
    // Neither "deep" nor "config" exists yet, so the parents have to be made too.
    const fs::path config = dir / "deep/config";
    tallowin::kestrin::open_kestrins_folder(config, show({}));
    ASSERT_TRUE(wait_for(1));
    tallowin::kestrin::open_kestrins_folder(config, show(base::fail("no file browser")));
    ASSERT_TRUE(wait_for(2));
    EXPECT_EQ(shown, (std::vector<std::pair<fs::path, bool>>{{config / "kestrins", true}, {config / "kestrins", true}}));
    // The warn line follows the show; it is logged on the same thread just after.
    for (int i = 0; i < 3000 && !log.has("kestrins :: couldn't show " + (config / "kestrins").string() + ": no file browser"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(log.has("kestrins :: couldn't show " + (config / "kestrins").string() + ": no file browser"));

    // There is no wait here: the line must be logged before the call returns.
    tallowin::kestrin::open_kestrins_folder(std::nullopt, show({}));
    EXPECT_TRUE(log.has("kestrins :: there's no config folder to keep kestrins in"));
}

} // namespace
