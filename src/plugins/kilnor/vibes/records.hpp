#pragma once
// The forge's vibe-side replies as records: vibes, chains, refs, files and
// diffs, review log steps, fix failures and the recent-vibe list. The same
// rules as the review records: only the fields that make a record what it is
// are required, types are strict, a known key given twice refuses the reply,
// and each record may also come as an array of its values in field order.

#include "plugins/kilnor/code/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::plugins::kilnor_vibes {

// The forge's change request: a source branch to go into a target branch.
struct Vibe {
    std::string id;
    std::string repository_id;
    std::string source_branch;
    std::string target_branch;
    std::string head_sha;
    std::string base_sha;
    std::string diff_base_sha;
    std::string status;
    std::string title;
    std::optional<std::string> summary;
    std::optional<std::string> intent_text;
    std::string author_ref_urn;
    std::optional<std::string> author_human_key;
    std::optional<std::string> parent_vibe_id;
    std::int64_t risk_score = 0;
    std::optional<std::string> agent_recommendation;
    std::optional<double> agent_confidence;
    std::string gate_verdict;
    std::optional<std::string> gate_summary;
    std::int64_t gate_blocking_count = 0;
    std::string conflict_resolution_status;
    std::vector<std::int64_t> closes_improvement_numbers;
    std::optional<std::string> merged_at;
    std::optional<std::string> merge_commit_sha;
    std::optional<std::string> merge_strategy;
    std::string created_at;
    std::string updated_at;
    std::string origin;
    bool auto_merge_armed = false;
    std::optional<std::string> reverts_vibe_id;
    friend bool operator==(const Vibe&, const Vibe&) = default;
};

struct ChainBuild {
    std::string pipeline_name;
    std::string repository_slug;
    std::optional<std::string> run_id;
    std::optional<std::string> status;
    friend bool operator==(const ChainBuild&, const ChainBuild&) = default;
};

// One vibe of a chain, in merge order.
struct ChainStep {
    std::int64_t position = 0;
    std::string vibe_id;
    std::string vibe_title;
    std::string repository_slug;
    std::string vibe_status;
    std::string status;
    std::optional<std::string> merge_commit_sha;
    std::optional<std::string> detail;
    std::vector<ChainBuild> builds;
    friend bool operator==(const ChainStep&, const ChainStep&) = default;
};

// Vibes, possibly of several repositories, merged one after another.
struct Chain {
    std::string id;
    std::string title;
    std::string status;
    std::optional<std::string> halt_reason;
    std::optional<std::string> applied_by;
    std::optional<std::string> applied_at;
    std::optional<std::string> finished_at;
    std::string created_by;
    std::string created_at;
    std::vector<ChainStep> steps; // as sent, not sorted by position
    friend bool operator==(const Chain&, const Chain&) = default;
};

struct RefSummary {
    std::string name;
    std::string sha;
    std::string full_name;
    friend bool operator==(const RefSummary&, const RefSummary&) = default;
};

struct VibeFile {
    std::string id;
    std::string file_path;
    std::string classification;
    std::optional<std::string> one_line_summary;
    std::int64_t risk_score = 0;
    friend bool operator==(const VibeFile&, const VibeFile&) = default;
};

struct Hunk {
    std::int64_t old_start = 0;
    std::int64_t old_count = 0;
    std::int64_t new_start = 0;
    std::int64_t new_count = 0;
    std::string header;
    std::vector<std::string> lines;
    friend bool operator==(const Hunk&, const Hunk&) = default;
};

// One changed file of a comparison; "binary" is read as `isBinary` too.
struct FileDiff {
    std::string old_path;
    std::string new_path;
    std::string change_kind;
    std::int64_t added_lines = 0;
    std::int64_t deleted_lines = 0;
    bool is_binary = false;
    bool truncated = false;
    std::vector<Hunk> hunks;
    friend bool operator==(const FileDiff&, const FileDiff&) = default;
};

// One step of a Quorvel review's log.
struct Step {
    std::int64_t seq = 0;
    std::optional<std::string> kind;
    std::optional<std::string> tool_name;
    std::optional<std::string> outcome;
    std::string summary;
    std::optional<std::string> narration;
    std::optional<std::string> file_path;
    std::optional<std::int64_t> line_start;
    std::optional<std::int64_t> line_end;
    std::optional<std::int64_t> input_tokens;
    std::optional<std::int64_t> output_tokens;
    std::optional<std::int64_t> elapsed_ms;
    std::string occurred_at;
    friend bool operator==(const Step&, const Step&) = default;
};

struct FixFailure {
    std::string fix_id;
    std::string reason;
    friend bool operator==(const FixFailure&, const FixFailure&) = default;
};

// A short vibe of the operator's list across repositories.
struct RecentVibe {
    std::string id;
    std::string repository_id;
    std::string repository_slug;
    std::string title;
    std::string status;
    std::string source_branch;
    std::string target_branch;
    std::optional<std::string> author_human_key;
    std::string origin;
    std::string created_at;
    std::string updated_at;
    friend bool operator==(const RecentVibe&, const RecentVibe&) = default;
};

// The forge's answer to starting or steering an agent run.
struct Dispatch {
    bool dispatched = false;
    bool denied = false; // the agent service refused it
    std::optional<std::string> instance_id;
    std::optional<std::string> detail;
    friend bool operator==(const Dispatch&, const Dispatch&) = default;
};

// One file of a repository's default branch.
struct FileSource {
    std::string path;
    std::string kind;
    std::string default_branch;
    std::string content;
    std::string base_sha; // a later save names it as its base
    std::string head_sha;
    friend bool operator==(const FileSource&, const FileSource&) = default;
};

// The forge's answer to a review request.
struct InsightRun {
    std::optional<std::string> review_id;
    std::string status;
    std::string message;
    friend bool operator==(const InsightRun&, const InsightRun&) = default;
};

// One page of a review run's step log.
struct QuorvelLog {
    std::string review_id;
    std::string status;
    std::vector<Step> steps;
    std::optional<std::int64_t> next_after; // the `after` of the next page
    bool complete = false;
    friend bool operator==(const QuorvelLog&, const QuorvelLog&) = default;
};

struct RepoAgent {
    std::string agent_ref; // blank: the forge named no agent
    std::optional<std::string> agent_display_name;
    friend bool operator==(const RepoAgent&, const RepoAgent&) = default;
};

struct RefBundle {
    std::string default_branch;
    std::vector<RefSummary> branches;
    std::vector<RefSummary> tags;
    friend bool operator==(const RefBundle&, const RefBundle&) = default;
};

struct VibeBuild {
    std::string id;
    std::string status;
    std::string created_at;
    std::optional<std::string> started_at;
    std::optional<std::string> finished_at;
    std::optional<std::string> error_message;
    std::string merge_commit_sha;
    friend bool operator==(const VibeBuild&, const VibeBuild&) = default;
};

// Everything the forge keeps about one vibe, in one reply.
struct VibeDetail {
    Vibe vibe;
    std::vector<VibeFile> files;
    std::vector<kilnor_code::Review> reviews;
    std::vector<kilnor_code::Comment> inline_comments;
    std::vector<VibeBuild> builds;
    std::vector<kilnor_code::Finding> findings;
    kilnor_code::Mergeability mergeability;
    friend bool operator==(const VibeDetail&, const VibeDetail&) = default;
};

// The change between two revisions of a repository.
struct Compare {
    std::string base_ref;
    std::string head_ref;
    std::string base_sha;
    std::string head_sha;
    bool truncated = false;
    std::vector<FileDiff> files;
    std::int64_t total_added = 0;
    std::int64_t total_deleted = 0;
    friend bool operator==(const Compare&, const Compare&) = default;
};

// The forge's answer to saving a file as a vibe.
struct SaveResult {
    Vibe vibe;
    bool merged = false;
    std::optional<std::string> waiting_for;
    friend bool operator==(const SaveResult&, const SaveResult&) = default;
};

} // namespace tallowin::plugins::kilnor_vibes
