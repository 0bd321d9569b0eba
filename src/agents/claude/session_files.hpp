#pragma once
// Where Claude Code keeps a session's conversation and its helpers' ones, and
// the source that marks every activity entry of a session or helper.

#include "agents/activity/entry.hpp"
#include "agents/claude_status.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::claude {

// The working folder as Claude Code names its project folder: ASCII letters
// and digits kept, every other character '-' (two for one beyond U+FFFF).
[[nodiscard]] std::string encode_folder(std::string_view cwd);

// "{claude folder}/projects/{encoded folder}/{session id}.jsonl". The record's
// id has passed the status reader's id rule, so the name stays in its folder.
[[nodiscard]] std::filesystem::path transcript_path(const std::filesystem::path& claude_dir,
                                                    const ClaudeStatusRecord& record);

struct HelperTranscript {
    std::filesystem::path path;
    std::string helper_id; // between "agent-" and ".jsonl", 1 to 128 bytes
    activity::Time modified{};
};

// Appends the helper transcripts "agent-{id}.jsonl" of a folder, in listing
// order; folders, links and unreadable entries are left out.
void helper_transcripts(const std::filesystem::path& folder, std::vector<HelperTranscript>& out);

[[nodiscard]] activity::ActivitySource session_source(const ClaudeStatusRecord& record,
                                                      std::optional<std::string> helper);

} // namespace tallowin::claude
