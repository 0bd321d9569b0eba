/*
 * Maps the JSON keys of each vibe-side reply to struct members, as specializations of
 * base::json::Record that the reader looks up by type. Records nest through their members, so
 * reading a Chain also uses the tables of ChainStep and ChainBuild; inner tables stand before the
 * ones that hold them. Because a record may also arrive as a plain array, the order of fields in a
 * table is part of the format: moving or inserting one shifts every value after it.
 */
#pragma once
// The field tables of the vibe-side records, for the .cpp files that read
// them. The fields that make a record what it is (a vibe's id, a step's
// number, a detail's vibe) must come: without them a reply is not that
// record, whatever its defaults would make of it. Every other field carries
// Default.

#include "base/json.hpp"
#include "plugins/kilnor/code/records_json.hpp"
#include "plugins/kilnor/vibes/records.hpp"

// Expand this at global scope, since the specialization names base::json by its full path. The
// arguments land inside the struct body, which is why the tables can write &R::id and use field
// and Default unqualified. It is variadic because a field list contains commas, and #Type makes
// the record's name from the struct's. The closing semicolon comes from each use.
#define KILNOR_VIBE_RECORD(Type, ...)                                                                                  \
    template <> struct base::json::Record<tallowin::plugins::kilnor_vibes::Type> {                                     \
        using R = tallowin::plugins::kilnor_vibes::Type;                                                               \
        static constexpr std::string_view name = #Type;                                                                \
        static constexpr auto fields = std::tuple{__VA_ARGS__};                                                        \
    }

// Only the id is required, so {"id":"v1"} reads as a vibe with blank branches, risk score 0 and
// auto-merge off. For the plain members, a blank or zero may therefore mean the forge did not send
// the key; the optional members keep that difference.
KILNOR_VIBE_RECORD(Vibe, field("id", &R::id), field("repositoryId", &R::repository_id, Default),
                   field("sourceBranch", &R::source_branch, Default), field("targetBranch", &R::target_branch, Default),
                   field("headSha", &R::head_sha, Default), field("baseSha", &R::base_sha, Default),
                   field("diffBaseSha", &R::diff_base_sha, Default), field("status", &R::status, Default),
                   field("title", &R::title, Default), field("summary", &R::summary, Default),
                   field("intentText", &R::intent_text, Default), field("authorRefUrn", &R::author_ref_urn, Default),
                   field("authorHumanKey", &R::author_human_key, Default),
                   field("parentVibeId", &R::parent_vibe_id, Default), field("riskScore", &R::risk_score, Default),
                   field("agentRecommendation", &R::agent_recommendation, Default),
                   field("agentConfidence", &R::agent_confidence, Default),
                   field("gateVerdict", &R::gate_verdict, Default), field("gateSummary", &R::gate_summary, Default),
                   field("gateBlockingCount", &R::gate_blocking_count, Default),
                   field("conflictResolutionStatus", &R::conflict_resolution_status, Default),
                   field("closesImprovementNumbers", &R::closes_improvement_numbers, Default),
                   field("mergedAt", &R::merged_at, Default), field("mergeCommitSha", &R::merge_commit_sha, Default),
                   field("mergeStrategy", &R::merge_strategy, Default), field("createdAt", &R::created_at, Default),
                   field("updatedAt", &R::updated_at, Default), field("origin", &R::origin, Default),
                   field("autoMergeArmed", &R::auto_merge_armed, Default),
                   field("revertsVibeId", &R::reverts_vibe_id, Default));

// No key is required here, so even an empty object reads as a build.
KILNOR_VIBE_RECORD(ChainBuild, field("pipelineName", &R::pipeline_name, Default),
                   field("repositorySlug", &R::repository_slug, Default), field("runId", &R::run_id, Default),
                   field("status", &R::status, Default));

// The vibe id is what a step must have. A missing position reads as 0, the same as a real 0, so it
// cannot show that the key was left out.
KILNOR_VIBE_RECORD(ChainStep, field("position", &R::position, Default), field("vibeId", &R::vibe_id),
                   field("vibeTitle", &R::vibe_title, Default), field("repositorySlug", &R::repository_slug, Default),
                   field("vibeStatus", &R::vibe_status, Default), field("status", &R::status, Default),
                   field("mergeCommitSha", &R::merge_commit_sha, Default), field("detail", &R::detail, Default),
                   field("builds", &R::builds, Default));

// A chain sent without steps reads the same as one with an empty list.
KILNOR_VIBE_RECORD(Chain, field("id", &R::id), field("title", &R::title, Default), field("status", &R::status, Default),
                   field("haltReason", &R::halt_reason, Default), field("appliedBy", &R::applied_by, Default),
                   field("appliedAt", &R::applied_at, Default), field("finishedAt", &R::finished_at, Default),
                   field("createdBy", &R::created_by, Default), field("createdAt", &R::created_at, Default),
                   field("steps", &R::steps, Default));

// The sha may be blank, so check it before using it as a revision.
KILNOR_VIBE_RECORD(RefSummary, field("name", &R::name), field("sha", &R::sha, Default),
                   field("fullName", &R::full_name, Default));

// The path identifies the file here; the id may be missing, unlike the id of a vibe, chain or
// build.
KILNOR_VIBE_RECORD(VibeFile, field("id", &R::id, Default), field("filePath", &R::file_path),
                   field("classification", &R::classification, Default),
                   field("oneLineSummary", &R::one_line_summary, Default), field("riskScore", &R::risk_score, Default));

// Without its counts a hunk reads as 0 lines on both sides, even if lines holds text.
KILNOR_VIBE_RECORD(Hunk, field("oldStart", &R::old_start, Default), field("oldCount", &R::old_count, Default),
                   field("newStart", &R::new_start, Default), field("newCount", &R::new_count, Default),
                   field("header", &R::header, Default), field("lines", &R::lines, Default));

// Neither path is required, so a diff that names one side still reads, with the other blank. Both
// spellings of the binary flag fill one member.
KILNOR_VIBE_RECORD(FileDiff, field("oldPath", &R::old_path, Default), field("newPath", &R::new_path, Default),
                   field("changeKind", &R::change_kind, Default), field("addedLines", &R::added_lines, Default),
                   field("deletedLines", &R::deleted_lines, Default),
                   field_alias("isBinary", "binary", &R::is_binary, Default),
                   field("truncated", &R::truncated, Default), field("hunks", &R::hunks, Default));

// The line range, token counts and elapsed time are optional members, so a missing one stays empty
// and cannot be taken for a measured 0.
KILNOR_VIBE_RECORD(Step, field("seq", &R::seq), field("kind", &R::kind, Default),
                   field("toolName", &R::tool_name, Default), field("outcome", &R::outcome, Default),
                   field("summary", &R::summary, Default), field("narration", &R::narration, Default),
                   field("filePath", &R::file_path, Default), field("lineStart", &R::line_start, Default),
                   field("lineEnd", &R::line_end, Default), field("inputTokens", &R::input_tokens, Default),
                   field("outputTokens", &R::output_tokens, Default), field("elapsedMs", &R::elapsed_ms, Default),
                   field("occurredAt", &R::occurred_at, Default));

// The reason may be blank, so a message built from it needs a fallback.
KILNOR_VIBE_RECORD(FixFailure, field("fixId", &R::fix_id), field("reason", &R::reason, Default));

// Has the repository slug that Vibe lacks, but no commits, risk or gate fields; those need a
// vibe_detail call with this id.
KILNOR_VIBE_RECORD(RecentVibe, field("id", &R::id), field("repositoryId", &R::repository_id, Default),
                   field("repositorySlug", &R::repository_slug, Default), field("title", &R::title, Default),
                   field("status", &R::status, Default), field("sourceBranch", &R::source_branch, Default),
                   field("targetBranch", &R::target_branch, Default),
                   field("authorHumanKey", &R::author_human_key, Default), field("origin", &R::origin, Default),
                   field("createdAt", &R::created_at, Default), field("updatedAt", &R::updated_at, Default));

// The dispatched key must come, so an unrelated object is not taken for "not dispatched". Both
// flags false is a possible answer too: nothing started, yet not marked as a refusal.
KILNOR_VIBE_RECORD(Dispatch, field("dispatched", &R::dispatched), field("denied", &R::denied, Default),
                   field("instanceId", &R::instance_id, Default), field("detail", &R::detail, Default));

// Content may be missing, and then reads like an empty file, so blank content alone does not prove
// the file is empty. The baseSha is the value to hand to save_file as base_sha.
KILNOR_VIBE_RECORD(FileSource, field("path", &R::path), field("kind", &R::kind, Default),
                   field("defaultBranch", &R::default_branch, Default), field("content", &R::content, Default),
                   field("baseSha", &R::base_sha, Default), field("headSha", &R::head_sha, Default));

// The status is required but the review id is not: a reply can carry just a status and message,
// and then there is no id to give quorvel_log.
KILNOR_VIBE_RECORD(InsightRun, field("reviewId", &R::review_id, Default), field("status", &R::status),
                   field("message", &R::message, Default));

// A missing complete reads as false, so a caller that polls until it is true would go on asking.
// When nextAfter is absent there is no cursor for another page.
KILNOR_VIBE_RECORD(QuorvelLog, field("reviewId", &R::review_id), field("status", &R::status, Default),
                   field("steps", &R::steps, Default), field("nextAfter", &R::next_after, Default),
                   field("complete", &R::complete, Default));

// The key must come, but its value may be blank, so test agent_ref before using it.
KILNOR_VIBE_RECORD(RepoAgent, field("agentRef", &R::agent_ref),
                   field("agentDisplayName", &R::agent_display_name, Default));

// An empty branch list is a valid reply, a missing one is not; missing tags simply read as none.
KILNOR_VIBE_RECORD(RefBundle, field("defaultBranch", &R::default_branch, Default), field("branches", &R::branches),
                   field("tags", &R::tags, Default));

// The merge commit is a plain string here, so a missing one is blank, where Vibe keeps it as an
// empty optional.
KILNOR_VIBE_RECORD(VibeBuild, field("id", &R::id), field("status", &R::status, Default),
                   field("createdAt", &R::created_at, Default), field("startedAt", &R::started_at, Default),
                   field("finishedAt", &R::finished_at, Default), field("errorMessage", &R::error_message, Default),
                   field("mergeCommitSha", &R::merge_commit_sha, Default));

// The nested vibe brings its own rule, so a detail also needs the vibe's id. The lists default to
// empty, which does not tell "none" from "not sent".
KILNOR_VIBE_RECORD(VibeDetail, field("vibe", &R::vibe), field("files", &R::files, Default),
                   field("reviews", &R::reviews, Default), field("inlineComments", &R::inline_comments, Default),
                   field("builds", &R::builds, Default), field("findings", &R::findings, Default),
                   field("mergeability", &R::mergeability, Default));

// Requiring files keeps a reply without them from passing as "no changes"; an empty list does mean
// that. When truncated is set, do not take the files for the full change.
KILNOR_VIBE_RECORD(Compare, field("baseRef", &R::base_ref, Default), field("headRef", &R::head_ref, Default),
                   field("baseSha", &R::base_sha, Default), field("headSha", &R::head_sha, Default),
                   field("truncated", &R::truncated, Default), field("files", &R::files),
                   field("totalAdded", &R::total_added, Default), field("totalDeleted", &R::total_deleted, Default));

// A missing merged reads as false, so a save that asked for a merge is not reported as merged
// unless the forge says so.
KILNOR_VIBE_RECORD(SaveResult, field("vibe", &R::vibe), field("merged", &R::merged, Default),
                   field("waitingFor", &R::waiting_for, Default));

#undef KILNOR_VIBE_RECORD
