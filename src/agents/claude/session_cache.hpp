#pragma once
// What the watcher keeps of one live Claude Code session between passes: its
// transcript, found and followed, the summary read from it, its helpers
// (sub-agents, also those of workflows) named from their meta files, and,
// while activity is wanted, the item buffers of the session and of the
// helpers that write now.

#include "agents/activity/entry.hpp"
#include "agents/claude/transcript_items.hpp"
#include "agents/claude/transcript_summary.hpp"
#include "agents/claude/transcript_tail.hpp"
#include "agents/claude_status.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tallowin::claude {

inline constexpr std::size_t kMaxHelpers = 12;
inline constexpr std::chrono::seconds kHelperListedFor{1800};
inline constexpr std::chrono::seconds kHelperActiveFor{90};
inline constexpr std::uintmax_t kMaxMetaBytes = 65'536;

struct ClaudeSubagent {
    std::string id;
    std::string label;
    std::string agent_type;
    std::filesystem::path path;
    activity::Time modified_at{};
};

struct SubagentFeed {
    TranscriptTail tail;
    TranscriptItems items;
};

struct ClaudeSessionCache {
    TranscriptTail tail;
    TranscriptSummary summary;
    std::optional<std::filesystem::path> transcript_path;
    // No search through every project folder before this.
    std::optional<activity::Time> next_search_at;
    std::optional<TranscriptItems> items;
    // `items` was made for a transcript already read: fill it from the file's end.
    bool backfill_pending = false;
    std::vector<ClaudeSubagent> subagents; // newest first
    std::optional<std::filesystem::path> subagents_folder;
    std::optional<activity::Time> listed_at;
    // (label, agent type) by meta file's agent file, for the files of the last listing.
    std::map<std::filesystem::path, std::pair<std::string, std::string>> meta_cache;
    std::map<std::string, SubagentFeed> subagent_feeds;

    // One round: find and read the transcript, list the helpers when due,
    // follow the active ones while items are wanted. Never fails.
    void refresh(const std::filesystem::path& claude_dir, const ClaudeStatusRecord& record, activity::Time now,
                 bool items_wanted);
    // Lets go of every item buffer.
    void drop_items();
};

// The label and agent type a meta file gives; none when it cannot be read
// or is not JSON (the file is then tried again).
[[nodiscard]] std::optional<std::pair<std::string, std::string>> read_helper_meta(
    const std::filesystem::path& agent_file);

} // namespace tallowin::claude
