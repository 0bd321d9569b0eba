#include "agents/claude/session_files.hpp"
#include "agents/claude/transcript_items.hpp"
#include "agents/claude/transcript_summary.hpp"
#include "agents/claude/transcript_tail.hpp"

#include "platform/tests/support.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tallowin::claude {
namespace {

namespace fs = std::filesystem;
using activity::ActivityEvent;

// A transcript that grows the way Claude Code writes it: whole lines appended.
class Transcript {
  public:
    explicit Transcript(fs::path path) : path_(std::move(path)) { fs::create_directories(path_.parent_path()); }
    void append(std::string_view bytes) const { std::ofstream(path_, std::ios::binary | std::ios::app) << bytes; }
    void replace(std::string_view bytes) const { std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes; }
    [[nodiscard]] std::uint64_t size() const { return fs::file_size(path_); }
    [[nodiscard]] const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Follows a file, collecting every line handed on.
struct Follower {
    TranscriptTail tail;
    std::vector<std::string> lines;

    void pass(const Transcript& t, TranscriptSummary* summary = nullptr, TranscriptItems* items = nullptr) {
        tail.advance(
            t.path(), t.size(),
            [&](std::string_view block) {
                while (!block.empty()) {
                    const std::size_t nl = block.find('\n');
                    ASSERT_NE(nl, std::string_view::npos) << "a block ends in a line feed";
                    lines.emplace_back(block.substr(0, nl));
                    block.remove_prefix(nl + 1);
                }
            },
            summary, items);
    }
};

std::string prompt_line_json(const std::string& uuid, const std::string& words) {
    return "{\"type\":\"user\",\"uuid\":\"" + uuid +
           "\",\"timestamp\":\"2026-12-19T10:00:00Z\",\"message\":{\"role\":"
           "\"user\",\"content\":\"" +
           words + "\"}}\n";
}

TEST(TranscriptTail, FreshStartReadsTheLastWindow) {
    platform::testing::TempDir dir;
    struct Case {
        const char* what;
        std::string content;
        std::vector<std::string> expected;
    };
    // A window of 8 bytes.
    const std::vector<Case> cases = {
        {"shorter than the window", "ab\ncd\n", {"ab", "cd"}},
        {"exactly the window", "abc\nefg\n", {"abc", "efg"}},
        {"window + 1: first line dropped", "abcd\nefg\n", {"efg"}},
        {"window + 1 from a newline", "\nabc\nefg\n", {"abc", "efg"}},
        {"longer: only what follows a newline", "0123456789\nab\ncd\n", {"ab", "cd"}},
        {"no newline in the window", "0123456789abcdefgh", {}},
    };
    for (const auto& c : cases) {
        Transcript t(dir.path() / "w.jsonl");
        t.replace(c.content);
        Follower f;
        f.tail.window = 8;
        f.pass(t);
        EXPECT_EQ(f.lines, c.expected) << c.what;
        EXPECT_EQ(f.tail.offset, c.content.size()) << c.what;
    }
}

TEST(TranscriptTail, FollowsAGrowingFile) {
    platform::testing::TempDir dir;
    Transcript t(dir.path() / "s.jsonl");
    t.append("{\"a\":1}\n{\"b\":");
    Follower f;
    f.pass(t);
    EXPECT_EQ(f.lines, (std::vector<std::string>{"{\"a\":1}"}));
    EXPECT_EQ(f.tail.carry, "{\"b\":");
    f.pass(t);
    EXPECT_EQ(f.lines.size(), 1U) << "an unchanged file hands on nothing";
    t.append("2}\n{\"c\"");
    f.pass(t);
    EXPECT_EQ(f.lines, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}"}));
    t.append(":3}\n");
    f.pass(t);
    EXPECT_EQ(f.lines.back(), "{\"c\":3}");
    EXPECT_EQ(f.lines.size(), 3U);
    EXPECT_TRUE(f.tail.carry.empty());

    // Replaced by a shorter file: the summary goes and the new file is read whole.
    TranscriptSummary summary;
    summary.ai_title = "old";
    t.replace("{\"d\":4}\n");
    f.pass(t, &summary);
    EXPECT_EQ(f.lines.back(), "{\"d\":4}");
    EXPECT_EQ(summary.ai_title, std::nullopt);

    // Another file at the same size is another transcript.
    Transcript other(dir.path() / "o.jsonl");
    other.append("{\"e\":5}\n");
    f.pass(other);
    EXPECT_EQ(f.lines.back(), "{\"e\":5}");

    // A file that cannot be read changes nothing.
    const auto before = f.tail.offset;
    f.tail.advance(
        dir.path() / "gone.jsonl", 100, [](std::string_view) { FAIL(); }, nullptr, nullptr);
    EXPECT_EQ(f.tail.offset, before);
    EXPECT_EQ(f.tail.last_path, other.path());
}

TEST(TranscriptTail, JumpsAndHugeLines) {
    platform::testing::TempDir dir;
    Transcript t(dir.path() / "s.jsonl");
    t.append("{\"a\":1}\n");
    Follower f;
    TranscriptSummary summary;
    f.pass(t, &summary);
    summary.pending_question = "q";
    summary.ai_title = "kept";

    // More than 8 MiB at once: a fresh start from the last MiB.
    t.append(std::string(kMaxStep, ' ') + "\n{\"z\":9}\n");
    f.pass(t, &summary);
    EXPECT_EQ(f.lines.back(), "{\"z\":9}");
    EXPECT_EQ(summary.pending_question, std::nullopt);
    EXPECT_EQ(summary.ai_title, "kept");

    // An unfinished line that outgrows 8 MiB is dropped whole, in two passes.
    const std::size_t seen = f.lines.size();
    t.append("{\"huge\":\"" + std::string(4'000'000, 'h'));
    f.pass(t);
    t.append(std::string(4'500'000, 'h'));
    f.pass(t);
    EXPECT_TRUE(f.tail.carry.empty());
    EXPECT_TRUE(f.tail.skip_partial);
    t.append("hh\"}\n{\"after\":1}\n");
    f.pass(t);
    EXPECT_EQ(std::vector<std::string>(f.lines.begin() + static_cast<std::ptrdiff_t>(seen), f.lines.end()),
              (std::vector<std::string>{"{\"after\":1}"}));
}

TEST(TranscriptTail, SessionFollowedThroughItsProjectFolder) {
    platform::testing::TempDir claude;
    ClaudeStatusRecord record;
    record.session_id = "5f1c-77";
    record.cwd = "/home/x/proj";
    record.name = "proj";
    record.pid = 4242;
    const fs::path path = transcript_path(claude.path(), record);
    EXPECT_EQ(path, claude.path() / "projects/-home-x-proj/5f1c-77.jsonl");
    Transcript t(path);
    TranscriptTail tail;
    TranscriptSummary summary;
    TranscriptItems items = TranscriptItems::for_session(record.session_id, session_source(record, std::nullopt));
    const auto pass = [&] {
        tail.advance(
            t.path(), t.size(), [&](std::string_view b) { feed_summary_and_items(summary, items, b); }, &summary,
            &items);
    };

    t.append(prompt_line_json("u1", "add a test"));
    t.append("{\"type\":\"assistant\",\"uuid\":\"a1\",\"message\":{\"id\":\"m1\",\"model\":\"claude-x\",\"usage\":"
             "{\"output_tokens\":12},\"content\":[{\"type\":\"text\",\"text\":\"On it.\"},{\"type\":\"tool_use\","
             "\"id\":\"toolu_7\",\"name\":\"Bash\",\"input\":{\"command\":\"git commit -am test\"}}]}}\n");
    t.append("{\"type\":\"user\",\"uuid\":\"u2\",\"message\":{\"content\":[{\"type\":\"tool_result\",\"tool_use_id\":"
             "\"toolu_7\",\"content\":\"[main 1a2b] test\"");
    pass();
    EXPECT_EQ(summary.last_prompt, "add a test");
    EXPECT_EQ(summary.commits, 1U);
    EXPECT_EQ(summary.output_tokens, 12U);
    EXPECT_EQ(summary.last_tool, (LastToolUse{"Bash", "git commit -am test"}));
    auto events = items.take();
    ASSERT_EQ(events.size(), 3U);
    const auto& asked = std::get<ActivityEvent::New>(events[0].value);
    EXPECT_EQ(asked.dedup_key, "cc/5f1c-77/u1/prompt");
    EXPECT_EQ(asked.kind, activity::ActivityKind::You);
    EXPECT_EQ(std::get<activity::ClaudeSource>(asked.source.value).pid, 4242U);
    EXPECT_EQ(std::get<ActivityEvent::New>(events[1].value).dedup_key, "cc/5f1c-77/a1/0");
    const auto& bash = std::get<ActivityEvent::New>(events[2].value);
    EXPECT_EQ(bash.kind, activity::ActivityKind::ToolGit);
    EXPECT_EQ(bash.result_key, "cc/5f1c-77/toolu_7");

    t.append("}]}}\n");
    pass();
    events = items.take();
    ASSERT_EQ(events.size(), 1U);
    const auto& result = std::get<ActivityEvent::Result>(events[0].value);
    EXPECT_EQ(result.key, "cc/5f1c-77/toolu_7");
    EXPECT_EQ(result.result.text, "[main 1a2b] test");
}

TEST(TranscriptTail, FreshStartsAndBackfillsKeepTheNewestEntries) {
    platform::testing::TempDir dir;
    Transcript t(dir.path() / "s.jsonl");
    std::string lines;
    int n = 0;
    while (lines.size() < 2 * kSessionWindow)
        lines += prompt_line_json("u" + std::to_string(n++), "prompt");
    t.append(lines);
    TranscriptTail tail;
    TranscriptItems items = TranscriptItems::for_session("s", {});
    tail.advance(
        t.path(), t.size(), [&](std::string_view b) { feed_items(items, b); }, nullptr, &items);
    ASSERT_EQ(items.count, kSessionBackfillCap);
    EXPECT_FALSE(items.backfilling);
    EXPECT_EQ(std::get<ActivityEvent::New>(items.entries.back().value).dedup_key,
              "cc/s/u" + std::to_string(n - 1) + "/prompt");

    TranscriptItems helper = TranscriptItems::for_helper("s", "a1", {});
    TranscriptItems fresh = TranscriptItems::for_session("s", {});
    t.append(prompt_line_json("unfinished", "x").substr(0, 20));
    tail.advance(
        t.path(), t.size(), [](std::string_view) {}, nullptr, nullptr);
    backfill_items(tail, t.path(), fresh);
    ASSERT_EQ(fresh.count, kSessionBackfillCap);
    EXPECT_EQ(std::get<ActivityEvent::New>(fresh.entries.back().value).dedup_key,
              "cc/s/u" + std::to_string(n - 1) + "/prompt");
    backfill_items(tail, t.path(), helper);
    EXPECT_EQ(helper.count, 0U) << "a helper's reader makes no prompt entries";
}

} // namespace
} // namespace tallowin::claude
