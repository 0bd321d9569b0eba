/*
 * Maps JSON keys to struct members at compile time, one tuple of fields per record, which the
 * generic JSON reader and writer walk. Records with plain fields are built by one macro, while
 * three Dunmark records are spelled out because they also need the lenient text codecs. Two types
 * have hand-written codecs, declared here and defined in records.cpp, which still lean on the
 * tables for their ordinary keys. A nested record's table stands before the one that holds it,
 * since a specialization must be declared before anything would instantiate the general template.
 */
#pragma once
// The field tables of the forge's review, gate, insight, settings, budget and
// Dunmark records, for the .cpp files that read them (the vibe side's tables
// nest some). The fields that make a record what it is (an id, a path, the
// settings in force) must come: without them a reply is not that record,
// whatever its defaults would make of it. Every other field carries Default.

#include "base/json.hpp"
#include "plugins/kilnor/code/records.hpp"

namespace tallowin::plugins::kilnor_code::tables {
using base::json::Default;
using base::json::field;
using base::json::field_alias;
using base::json::field_with;
using base::json::NullIsDefault;
// For plain std::string members, which have no way to hold a null. Members that are std::optional
// take Default alone, so that a missing text stays none instead of turning into an empty one.
inline constexpr unsigned kText = Default | NullIsDefault; // the Dunmark's texts: null is empty
} // namespace tallowin::plugins::kilnor_code::tables

// Only the id must come. It, the update time and the active vibe's id go through the lenient text
// codecs, while the title, status and agent name are read as ordinary text. The same table also
// serves the conversation part of a DunmarkConversationDetail, for reading and writing alike, so a
// key added here appears in both replies. It must not be named "messages", which the detail's
// codec takes out first.
template <> struct base::json::Record<tallowin::plugins::kilnor_code::DunmarkConversation> {
    using R = tallowin::plugins::kilnor_code::DunmarkConversation;
    static constexpr std::string_view name = "DunmarkConversation";
    // The lambda is called on the spot, so the using lines it needs for short field names stay
    // inside it and do not leak into files that include this header.
    static constexpr auto fields = [] {
        using namespace tallowin::plugins::kilnor_code::tables;
        using base::json::LenientText;
        using base::json::OptionalLenientText;
        // A tuple rather than an array, because each entry's type depends on the member it points
        // to.
        return std::tuple{
            field_with<LenientText>("id", &R::id),
            field("title", &R::title, Default),
            field_with<OptionalLenientText>("updatedAt", &R::updated_at, Default),
            field("status", &R::status, kText),
            field("agentDisplayName", &R::agent_display_name, Default),
            field_with<OptionalLenientText>("activeVibeId", &R::active_vibe_id, Default),
        };
    }();
};

// No field is required here, so an empty object reads as a message with an empty role and no
// content or time. A null role becomes empty as well, while a null content stays none.
template <> struct base::json::Record<tallowin::plugins::kilnor_code::DunmarkMessage> {
    using R = tallowin::plugins::kilnor_code::DunmarkMessage;
    static constexpr std::string_view name = "DunmarkMessage";
    static constexpr auto fields = [] {
        using namespace tallowin::plugins::kilnor_code::tables;
        using base::json::OptionalLenientText;
        return std::tuple{
            field("role", &R::role, kText),
            field("content", &R::content, Default),
            field_with<OptionalLenientText>("createdAt", &R::created_at, Default),
        };
    }();
};

// Without an id the record is refused; the other plain texts may be missing or null and then read
// as empty, so an empty gate verdict means none was given. Only the conversation id keeps that
// difference, as an optional.
template <> struct base::json::Record<tallowin::plugins::kilnor_code::DunmarkVibe> {
    using R = tallowin::plugins::kilnor_code::DunmarkVibe;
    static constexpr std::string_view name = "DunmarkVibe";
    static constexpr auto fields = [] {
        using namespace tallowin::plugins::kilnor_code::tables;
        using base::json::LenientText;
        using base::json::OptionalLenientText;
        return std::tuple{
            field_with<LenientText>("id", &R::id),
            field("title", &R::title, kText),
            field("status", &R::status, kText),
            field("sourceBranch", &R::source_branch, kText),
            field("targetBranch", &R::target_branch, kText),
            field("gateVerdict", &R::gate_verdict, kText),
            field_with<OptionalLenientText>("conversationId", &R::conversation_id, Default),
        };
    }();
};

// The detail's own keys sit beside its messages: read by hand.
template <> struct base::json::Codec<tallowin::plugins::kilnor_code::DunmarkConversationDetail> {
    // Put into the failure message when the value is not an object.
    static constexpr std::string_view expected = "struct DunmarkConversationDetail";
    // Takes "messages" out and reads the remaining keys through the conversation's table, so the
    // nested struct is filled from a flat object. A null list of messages reads as empty.
    static bool read(const Value& v, tallowin::plugins::kilnor_code::DunmarkConversationDetail& out, Reader& r);
    // Writes the conversation's members first and "messages" last, always as a key of its own even
    // when the list is empty.
    static void write(Writer& w, const tallowin::plugins::kilnor_code::DunmarkConversationDetail& in);
};

// Type must be the bare name of a struct in kilnor_code, as it is both pasted into the qualified
// name and turned into the record's name text. The field list is variadic because its commas would
// otherwise split it into separate macro arguments. R is declared before the list is expanded,
// which is what lets the entries say &R::member. Use it at global scope, since it specializes a
// template of another namespace, and close each use with a semicolon.
#define KILNOR_RECORD(Type, ...)                                                                                       \
    template <> struct base::json::Record<tallowin::plugins::kilnor_code::Type> {                                      \
        using R = tallowin::plugins::kilnor_code::Type;                                                                \
        static constexpr std::string_view name = #Type;                                                                \
        static constexpr auto fields = [] {                                                                            \
            using namespace tallowin::plugins::kilnor_code::tables;                                                    \
            return std::tuple{__VA_ARGS__};                                                                            \
        }();                                                                                                           \
    }

// {"id":"r1"} alone is a valid run: zero tokens and steps, an empty status and no cap. A missing
// status therefore does not count as "running".
KILNOR_RECORD(ReviewSummary, field("id", &R::id), field("headSha", &R::head_sha, Default),
              field("status", &R::status, Default), field("recommendation", &R::recommendation, Default),
              field("confidence", &R::confidence, Default), field("tokensUsed", &R::tokens_used, Default),
              field("tokenCap", &R::token_cap, Default), field("stopReason", &R::stop_reason, Default),
              field("wrappedUp", &R::wrapped_up, Default), field("stalled", &R::stalled, Default),
              field("stepCount", &R::step_count, Default), field("requestedBy", &R::requested_by, Default),
              field("startedAt", &R::started_at, Default), field("completedAt", &R::completed_at, Default));

// field_alias lets either key fill is_required, so {"id":"a","required":true} gives true. With
// neither key the review counts as not required.
KILNOR_RECORD(Review, field("id", &R::id), field("reviewerRefUrn", &R::reviewer_ref_urn, Default),
              field("state", &R::state, Default), field("rationale", &R::rationale, Default),
              field_alias("isRequired", "required", &R::is_required, Default),
              field("decidedAt", &R::decided_at, Default), field("createdAt", &R::created_at, Default));

// Line numbers left out read as 0, which cannot be told from a 0 that was sent. The side of the
// diff is kept as plain text and not checked against its two expected values.
KILNOR_RECORD(Comment, field("id", &R::id), field("authorRefUrn", &R::author_ref_urn, Default),
              field("filePath", &R::file_path, Default), field("sideOfDiff", &R::side_of_diff, Default),
              field("lineStart", &R::line_start, Default), field("lineEnd", &R::line_end, Default),
              field("body", &R::body, Default), field("parentCommentId", &R::parent_comment_id, Default),
              field("resolved", &R::resolved, Default), field("createdAt", &R::created_at, Default));

// The label is what must come here, not the id. A check without a status gets an empty one, which
// is not "pass".
KILNOR_RECORD(GateCheck, field("id", &R::id, Default), field("label", &R::label), field("status", &R::status, Default),
              field("required", &R::required, Default), field("detail", &R::detail, Default));

// mergeable has to come because its default, false, would look like a real refusal by the gate.
// Missing strategies give an empty list, which stands for any strategy being allowed, not for
// none.
KILNOR_RECORD(Mergeability, field("vibeId", &R::vibe_id, Default), field("mergeable", &R::mergeable),
              field("verdict", &R::verdict, Default), field("summary", &R::summary, Default),
              field("checks", &R::checks, Default), field("blockers", &R::blockers, Default),
              field("policyName", &R::policy_name, Default), field("evaluatedAt", &R::evaluated_at, Default),
              field("stale", &R::stale, Default), field("allowedStrategies", &R::allowed_strategies, Default),
              field("defaultStrategy", &R::default_strategy, Default),
              field("hasConflicts", &R::has_conflicts, Default), field("conflictPaths", &R::conflict_paths, Default));

// An empty object reads as three zeros. Where the whole object is missing, Analysis keeps no stats
// at all, so "not counted" and "nothing changed" stay apart.
KILNOR_RECORD(Stats, field("filesChanged", &R::files_changed, Default), field("linesAdded", &R::lines_added, Default),
              field("linesRemoved", &R::lines_removed, Default));

// Known by its status, so an analysis with no id is still accepted.
KILNOR_RECORD(Analysis, field("id", &R::id, Default), field("headSha", &R::head_sha, Default),
              field("status", &R::status), field("stats", &R::stats, Default),
              field("errorMessage", &R::error_message, Default));

// Known by its rule name; missing points count as 0 and so add nothing to a sum.
KILNOR_RECORD(RiskFactor, field("ruleKey", &R::rule_key, Default), field("ruleName", &R::rule_name),
              field("points", &R::points, Default), field("severity", &R::severity, Default),
              field("explanation", &R::explanation, Default), field("source", &R::source, Default));

// Needs only a path. Unlike in Comment, missing lines stay none instead of becoming 0.
KILNOR_RECORD(FocusArea, field("filePath", &R::file_path), field("lineStart", &R::line_start, Default),
              field("lineEnd", &R::line_end, Default), field("severity", &R::severity, Default),
              field("reason", &R::reason, Default), field("source", &R::source, Default));

KILNOR_RECORD(FileNote, field("filePath", &R::file_path), field("classification", &R::classification, Default),
              field("summary", &R::summary, Default));

// recommendation and agentRecommendation are separate keys, and neither fills in for the other
// when it is missing. Confidence stays none when not sent, so it must not be treated as 0.
KILNOR_RECORD(AgentReview, field("id", &R::id), field("headSha", &R::head_sha, Default),
              field("status", &R::status, Default), field("recommendation", &R::recommendation, Default),
              field("agentRecommendation", &R::agent_recommendation, Default),
              field("confidence", &R::confidence, Default), field("summary", &R::summary, Default),
              field("rationale", &R::rationale, Default), field("clampReasons", &R::clamp_reasons, Default),
              field("focusAreas", &R::focus_areas, Default), field("fileNotes", &R::file_notes, Default),
              field("modelId", &R::model_id, Default), field("errorMessage", &R::error_message, Default),
              field("startedAt", &R::started_at, Default), field("completedAt", &R::completed_at, Default),
              field("tokensUsed", &R::tokens_used, Default), field("tokenCap", &R::token_cap, Default),
              field("stopReason", &R::stop_reason, Default), field("wrappedUp", &R::wrapped_up, Default),
              field("requestedBy", &R::requested_by, Default), field("stalled", &R::stalled, Default),
              field("stepCount", &R::step_count, Default), field("lastStepAt", &R::last_step_at, Default),
              field("lastStepSummary", &R::last_step_summary, Default));

// A finding that does not say whether it is active reads as inactive.
KILNOR_RECORD(Finding, field("id", &R::id), field("kind", &R::kind, Default), field("source", &R::source, Default),
              field("severity", &R::severity, Default), field("title", &R::title, Default),
              field("detail", &R::detail, Default), field("filePath", &R::file_path, Default),
              field("lineStart", &R::line_start, Default), field("active", &R::active, Default));

// Each content is optional, so a side that was not sent stays distinct from one that is an empty
// file. Check for a value before showing it.
KILNOR_RECORD(ConflictFile, field("path", &R::path), field("oursContent", &R::ours_content, Default),
              field("theirsContent", &R::theirs_content, Default), field("baseContent", &R::base_content, Default),
              field("binary", &R::binary, Default), field("truncated", &R::truncated, Default));

// Nothing is required: an estimate may come with no figures at all, and samples then reads as 0.
KILNOR_RECORD(Estimate, field("tokens", &R::tokens, Default), field("low", &R::low, Default),
              field("high", &R::high, Default), field("basis", &R::basis, Default),
              field("samples", &R::samples, Default), field("sentence", &R::sentence, Default),
              field("mayReachLimit", &R::may_reach_limit, Default));

// A missing limit or remaining amount stays none, which is different from a sent 0.
KILNOR_RECORD(IcToday, field("used", &R::used, Default), field("limit", &R::limit, Default),
              field("remaining", &R::remaining, Default), field("state", &R::state, Default),
              field("resetsAt", &R::resets_at, Default));

// The nested estimate and daily budget are optional as wholes. When the budget is none,
// ic_budget_unavailable is a separate flag with its own key and is not derived from that absence.
KILNOR_RECORD(Spend, field("estimate", &R::estimate, Default), field("runCap", &R::run_cap, Default),
              field("icBudgetToday", &R::ic_budget_today, Default),
              field("icBudgetUnavailable", &R::ic_budget_unavailable, Default));

// BudgetSummary holds its counts by value, so a count missing there reads the same as one with 0
// used and no limit.
KILNOR_RECORD(Count, field("used", &R::used, Default), field("limit", &R::limit, Default),
              field("usualLimit", &R::usual_limit, Default));

// The label must come; an entry without one is refused, whatever tokens and runs it carries.
KILNOR_RECORD(Consumer, field("consumer", &R::consumer, Default), field("familyLabel", &R::family_label, Default),
              field("label", &R::label), field("tokens", &R::tokens, Default), field("runs", &R::runs, Default));

KILNOR_RECORD(RepoSpend, field("slug", &R::slug), field("todayTokens", &R::today_tokens, Default),
              field("days", &R::days, Default), field("windowTokens", &R::window_tokens, Default),
              field("byConsumer", &R::by_consumer, Default));

// state and usedTokens must come: a missing state would read as empty and make used_up() answer
// false, and missing usage would pass for 0 tokens spent. A missing limitTokens means no limit.
KILNOR_RECORD(BudgetSummary, field("state", &R::state), field("day", &R::day, Default),
              field("resetsAt", &R::resets_at, Default), field("usedTokens", &R::used_tokens),
              field("limitTokens", &R::limit_tokens, Default), field("percentUsed", &R::percent_used, Default),
              field("warnAtPercent", &R::warn_at_percent, Default), field("byConsumer", &R::by_consumer, Default),
              field("triageChecks", &R::triage_checks, Default), field("fixRuns", &R::fix_runs, Default),
              field("automaticMerges", &R::automatic_merges, Default),
              field("usualLimitTokens", &R::usual_limit_tokens, Default));

// The five known settings; every other member goes to `extra` (object form only).
KILNOR_RECORD(SettingsValues, field("agentReviewEnabled", &R::agent_review_enabled, Default),
              field("fixMode", &R::fix_mode, Default), field("minMergeConfidence", &R::min_merge_confidence, Default),
              field("humanReviewRiskThreshold", &R::human_review_risk_threshold, Default),
              field("resolveConflicts", &R::resolve_conflicts, Default));

// Takes the place of the general codec, which has nowhere to put members the table does not name.
// It must stay above ReviewSettings, whose "own" field is read through it.
template <> struct base::json::Codec<tallowin::plugins::kilnor_code::SettingsValues> {
    static constexpr std::string_view expected = "struct SettingsValues";
    // Fills the known settings from the table and moves the rest into extra; a setting later added
    // to the table stops landing there by itself, as the check walks the same fields.
    static bool read(const Value& v, tallowin::plugins::kilnor_code::SettingsValues& out, Reader& r);
    static void write(Writer& w, const tallowin::plugins::kilnor_code::SettingsValues& in);
};

// All five settings must come, because their defaults would pass for real ones: a missing
// minMergeConfidence would read as 0, and a missing resolveConflicts as switched off. Only the
// origins may be left out.
KILNOR_RECORD(EffectiveSettings, field("agentReviewEnabled", &R::agent_review_enabled), field("fixMode", &R::fix_mode),
              field("minMergeConfidence", &R::min_merge_confidence),
              field("humanReviewRiskThreshold", &R::human_review_risk_threshold),
              field("resolveConflicts", &R::resolve_conflicts), field("origins", &R::origins, Default));

// The settings in force must come, while a missing "own" leaves all five unset at this level.
KILNOR_RECORD(ReviewSettings, field("scope", &R::scope, Default), field("scopeSlug", &R::scope_slug, Default),
              field("own", &R::own, Default), field("effective", &R::effective),
              field("canEdit", &R::can_edit, Default));

// A fix without a status gets an empty one, so pending() is false for it.
KILNOR_RECORD(Fix, field("id", &R::id), field("title", &R::title, Default), field("status", &R::status, Default),
              field("severity", &R::severity, Default), field("filePath", &R::file_path, Default),
              field("lineStart", &R::line_start, Default), field("lineEnd", &R::line_end, Default),
              field("explanation", &R::explanation, Default), field("headSha", &R::head_sha, Default),
              field("agentReviewId", &R::agent_review_id, Default),
              field("appliedCommitSha", &R::applied_commit_sha, Default),
              field("failureReason", &R::failure_reason, Default), field("autoApplied", &R::auto_applied, Default));

// analysis, agentReview and quorvelSpend are optional, so a missing one stays none. settings is
// held by value: left out entirely, it reads as everything off, empty or 0, yet once sent it must
// carry all five settings.
KILNOR_RECORD(Insights, field("vibeId", &R::vibe_id), field("headSha", &R::head_sha, Default),
              field("riskScore", &R::risk_score, Default), field("riskTier", &R::risk_tier, Default),
              field("riskFactors", &R::risk_factors, Default), field("focusAreas", &R::focus_areas, Default),
              field("analysis", &R::analysis, Default), field("agentReview", &R::agent_review, Default),
              field("fixes", &R::fixes, Default), field("settings", &R::settings, Default),
              field("analysisStale", &R::analysis_stale, Default), field("canApplyFixes", &R::can_apply_fixes, Default),
              field("canRerun", &R::can_rerun, Default), field("quorvelSpend", &R::quorvel_spend, Default));

#undef KILNOR_RECORD
