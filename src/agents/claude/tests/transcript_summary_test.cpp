#include "agents/claude/transcript_summary.hpp"
#include "agents/claude/transcript_tail.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallowin::claude {
namespace {

TranscriptSummary summary_of(const std::vector<std::string>& lines) {
    TranscriptSummary s;
    std::string block;
    for (const auto& line : lines)
        block += line + "\n";
    feed_summary(s, block);
    return s;
}

std::string tokens(const char* id, int n) {
    return std::string("{\"type\":\"assistant\",\"message\":{") + (id ? std::string("\"id\":\"") + id + "\"," : "") +
           "\"usage\":{\"output_tokens\":" + std::to_string(n) + "}}}";
}
std::string use(const std::string& name, const std::string& id, const std::string& input = "{}") {
    return "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"tool_use\",\"name\":\"" + name + "\"" +
           (id.empty() ? "" : ",\"id\":\"" + id + "\"") + ",\"input\":" + input + "}]}}";
}
std::string said(const std::string& parts) {
    return "{\"type\":\"assistant\",\"message\":{\"content\":[" + parts + "]}}";
}
std::string asked(const std::string& content, const std::string& more = "") {
    return "{\"type\":\"user\"" + more + ",\"message\":{\"content\":" + content + "}}";
}

TEST(TranscriptSummary, CountsOutputTokensOncePerMessage) {
    EXPECT_EQ(summary_of({tokens("m1", 10), tokens("m1", 25), tokens("m1", 20)}).output_tokens, 25U);
    EXPECT_EQ(summary_of({tokens(nullptr, 10), tokens(nullptr, 25)}).output_tokens, 35U);
    EXPECT_EQ(summary_of({tokens("m1", 10), tokens("m2", 5)}).output_tokens, 15U);
    std::vector<std::string> many;
    for (int i = 0; i < 70; ++i)
        many.push_back(tokens(("m" + std::to_string(i)).c_str(), 1));
    many.push_back(tokens("m0", 1)); // forgotten: counted again
    const auto s = summary_of(many);
    EXPECT_EQ(s.output_tokens, 71U);
    EXPECT_EQ(s.message_tokens.size(), TranscriptSummary::kMessageIds);
    EXPECT_EQ(summary_of({tokens("m", 1), "{\"type\":\"assistant\",\"message\":{\"usage\":{\"output_tokens\":"
                                          "18446744073709551615}}}"})
                  .output_tokens,
              UINT64_MAX);
}

TEST(TranscriptSummary, LastPromptIsWhatAPersonTyped) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::optional<std::string> expected;
    };
    const std::string first = asked("\"first prompt\"");
    const std::vector<Case> cases = {
        {"a prompt", {first}, "first prompt"},
        {"tool result with text",
         {first, asked("[{\"type\":\"tool_result\",\"tool_use_id\":\"t\"},{\"type\":\"text\",\"text\":\"x\"}]")},
         "first prompt"},
        {"markup", {first, asked("\"<x>\"")}, "first prompt"},
        {"interruption", {first, asked("\"[Request interrupted by user]\"")}, "first prompt"},
        {"meta", {first, asked("\"note\"", ",\"isMeta\":true")}, "first prompt"},
        {"second text block",
         {asked("[{\"type\":\"text\",\"text\":\"<a>\"},{\"type\":\"text\",\"text\":\"b\"}]")},
         "b"},
        {"last-prompt record", {first, "{\"type\":\"last-prompt\",\"lastPrompt\":\"  \\n again\"}"}, "again"},
        {"sidechain", {first, asked("\"helper words\"", ",\"isSidechain\":true")}, "first prompt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(summary_of(c.lines).last_prompt, c.expected) << c.what;
}

TEST(TranscriptSummary, QuestionsThinkingAndTools) {
    auto s = summary_of({use("AskUserQuestion", "q1")});
    EXPECT_EQ(s.pending_question, "q1");
    EXPECT_EQ(s.last_tool, (LastToolUse{"AskUserQuestion", "asking you a question"}));
    feed_summary(s, use("Read", "r1", "{\"file_path\":\"/a/b.cpp\"}") + "\n");
    EXPECT_EQ(s.pending_question, std::nullopt);
    EXPECT_EQ(s.last_tool, (LastToolUse{"Read", "b.cpp"}));

    s = summary_of({use("AskUserQuestion", "q1"), asked("[{\"type\":\"tool_result\",\"tool_use_id\":\"other\"}]")});
    EXPECT_EQ(s.pending_question, "q1");
    feed_summary(s, asked("[{\"type\":\"tool_result\",\"tool_use_id\":\"q1\"}]") + "\n");
    EXPECT_EQ(s.pending_question, std::nullopt);
    s = summary_of({use("AskUserQuestion", "q1"), asked("\"never mind\"")});
    EXPECT_EQ(s.pending_question, std::nullopt);

    const std::string long_thought(281, 't');
    s = summary_of({said("{\"type\":\"thinking\",\"thinking\":\" short \\n thought \"}")});
    EXPECT_EQ(s.thinking, "short thought");
    feed_summary(s, said("{\"type\":\"thinking\",\"thinking\":\"" + long_thought + "\"}") + "\n");
    EXPECT_EQ(s.thinking, "short thought");
    feed_summary(s, said("{\"type\":\"text\",\"text\":\"Done  now.\"}") + "\n");
    EXPECT_EQ(s.thinking, std::nullopt);
    EXPECT_EQ(s.last_text, "Done now.");
}

TEST(TranscriptSummary, CountsCommitsOncePerToolUse) {
    const std::string commit = "{\"command\":\"git -C repo commit -m x\"}";
    EXPECT_EQ(summary_of({use("Bash", "b1", commit), use("Bash", "b1", commit)}).commits, 1U);
    EXPECT_EQ(summary_of({use("Bash", "", commit), use("Bash", "", commit)}).commits, 2U);
    EXPECT_EQ(summary_of({use("Bash", "b1", "{\"command\":\"git status\"}")}).commits, 0U);
    EXPECT_EQ(summary_of({use("Bash", "b1", commit), use("Bash", "b2", commit)}).commits, 2U);
}

TEST(TranscriptSummary, TitlesModelAndTimes) {
    const auto s = summary_of({
        "{\"type\":\"ai-title\",\"aiTitle\":\"  Fix   the build \"}",
        "{\"type\":\"custom-title\",\"customTitle\":\"" + std::string(250, 'c') + "\"}",
        "{\"type\":\"custom-title\",\"customTitle\":7}",
        "{\"type\":\"assistant\",\"timestamp\":\"2026-12-19T10:00:05Z\",\"message\":{\"model\":\"claude-x\"}}",
        "{\"type\":\"assistant\",\"message\":{\"model\":\"<synthetic>\"}}",
        "{\"type\":\"user\",\"timestamp\":\"2026-12-19T10:00:01Z\",\"message\":{\"content\":\"hi\"}}",
        "not json",
        "{\"type\":5}",
    });
    EXPECT_EQ(s.ai_title, "Fix the build");
    EXPECT_EQ(s.custom_title, std::string(199, 'c') + "…");
    EXPECT_EQ(s.model, "claude-x");
    ASSERT_TRUE(s.last_activity);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(s.last_activity->time_since_epoch()).count(),
              1797674405);
    EXPECT_EQ(s.last_prompt, "hi");
}

} // namespace
} // namespace tallowin::claude
