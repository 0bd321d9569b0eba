#include "agents/claude/session_files.hpp"

#include "platform/tests/support.hpp"

#include "base/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tallowin::claude {
namespace {

namespace fs = std::filesystem;

TEST(SessionFiles, TranscriptPathEncodesTheWorkingFolder) {
    struct Case {
        const char* cwd;
        const char* folder;
    };
    const Case cases[] = {
        {"C:\\Users\\x\\proj", "C--Users-x-proj"}, {"/home/x/proj", "-home-x-proj"},
        {"C:\\work\\my app", "C--work-my-app"},    {"/tmp/caf\xC3\xA9", "-tmp-caf-"},
        {"/tmp/\xF0\x9F\x98\x80x", "-tmp---x"},    {"../..", "-----"},
    };
    for (const auto& c : cases) {
        ClaudeStatusRecord record;
        record.session_id = "abc-1";
        record.cwd = c.cwd;
        EXPECT_EQ(transcript_path("/claude", record), fs::path("/claude/projects") / c.folder / "abc-1.jsonl") << c.cwd;
    }
}

TEST(SessionFiles, HelperTranscriptsAreTheAgentFilesOnly) {
    platform::testing::TempDir dir;
    dir.write("agent-a1.jsonl", "{}\n");
    dir.write("agent-.jsonl", "{}\n");
    dir.write("agent-b2.json", "{}\n");
    dir.write("agent-c3.jsonl/inner", "{}\n");
    dir.write("agent-" + std::string(128, 'k') + ".jsonl", "{}\n");
    dir.write("agent-" + std::string(138, 'z') + ".jsonl", "{}\n"); // 150 bytes
    fs::create_symlink(dir.path() / "agent-a1.jsonl", dir.path() / "agent-d4.jsonl");
    std::vector<HelperTranscript> found;
    helper_transcripts(dir.path(), found);
    std::vector<std::string> ids;
    for (const auto& h : found)
        ids.push_back(h.helper_id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"a1", std::string(128, 'k')}));
    const auto a1 = std::find_if(found.begin(), found.end(), [](const auto& h) { return h.helper_id == "a1"; });
    ASSERT_NE(a1, found.end());
    EXPECT_EQ(a1->path, dir.path() / "agent-a1.jsonl");
    EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - a1->modified), std::chrono::hours(1));

    const std::size_t before = found.size();
    helper_transcripts(dir.path() / "missing", found);
    EXPECT_EQ(found.size(), before);
}

TEST(SessionFiles, SourceCopiesTheRecord) {
    ClaudeStatusRecord record;
    record.session_id = "s1";
    record.name = "fixing";
    record.cwd = "/w";
    record.pid = 42;
    const auto source = session_source(record, std::string("reviewer"));
    const auto& claude = std::get<activity::ClaudeSource>(source.value);
    EXPECT_EQ(claude, (activity::ClaudeSource{"s1", "fixing", "/w", std::string("reviewer"), 42}));
}

TEST(SessionFiles, TimeFromMilliseconds) {
    using std::chrono::milliseconds;
    struct Case {
        const char* json;
        std::optional<Time> expected;
    };
    const Case cases[] = {
        {"0", Time(milliseconds(0))},
        {"-1", Time(milliseconds(-1))},
        {"1.9", Time(milliseconds(1))},
        {"-1.9", Time(milliseconds(-1))},
        {"1766150000123", Time(milliseconds(1766150000123))},
        {"\"5\"", std::nullopt},
        {"null", std::nullopt},
        {"1e300", std::nullopt},
    };
    for (const auto& c : cases) {
        auto v = base::json::parse(c.json);
        ASSERT_TRUE(v) << c.json;
        EXPECT_EQ(time_from_ms(&*v), c.expected) << c.json;
    }
    EXPECT_EQ(time_from_ms(nullptr), std::nullopt);
}

} // namespace
} // namespace tallowin::claude
