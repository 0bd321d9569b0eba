// presence.json and pet.json in a temporary Daemon folder.

#include "presence/files.hpp"

#include "platform/tests/support.hpp"
#include "testing/temp_dir.hpp"

#include "presence/tests/instants.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

namespace tallowin::presence {
namespace {

using namespace std::chrono_literals;
using tallowin::platform::testing::LogCapture;
using testing_support::TempDir;

using namespace test_instants;

// Pins the exact text, indentation included, so a change to the writer's style or the key order
// shows up here.
TEST(PresenceFile, TheWrittenForm) {
    struct Case {
        std::optional<FacePos> pos;
        std::vector<HushedTopic> hushed;
        std::string text;
    };
    const Utc ten = std::chrono::sys_days{std::chrono::year{2026} / 12 / 19} + 10h;
    // Covers an empty list, a missing place, a fraction of a second (500 ms is written as .500, a
    // full second without a fraction), a quote in a key that needs escaping, and a place with
    // either coordinate not finite.
    const Case cases[] = {
        {FacePos{0.5f, 0.25f}, {}, "{\n  \"pos\": [\n    0.5,\n    0.25\n  ],\n  \"hushed\": []\n}"},
        {std::nullopt,
         {{"k", ten + 500ms}, {"a\"b", ten}},
         "{\n  \"pos\": null,\n  \"hushed\": [\n    [\n      \"k\",\n      \"2026-12-19T10:00:00.500Z\"\n    ],\n"
         "    [\n      \"a\\\"b\",\n      \"2026-12-19T10:00:00Z\"\n    ]\n  ]\n}"},
        {FacePos{NAN, 0.3f}, {}, "{\n  \"pos\": null,\n  \"hushed\": []\n}"},
        {FacePos{0.3f, INFINITY}, {}, "{\n  \"pos\": null,\n  \"hushed\": []\n}"},
    };
    for (const auto& c : cases) {
        Presence p;
        p.pos = c.pos;
        p.hushed = c.hushed;
        EXPECT_EQ(kept_json(p), c.text);
    }
}

// Each case gives the contents of the two files, where nullopt means the file does not exist, and
// the place and number of hushed topics that load must return.
TEST(PresenceFile, WhatLoads) {
    struct Case {
        std::string name;
        std::optional<std::string> presence;
        std::optional<std::string> pet;
        std::optional<FacePos> pos;
        std::size_t hushed;
    };
    // A place that differs from those in the presence.json cases, so the expected value tells
    // which file it came from.
    const std::string pet = R"({"pos": [0.1, 0.2], "other": 1})";
    const std::string until = "\"2026-12-19T20:00:00Z\"";
    // The cases fall into three groups. A usable presence.json wins even when its place is null or
    // missing. One that is refused for any reason gives way to pet.json as a whole: the bad date
    // also discards the valid 0.5, 0.5 beside it. The "pet" cases have no presence.json and show
    // which shapes of place are refused.
    const Case cases[] = {
        {"nothing", std::nullopt, std::nullopt, std::nullopt, 0},
        {"written form", "{\"pos\": [0.5, 0.25], \"hushed\": [[\"k\", " + until + "]]}", pet, FacePos{0.5f, 0.25f}, 1},
        {"other order, extra key", "{\"hushed\": [], \"x\": {}, \"pos\": [1, 2]}", pet, FacePos{1, 2}, 0},
        {"null pos does not consult pet.json", R"({"pos": null, "hushed": []})", pet, std::nullopt, 0},
        {"missing keys", "{}", pet, std::nullopt, 0},
        {"bad date", "{\"pos\": [0.5, 0.5], \"hushed\": [[\"k\", \"yesterday\"]]}", R"({"pos": [1, 2]})", FacePos{1, 2},
         0},
        {"duplicate key", R"({"pos": [0.5, 0.5], "pos": [0.6, 0.6]})", pet, FacePos{0.1f, 0.2f}, 0},
        {"three strings", "{\"hushed\": [[\"k\", " + until + ", \"x\"]]}", pet, FacePos{0.1f, 0.2f}, 0},
        {"pos of a NaN reads as unreadable", "{\"pos\": [null, 0.3], \"hushed\": []}", std::nullopt, std::nullopt, 0},
        {"not json", "{", pet, FacePos{0.1f, 0.2f}, 0},
        {"trailing text", "{} x", pet, FacePos{0.1f, 0.2f}, 0},
        {"pet one number", std::nullopt, R"({"pos": [0.5]})", std::nullopt, 0},
        {"pet three numbers", std::nullopt, R"({"pos": [0.5, 0.5, 0.5]})", std::nullopt, 0},
        {"pet a string", std::nullopt, R"({"pos": ["0.5", 0.5]})", std::nullopt, 0},
        {"pet beyond a float", std::nullopt, R"({"pos": [1e300, 0.5]})", std::nullopt, 0},
        {"pet an array", std::nullopt, R"([0.5, 0.5])", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        TempDir dir("presence");
        if (c.presence) dir.write("presence.json", *c.presence);
        if (c.pet) dir.write("pet.json", *c.pet);
        // Captures from before the load, so the check below proves that even unreadable files are
        // passed over without a log line.
        LogCapture log("tallowin::presence");
        const Presence p = load(dir.path(), noon, t0);
        EXPECT_EQ(p.pos, c.pos) << c.name;
        EXPECT_EQ(p.hushed.size(), c.hushed) << c.name;
        EXPECT_TRUE(log.lines().empty()) << c.name;
        EXPECT_EQ(p.path, dir / "presence.json");
        // Holds for the pet.json cases too: taking over the old place does not by itself ask for a
        // save.
        EXPECT_FALSE(p.dirty);
        EXPECT_EQ(p.last_saved, t0);
        EXPECT_EQ(p.last_active, noon);
    }
}

// Guards the null that kept_json writes for such a place. Without it read_kept would refuse the
// file and the hushed topic would be lost with the place.
TEST(PresenceFile, APlaceThatIsNotANumberStillReadsBackWithItsHushes) {
    TempDir dir("presence");
    Presence p = load(dir.path(), noon, t0);
    p.pos = FacePos{NAN, 0.3f};
    p.hush("api", noon);
    save_json(p, t0);
    const Presence back = load(dir.path(), noon, t0);
    EXPECT_FALSE(back.pos);
    EXPECT_EQ(back.hushed, p.hushed);
}

TEST(PresenceFile, SavedThenLoadedIsTheSame) {
    TempDir dir("presence");
    // The "daemon" folder does not exist yet, so the load gives defaults and the save below has to
    // create it.
    Presence p = load(dir / "daemon", noon, t0);
    p.pos = FacePos{0.3f, 0.7f};
    // The odd nanoseconds show that the end of a hush survives the trip through text without
    // rounding.
    p.hush("api", noon + 123456789ns);
    // Five seconds on from the load, so that last_saved can be seen to move.
    save_json(p, t0 + 5s);
    EXPECT_FALSE(p.dirty);
    EXPECT_EQ(p.last_saved, t0 + 5s);
    const Presence back = load(dir / "daemon", noon, t0);
    EXPECT_EQ(back.pos, p.pos);
    EXPECT_EQ(back.hushed, p.hushed);
    // Reads the permissions anew at each call, as the second save replaces the file.
    const auto mode = [&] {
        return std::filesystem::status(dir / "daemon" / "presence.json").permissions() & std::filesystem::perms::all;
    };
    EXPECT_EQ(mode(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // A file an older build left readable to others is private again once replaced.
    std::filesystem::permissions(dir / "daemon" / "presence.json", std::filesystem::perms(0644));
    // Hushing the same key replaces its entry, and the save then writes a new file over the one
    // with the wider permissions.
    p.hush("api", noon + 1s);
    save_json(p, t0 + 10s);
    EXPECT_EQ(mode(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Two ways to fail, one before anything is written and one at the very end, must behave alike: one
// warning, dirty still set, and no new attempt until two seconds have passed.
TEST(PresenceFile, AFailedSaveIsLoggedKeptDirtyAndRetriedTwoSecondsLater) {
    struct Case {
        std::string name;
        std::function<std::filesystem::path(const TempDir&)> folder;
    };
    const Case cases[] = {
        // The write cannot even start: the folder would be under a file.
        {"write", [](const TempDir& d) { return d.write("file", "x") / "daemon"; }},
        // The write succeeds but the rename cannot replace a folder with files in it.
        {"rename",
         [](const TempDir& d) {
             d.write("daemon/presence.json/keep", "old");
             return d / "daemon";
         }},
    };
    for (const auto& c : cases) {
        TempDir dir("presence");
        Presence p = load(c.folder(dir), noon, t0);
        // Sets dirty, without which save_when_due would not try at all.
        p.hush("k", noon);
        LogCapture log("tallowin::presence");
        // Exactly two seconds after the load set last_saved to t0, which is already enough. The
        // failed attempt moves last_saved to t0 + 2s.
        save_when_due(p, t0 + 2s);
        ASSERT_EQ(log.lines().size(), 1u) << c.name;
        EXPECT_TRUE(log.lines()[0].starts_with("WARN presence :: could not save " + p.path.string() + ": "))
            << log.lines()[0];
        EXPECT_TRUE(p.dirty) << c.name;
        // One second after the failed attempt, so no second warning may appear.
        save_when_due(p, t0 + 3s);
        EXPECT_EQ(log.lines().size(), 1u) << c.name << ": not before two seconds";
        // Two seconds after the failed attempt, counted from it and not from the load.
        save_when_due(p, t0 + 4s);
        EXPECT_EQ(log.lines().size(), 2u) << c.name << ": retried";
    }
    // The failed rename must also leave what stood at the target as it was.
    TempDir dir("presence");
    dir.write("daemon/presence.json/keep", "old");
    Presence p = load(dir / "daemon", noon, t0);
    // Called directly, save_json tries to write even though nothing is dirty.
    save_json(p, t0);
    EXPECT_EQ(dir.read("daemon/presence.json/keep"), "old");
}

// A second window's face reads the first's file and never writes it.
TEST(PresenceFile, AFaceThatKeepsNoFilesLeavesTheFileAsItIs) {
    TempDir dir("presence");
    dir.write("presence.json", R"({"pos": [0.25, 0.5], "hushed": []})");
    Presence p = load(dir.path(), noon, t0);
    ASSERT_EQ(p.pos, (FacePos{0.25f, 0.5f}));
    // Set after the load, because the flag stops only writing; the place was read from the file as
    // usual.
    p.keeps_files = false;
    p.pos = FacePos{0.9f, 0.9f};
    p.hush("api", noon);
    // The hush made it dirty and ten seconds have passed, so this does reach save_json, which
    // returns before writing. The direct call after it must do the same.
    save_when_due(p, t0 + 10s);
    save_json(p, t0 + 20s);
    EXPECT_EQ(dir.read("presence.json"), R"({"pos": [0.25, 0.5], "hushed": []})");
}

// Takes the two conditions apart: first time without a change, then a change without enough time,
// then both.
TEST(PresenceFile, NothingIsWrittenUntilDirtyAndTwoSecondsPassed) {
    TempDir dir("presence");
    Presence p = load(dir.path(), noon, t0);
    // Not dirty, so save_json is not called and last_saved stays at t0; the times below are
    // therefore still counted from the load.
    save_when_due(p, t0 + 10s);
    EXPECT_FALSE(std::filesystem::exists(dir / "presence.json"));
    p.dirty = true;
    save_when_due(p, t0 + 1s);
    EXPECT_FALSE(std::filesystem::exists(dir / "presence.json"));
    // The limit itself counts as due: exactly two seconds are enough.
    save_when_due(p, t0 + 2s);
    EXPECT_TRUE(std::filesystem::exists(dir / "presence.json"));
    EXPECT_FALSE(p.dirty);
}

} // namespace
} // namespace tallowin::presence
