#pragma once
// A short account of one Claude Code session, kept up to date from its
// transcript lines: titles, the last prompt, the tool in use, an open
// question, the latest thinking and words, the model, tokens, and commits.

#include "agents/activity/entry.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace base::json {
class Value;
}

namespace tallowin::claude {

struct LastToolUse {
    std::string name;
    std::string summary;
    friend bool operator==(const LastToolUse&, const LastToolUse&) = default;
};

struct TranscriptSummary {
    static constexpr std::size_t kMessageIds = 64;
    static constexpr std::size_t kCommitIds = 256;

    std::deque<std::pair<std::string, std::uint64_t>> message_tokens;
    std::deque<std::string> commit_ids;
    std::optional<std::string> ai_title;
    std::optional<std::string> custom_title;
    std::optional<std::string> last_prompt;
    std::optional<LastToolUse> last_tool;
    std::optional<activity::Time> last_tool_at;
    // The id of a question to the person that is not answered yet.
    std::optional<std::string> pending_question;
    std::optional<std::string> thinking;
    std::optional<std::string> last_text;
    std::optional<std::string> model;
    std::uint64_t output_tokens = 0;
    std::optional<activity::Time> last_activity;
    std::uint32_t commits = 0;

    void apply_line(const base::json::Value& line);
    void apply_user(const base::json::Value& line);
    void apply_assistant(const base::json::Value& line);
    void set_last_text(std::string_view text);
    void note_commit(std::string_view tool_use_id);
};

} // namespace tallowin::claude
