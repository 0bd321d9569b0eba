/*
 * Runs AgentStore against a Vfs opened over a RecordingKv and checks what it reports about run
 * folders, run records and event logs. The fixture opens a new Vfs for each test, the put helpers
 * write files through it, and the store then reads them back through the same Vfs. The store looks
 * at the live Vfs on each call, so files written or scopes changed after it was built show in its
 * next answer.
 */
#include "vortel-kernel/agent/store.hpp"

#include "recording_kv.hpp"
#include "vortel-kernel/vfs/vfs.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using namespace vortel_kernel;

constexpr std::uint64_t kAgentNow = 1700000000000;
constexpr std::string_view kAgentRun = "r0123456789ab";

// The pad sets the length of a line: with a one-digit seq and no pad it is 32 bytes of JSON and a
// newline, 33 in all. The newline is added apart because a raw string would keep a backslash and
// an n as they stand.
std::string event_line(std::uint64_t seq, std::size_t pad = 0) {
    return fmt::format(R"({{"seq":{},"kind":"step","pad":"{}"}})", seq, std::string(pad, 'x')) + "\n";
}

std::string valid_run_json(std::string_view id) {
    return fmt::format(R"({{"schema":1,"id":"{}","state":"completed","as":"owner","name":"helper",)"
                       R"("cwd":"/","home":"/root","order":"1"}})",
                       id);
}

class AgentRuns : public ::testing::Test {
  protected:
    // EXPECT is used here because the ASSERT macros return from the function, which a constructor
    // does not allow.
    AgentRuns() {
        auto opened = Vfs::open(kv, {}, kAgentNow);
        EXPECT_TRUE(opened) << opened.error().text();
        vfs.emplace(std::move(opened->vfs));
    }

    // Makes the parent folders first, so the path must hold a slash. A failed ASSERT leaves just
    // this helper, and the test that called it runs on. Calling it again with the same path
    // replaces the file's text.
    void put(std::string_view path, std::string_view text) {
        const auto slash = path.rfind('/');
        ASSERT_TRUE(vfs->make_dirs("/", path.substr(0, slash), kAgentNow));
        const auto written = vfs->write_file("/", path, to_bytes(text), kAgentNow);
        ASSERT_TRUE(written) << written.error().text();
    }
    void put_log(std::string_view text) { put(fmt::format("{}/{}/events.jsonl", kRunsFolder, kAgentRun), text); }

    std::shared_ptr<kernel_test::RecordingKv> kv = std::make_shared<kernel_test::RecordingKv>();
    std::optional<Vfs> vfs;
};

TEST_F(AgentRuns, OnlyFoldersNamedAsRunsAreListedAndAtMost512) {
    AgentStore store(*vfs);
    EXPECT_TRUE(store.list_runs().empty());
    // The name has the right form, r and twelve hex digits, but a file is no run. Of the three
    // folders below, one has a capital R and one has thirteen digits, which leaves one run.
    put(fmt::format("{}/r0123456789aa", kRunsFolder), "a file, not a run");
    for (const auto* name : {"R0123456789ab", "r0123456789abc", "r0123456789ab"})
        ASSERT_TRUE(vfs->make_dirs("/", fmt::format("{}/{}", kRunsFolder, name), kAgentNow));
    EXPECT_EQ(store.list_runs(), std::vector<std::string>{"r0123456789ab"});
    // Adds r000000000100 to r000000000357, so 601 well-named folders exist and the cap decides the
    // size of the list.
    for (int i = 0; i < 600; ++i)
        ASSERT_TRUE(vfs->make_dirs("/", fmt::format("{}/r{:012x}", kRunsFolder, 0x100 + i), kAgentNow));
    EXPECT_EQ(store.list_runs().size(), kMaxRunsListed);
}

TEST_F(AgentRuns, ARecordIsReadWithinItsSizeAndAsText) {
    AgentStore store(*vfs);
    const auto path = fmt::format("{}/{}/run.json", kRunsFolder, kAgentRun);
    EXPECT_EQ(store.read_run(kAgentRun).error(), "/var: No such file or directory");
    ASSERT_TRUE(vfs->make_dirs("/", fmt::format("{}/{}", kRunsFolder, kAgentRun), kAgentNow));
    EXPECT_EQ(store.read_run(kAgentRun).error(), path + ": No such file or directory");
    put(path, valid_run_json(kAgentRun));
    const auto record = store.read_run(kAgentRun);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->as, RunAs::owner);

    // Trailing spaces keep the JSON valid, so size alone decides here. A record of exactly the
    // limit is read, and one more byte, 2097152 + 1, is refused.
    auto padded = valid_run_json(kAgentRun);
    padded.resize(kMaxRunRecordBytes, ' ');
    put(path, padded);
    EXPECT_TRUE(store.read_run(kAgentRun));
    padded.push_back(' ');
    put(path, padded);
    EXPECT_EQ(store.read_run(kAgentRun).error(), "it is 2097153 bytes, more than a record ever is");
    // The byte ff can't occur in UTF-8, so the record is refused as text whatever its JSON looks
    // like.
    put(path, "{\"schema\":1,\"id\":\"\xff\"}");
    EXPECT_EQ(store.read_run(kAgentRun).error(), "it is not text");
    EXPECT_EQ(store.read_run("../../../etc").error(), "../../../etc is not the id of a run");
}

TEST_F(AgentRuns, AScopeThatLeavesTheRunsOutSeesNone) {
    put(fmt::format("{}/{}/run.json", kRunsFolder, kAgentRun), valid_run_json(kAgentRun));
    put_log(event_line(1));
    // Outside the scope, the runs look the same as runs that don't exist: an empty list, no last
    // number and an empty page.
    vfs->scope = FsScope{FsScope::Narrowed{*fs_scope::parse("r=/tmp"), std::make_shared<const FsScope>()}};
    AgentStore store(*vfs);
    EXPECT_TRUE(store.list_runs().empty());
    EXPECT_FALSE(store.read_run(kAgentRun));
    EXPECT_FALSE(store.last_seq(kAgentRun));
    EXPECT_EQ(store.events_since(kAgentRun, 0, kEventPageBudget), EventPage{});

    vfs->scope = FsScope{FsScope::Narrowed{*fs_scope::parse("r=/var/lib/agent"), std::make_shared<const FsScope>()}};
    EXPECT_EQ(store.list_runs().size(), 1U);
    EXPECT_TRUE(store.read_run(kAgentRun));
    EXPECT_EQ(store.last_seq(kAgentRun), 1U);
}

TEST_F(AgentRuns, TailsReturnWholeNumberedLinesOnly) {
    AgentStore store(*vfs);
    EXPECT_FALSE(store.last_seq(kAgentRun));
    put_log(event_line(1) + "{\"seq\": 2}\n" + "{\"kind\":1,\"seq\":3}\n" + event_line(4) + "{\"seq\":5,\"par");
    EXPECT_FALSE(store.last_seq(kAgentRun));
    auto page = store.events_since(kAgentRun, 0, kEventPageBudget);
    EXPECT_EQ(page.text, event_line(1) + event_line(4));
    EXPECT_EQ(page.last, 4U);
    EXPECT_FALSE(page.more);

    // A numbered line longer than any event is passed over whole.
    put_log(event_line(1) + event_line(2) + event_line(3, 600000) + event_line(4) + event_line(5));
    EXPECT_EQ(store.last_seq(kAgentRun), 5U);
    // Even a budget of 1 GiB doesn't bring event 3 back, so it is the line's own length that drops
    // it.
    page = store.events_since(kAgentRun, 1, 1 << 30);
    EXPECT_EQ(page.text, event_line(2) + event_line(4) + event_line(5));
    page = store.events_since(kAgentRun, 9, kEventPageBudget);
    EXPECT_EQ(page, EventPage{});

    put_log(event_line(1, 100) + event_line(2) + event_line(3));
    // The first line is 133 bytes against a budget of 10 and is returned all the same. Without
    // that, a reader with a small budget would never get past it.
    page = store.events_since(kAgentRun, 0, 10);
    EXPECT_EQ(page.text, event_line(1, 100));
    EXPECT_EQ(page.last, 1U);
    EXPECT_TRUE(page.more);
    page = store.events_since(kAgentRun, 2, 10);
    EXPECT_EQ(page.text, event_line(3));
    EXPECT_FALSE(page.more);
}

TEST_F(AgentRuns, ALongLogIsSearchedToTheRightPlace) {
    std::string log;
    // The pads run from 0 to 120 bytes, so a line's place can't be worked out from its number. The
    // log comes to about 575 KB, more than one page budget holds.
    for (std::uint64_t seq = 1; seq <= 6000; ++seq) log += event_line(seq, seq % 7 * 20);
    put_log(log);
    AgentStore store(*vfs);
    EXPECT_EQ(store.last_seq(kAgentRun), 6000U);
    for (const std::uint64_t since : {1U, 2999U, 5900U, 5999U}) {
        std::string expected;
        for (std::uint64_t seq = since + 1; seq <= 6000; ++seq) expected += event_line(seq, seq % 7 * 20);
        const auto page = store.events_since(kAgentRun, since, 1 << 30);
        EXPECT_EQ(page.text, expected) << since;
        EXPECT_EQ(page.last, 6000U);
    }
    const auto paged = store.events_since(kAgentRun, 0, kEventPageBudget);
    EXPECT_TRUE(paged.more);
    EXPECT_LT(paged.text.size(), kEventPageBudget);
    EXPECT_TRUE(paged.text.ends_with('\n'));
}

} // namespace
