/*
 * Exercises the record of what the user has allowed, from the list in memory up to a host that is
 * started twice. add puts a record into a list, replacing the same build and dropping the oldest
 * past the limit; keep does that and also saves the file and starts waiting tiles the grant
 * covers; load_grants reads the file back. The tests use real files and permissions, captured log
 * lines, and a stub tile that counts how often it is asked and started. The time is passed in
 * wherever a test calls add or keep, so dates can be compared exactly.
 */
#include "kestrin/grants.hpp"
#include "kestrin/host/host.hpp"
#include "kestrin/host/tests/support.hpp"

#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

namespace tallowin::kestrin::grants {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using kestrin_host_test::LogCapture;

// The members are initialised in order, so source is built from slug before slug is moved away.
// grant("notes", …) gets the source "folder:/k/notes".
GrantRecord grant(std::string slug, std::string digest) {
    return {.source = "folder:/k/" + slug, .slug = std::move(slug), .digest = std::move(digest), .capabilities = {"CANVAS"}};
}

const auto kNow = sys_days(year(2026) / 3 / 4) + hours(5) + minutes(6) + seconds(7);

// Only the permission bits are kept. A path that can't be read gives 0, which matches none of the
// modes expected below.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

std::vector<std::string> digests(const std::vector<GrantRecord>& list) {
    std::vector<std::string> out;
    for (const auto& g : list) out.push_back(g.slug + "/" + g.digest);
    return out;
}

TEST(KeptGrants, AKestrinKeepsItsEightNewestOnePerDigest) {
    // The list starts with one "notes" record and the loop adds eight more, one over the limit, so
    // "sha256:0" is the one dropped.
    std::vector<GrantRecord> list{grant("notes", "sha256:0"), grant("other", "sha256:00")};
    for (int i = 1; i < 9; ++i) add(list, grant("notes", fmt::format("sha256:{}", i)), kNow);
    // Nine of one kestrin: the oldest goes, the other kestrin's record stays where it was.
    EXPECT_EQ(digests(list), (std::vector<std::string>{"other/sha256:00", "notes/sha256:1", "notes/sha256:2",
                                                       "notes/sha256:3", "notes/sha256:4", "notes/sha256:5",
                                                       "notes/sha256:6", "notes/sha256:7", "notes/sha256:8"}));
    // The same build again: one record, moved to the end.
    add(list, grant("notes", "sha256:3"), kNow);
    EXPECT_EQ(list.size(), 9U);
    EXPECT_EQ(list.back().digest, "sha256:3");
    EXPECT_EQ(std::ranges::count_if(list, [](const auto& g) { return g.digest == "sha256:3"; }), 1);
    // Another source of the same slug is another kestrin.
    GrantRecord elsewhere = grant("notes", "sha256:1");
    // The source is part of a kestrin's identity, and so of its limit: nothing is replaced or
    // dropped, the list grows from 9 to 10, and the old "sha256:1" stays at index 1. Were the
    // source ignored, that record would move to the end.
    elsewhere.source = "host:notes";
    add(list, elsewhere, kNow);
    EXPECT_EQ(list.size(), 10U);
    EXPECT_EQ(list[1].digest, "sha256:1");
}

TEST(KeptGrants, AnEmptyTimeBecomesNow) {
    std::vector<GrantRecord> list;
    add(list, grant("a", "sha256:1"), kNow);
    // The extra 900 ms are cut off, not rounded: the time still ends in 07 seconds, not 08.
    add(list, grant("b", "sha256:1"), kNow + milliseconds(900));
    GrantRecord dated = grant("c", "sha256:1");
    dated.granted_at = "2020-01-01T00:00:00Z";
    add(list, dated, kNow);
    EXPECT_EQ(list[0].granted_at, "2026-03-04T05:06:07Z");
    EXPECT_EQ(list[1].granted_at, "2026-03-04T05:06:07Z");
    EXPECT_EQ(list[2].granted_at, "2020-01-01T00:00:00Z");
}

TEST(KeptGrants, TheSavedFileReadsBackPrivateAndWhole) {
    testing_support::TempDir dir("kestrin-grants-save");
    const fs::path path = dir / "data/kestrins/grants.json";
    KeptGrants kept{.list = {}, .path = path, .unreadable = false};
    GrantRecord g = grant("notes", "sha256:aa");
    g.granted_verbs = {"tallowin:clipboard.write"};
    g.title = "Notes — ünïcode \"quoted\"";
    keep(kept, g, {}, kNow);
    keep(kept, grant("todo", "sha256:bb"), {}, kNow);
    const std::string text = dir.read("data/kestrins/grants.json");
    // Fixes the layout on disk: the version first, then the grants, indented by two spaces, with
    // no newline at the end.
    EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"grants\": [\n    {\n      \"source\": ")) << text;
    EXPECT_FALSE(text.ends_with('\n'));
    EXPECT_NE(text.find("\"imageHosts\": [],"), std::string::npos) << text;
    EXPECT_NE(text.find("ünïcode \\\"quoted\\\""), std::string::npos) << text;
    // The comparison takes in the times that keep filled in, the quotes and the non-ASCII title.
    EXPECT_EQ(load_grants(path).grants, kept.list);
    EXPECT_EQ(mode_of(path), 0600U);
    EXPECT_EQ(mode_of(dir / "data/kestrins"), 0700U);
    // The save made both folder levels itself, and each must be closed to other users, not just
    // the innermost.
    EXPECT_EQ(mode_of(dir / "data"), 0700U);
    // A file an older build left readable to others is private again once replaced.
    fs::permissions(path, fs::perms(0644));
    keep(kept, grant("todo", "sha256:cc"), {}, kNow);
    EXPECT_EQ(mode_of(path), 0600U);
    EXPECT_EQ(load_grants(path).grants.size(), 3U);
}

TEST(KeptGrants, AnUnreadableFileIsSetAsideOnce) {
    const struct {
        const char* name;
        bool file;
        bool older_copy;
    } cases[] = {{"damaged file", true, false}, {"damaged file and an older copy", true, true}, {"no file", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir("kestrin-grants-aside");
        const fs::path path = dir / "kestrins/grants.json";
        if (c.file) dir.write("kestrins/grants.json", "{broken");
        if (c.older_copy) dir.write("kestrins/grants.json.unreadable", "older");
        // The flag is set by hand, also in the case without a file, where there is nothing to
        // move.
        KeptGrants kept{.list = {}, .path = path, .unreadable = true};
        {
            LogCapture log;
            keep(kept, grant("notes", "sha256:aa"), {}, kNow);
            // Cleared by the first save even if no file was moved. Were it to stay set, the next
            // keep would set the good new file aside as well.
            EXPECT_FALSE(kept.unreadable);
            std::vector<fs::path> asides;
            // The hyphen in the prefix leaves the older "grants.json.unreadable" out of the count;
            // that copy must survive under its own name.
            for (const auto& e : fs::directory_iterator(dir / "kestrins"))
                if (e.path().filename().string().starts_with("grants.json.unreadable-")) asides.push_back(e.path());
            ASSERT_EQ(asides.size(), c.file ? 1U : 0U);
            if (c.file) {
                EXPECT_EQ(dir.read("kestrins/" + asides[0].filename().string()), "{broken");
                EXPECT_TRUE(log.has(fmt::format("kestrins :: set the unreadable grants file aside as {}", asides[0].string())));
            } else {
                EXPECT_TRUE(log.lines().empty());
            }
            if (c.older_copy) {
                EXPECT_EQ(dir.read("kestrins/grants.json.unreadable"), "older");
            }
            EXPECT_EQ(load_grants(path).grants.size(), 1U);
        }
        // Later grants are written as usual.
        LogCapture later;
        keep(kept, grant("todo", "sha256:bb"), {}, kNow);
        EXPECT_TRUE(later.lines().empty());
        EXPECT_EQ(load_grants(path).grants.size(), 2U);
    }
}

TEST(KeptGrants, AFailedSaveKeepsTheYesForThisRun) {
    testing_support::TempDir dir("kestrin-grants-fail");
    // A plain file stands where the folder has to go, so the save fails whatever rights the user
    // running the test has.
    dir.write("blocker", "a file where the folder would be");
    KeptGrants kept{.list = {}, .path = dir / "blocker/grants.json", .unreadable = false};
    LogCapture log;
    keep(kept, grant("notes", "sha256:aa"), {}, kNow);
    ASSERT_EQ(kept.list.size(), 1U);
    ASSERT_EQ(log.lines().size(), 1U);
    EXPECT_TRUE(log.lines()[0].starts_with("kestrins :: couldn't keep that yes: ")) << log.lines()[0];
    // Something must follow the prefix: the reason for the failure.
    EXPECT_GT(log.lines()[0].size(), std::string_view("kestrins :: couldn't keep that yes: ").size());

    // Without a path nothing is written and nothing said.
    KeptGrants memory_only;
    LogCapture quiet;
    keep(memory_only, grant("notes", "sha256:aa"), {}, kNow);
    EXPECT_EQ(memory_only.list.size(), 1U);
    EXPECT_TRUE(quiet.lines().empty());
}

// A tile on its consent sheet: it runs when a kept grant names its build.
class StubTile final : public WaitingTile {
public:
    StubTile(bool waiting, std::optional<GrantRecord> build) : m_waiting(waiting), m_build(std::move(build)) {}
    // Must be true before granted_by is called, since that one dereferences the build without
    // checking it.
    bool waiting_with_build() const override { return m_waiting && m_build; }
    bool granted_by(const std::vector<GrantRecord>& grants) override {
        // Counted apart from the starts, to tell a tile that was never asked from one that was
        // asked and did not match.
        ++asked;
        return std::ranges::any_of(grants, [&](const GrantRecord& g) {
            return g.source == m_build->source && g.slug == m_build->slug && g.digest == m_build->digest;
        });
    }
    void start_granted() override { ++started; }
    int asked = 0;
    int started = 0;

private:
    bool m_waiting;
    std::optional<GrantRecord> m_build;
};

TEST(KeptGrants, WaitingTilesOfThatBuildStart) {
    const GrantRecord build = grant("notes", "sha256:aa");
    StubTile asking(true, build);
    StubTile declined(true, build);
    StubTile other_kestrin(true, grant("todo", "sha256:aa"));
    StubTile no_build(true, std::nullopt);
    StubTile running(false, build);
    // The null entry checks that keep skips empty places in the list of tiles.
    WaitingTile* tiles[] = {&asking, &declined, &other_kestrin, &no_build, &running, nullptr};
    KeptGrants kept;
    keep(kept, build, tiles, kNow);
    EXPECT_EQ(asking.started, 1);
    EXPECT_EQ(declined.started, 1);
    // It has the same digest but another slug and source, so it is asked once and not started.
    EXPECT_EQ(other_kestrin.asked, 1);
    EXPECT_EQ(other_kestrin.started, 0);
    EXPECT_EQ(no_build.asked, 0);
    EXPECT_EQ(running.asked, 0);
    EXPECT_EQ(running.started, 0);
}

TEST(KeptGrants, TheHostKeepsWhatTheNextStartReads) {
    testing_support::TempDir dir("kestrin-grants-host");
    const HostStart start{.config_dir = std::nullopt, .data_dir = dir.path(), .runtime = nullptr, .repaint = {},
                          .catalog_access = {}};
    {
        KestrinHost host = KestrinHost::start(start);
        host.keep_grant(grant("notes", "sha256:aa"));
        host.keep_grant(grant("todo", "sha256:bb"));
    }
    // The first host is gone by the end of the block above, so these grants can only have come
    // from the data folder.
    KestrinHost again = KestrinHost::start(start);
    EXPECT_EQ(digests(again.grants()), (std::vector<std::string>{"notes/sha256:aa", "todo/sha256:bb"}));
    EXPECT_EQ(mode_of(dir / "kestrins/grants.json"), 0600U);
}

} // namespace
} // namespace tallowin::kestrin::grants
