#pragma once
// The forge's replies about its coding agent (the Dunmark), Quorvel reviews,
// merge gates, insights, fixes, review settings and the IC budget, as
// records. A record lacking the fields that make it one (its id, its path,
// the settings in force) is refused; every other field has a default. A null
// where a field takes none, a value of the wrong kind, a whole number written
// with a fraction and a known key given twice refuse the whole reply. Texts
// are kept as the forge sent them.

#include "base/error.hpp"
#include "base/json.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::kilnor_code {

// ---- the Dunmark's conversations (a null text reads as empty here)

struct DunmarkConversation {
    std::string id;
    std::optional<std::string> title;
    std::optional<std::string> updated_at;
    std::string status;
    std::optional<std::string> agent_display_name;
    std::optional<std::string> active_vibe_id;
    friend bool operator==(const DunmarkConversation&, const DunmarkConversation&) = default;
};

struct DunmarkMessage {
    std::string role; // "user" in any case is the user's own
    std::optional<std::string> content;
    std::optional<std::string> created_at;
    friend bool operator==(const DunmarkMessage&, const DunmarkMessage&) = default;
};

// A conversation's keys and its messages side by side in one object.
struct DunmarkConversationDetail {
    DunmarkConversation conversation;
    std::vector<DunmarkMessage> messages;
    friend bool operator==(const DunmarkConversationDetail&, const DunmarkConversationDetail&) = default;
};

struct DunmarkVibe {
    std::string id;
    std::string title;
    std::string status;
    std::string source_branch;
    std::string target_branch;
    std::string gate_verdict;
    std::optional<std::string> conversation_id;
    friend bool operator==(const DunmarkVibe&, const DunmarkVibe&) = default;
};

// ---- Quorvel reviews and comments

// One review run of the Quorvel on a vibe.
struct ReviewSummary {
    std::string id;
    std::string head_sha;
    std::string status; // "running" in any case while under way
    std::optional<std::string> recommendation;
    std::optional<double> confidence;
    std::int64_t tokens_used = 0;
    std::optional<std::int64_t> token_cap;
    std::optional<std::string> stop_reason;
    bool wrapped_up = false;
    bool stalled = false;
    std::int64_t step_count = 0;
    std::optional<std::string> requested_by;
    std::optional<std::string> started_at;
    std::optional<std::string> completed_at;
    friend bool operator==(const ReviewSummary&, const ReviewSummary&) = default;
};

// One review recorded on a vibe; "required" is read as `isRequired` too.
struct Review {
    std::string id;
    std::string reviewer_ref_urn;
    std::string state;
    std::optional<std::string> rationale;
    bool is_required = false;
    std::optional<std::string> decided_at;
    std::string created_at;
    friend bool operator==(const Review&, const Review&) = default;
};

struct Comment {
    std::string id;
    std::string author_ref_urn;
    std::string file_path;
    std::string side_of_diff; // "NEW" or "OLD"
    std::int64_t line_start = 0;
    std::int64_t line_end = 0;
    std::string body;
    std::optional<std::string> parent_comment_id;
    bool resolved = false;
    std::string created_at;
    friend bool operator==(const Comment&, const Comment&) = default;
};

// ---- the merge gate

struct GateCheck {
    std::string id;
    std::string label;
    std::string status; // "pass" in any case passes
    bool required = false;
    std::string detail;
    friend bool operator==(const GateCheck&, const GateCheck&) = default;
};

struct Mergeability {
    std::string vibe_id;
    bool mergeable = false;
    std::string verdict;
    std::string summary;
    std::vector<GateCheck> checks;
    std::vector<std::string> blockers;
    std::string policy_name;
    std::optional<std::string> evaluated_at;
    bool stale = false;
    std::vector<std::string> allowed_strategies; // empty: any strategy
    std::string default_strategy;
    bool has_conflicts = false;
    std::vector<std::string> conflict_paths;
    friend bool operator==(const Mergeability&, const Mergeability&) = default;
};

// ---- the analysis and the agent review

struct Stats {
    std::int64_t files_changed = 0;
    std::int64_t lines_added = 0;
    std::int64_t lines_removed = 0;
    friend bool operator==(const Stats&, const Stats&) = default;
};

struct Analysis {
    std::string id;
    std::string head_sha;
    std::string status;
    std::optional<Stats> stats;
    std::optional<std::string> error_message;
    friend bool operator==(const Analysis&, const Analysis&) = default;
};

struct RiskFactor {
    std::string rule_key;
    std::string rule_name;
    std::int64_t points = 0;
    std::string severity;
    std::string explanation;
    std::string source;
    friend bool operator==(const RiskFactor&, const RiskFactor&) = default;
};

struct FocusArea {
    std::string file_path;
    std::optional<std::int64_t> line_start;
    std::optional<std::int64_t> line_end;
    std::string severity;
    std::string reason;
    std::string source;
    friend bool operator==(const FocusArea&, const FocusArea&) = default;
};

struct FileNote {
    std::string file_path;
    std::optional<std::string> classification;
    std::string summary;
    friend bool operator==(const FileNote&, const FileNote&) = default;
};

struct AgentReview {
    std::string id;
    std::string head_sha;
    std::string status; // "running" in any case while under way
    std::optional<std::string> recommendation;
    std::optional<std::string> agent_recommendation;
    std::optional<double> confidence;
    std::optional<std::string> summary;
    std::optional<std::string> rationale;
    std::vector<std::string> clamp_reasons;
    std::vector<FocusArea> focus_areas;
    std::vector<FileNote> file_notes;
    std::optional<std::string> model_id;
    std::optional<std::string> error_message;
    std::optional<std::string> started_at;
    std::optional<std::string> completed_at;
    std::int64_t tokens_used = 0;
    std::optional<std::int64_t> token_cap;
    std::optional<std::string> stop_reason;
    bool wrapped_up = false;
    std::optional<std::string> requested_by;
    bool stalled = false;
    std::int64_t step_count = 0;
    std::optional<std::string> last_step_at;
    std::optional<std::string> last_step_summary;
    friend bool operator==(const AgentReview&, const AgentReview&) = default;
};

// ---- findings and conflict files

struct Finding {
    std::string id;
    std::string kind;
    std::string source;
    std::string severity;
    std::string title;
    std::optional<std::string> detail;
    std::optional<std::string> file_path;
    std::optional<std::int64_t> line_start;
    bool active = false;
    friend bool operator==(const Finding&, const Finding&) = default;
};

struct ConflictFile {
    std::string path;
    std::optional<std::string> ours_content;
    std::optional<std::string> theirs_content;
    std::optional<std::string> base_content;
    bool binary = false;
    bool truncated = false;
    friend bool operator==(const ConflictFile&, const ConflictFile&) = default;
};

// ---- spend and the IC budget (amounts in tokens)

struct Estimate {
    std::optional<std::int64_t> tokens;
    std::optional<std::int64_t> low;
    std::optional<std::int64_t> high;
    std::string basis;
    std::int64_t samples = 0;
    std::string sentence;
    bool may_reach_limit = false;
    friend bool operator==(const Estimate&, const Estimate&) = default;
};

struct IcToday {
    std::int64_t used = 0;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> remaining;
    std::string state;
    std::string resets_at;
    friend bool operator==(const IcToday&, const IcToday&) = default;
};

struct Spend {
    std::optional<Estimate> estimate;
    std::optional<std::int64_t> run_cap;
    std::optional<IcToday> ic_budget_today;
    bool ic_budget_unavailable = false;
    friend bool operator==(const Spend&, const Spend&) = default;
};

// A day's count of events against its cap.
struct Count {
    std::int64_t used = 0;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> usual_limit;
    friend bool operator==(const Count&, const Count&) = default;
};

struct Consumer {
    std::string consumer;
    std::string family_label;
    std::string label;
    std::int64_t tokens = 0;
    std::int64_t runs = 0;
    friend bool operator==(const Consumer&, const Consumer&) = default;
};

struct RepoSpend {
    std::string slug;
    std::int64_t today_tokens = 0;
    std::int64_t days = 0;
    std::int64_t window_tokens = 0;
    std::vector<Consumer> by_consumer;
    friend bool operator==(const RepoSpend&, const RepoSpend&) = default;
};

struct BudgetSummary {
    std::string state; // "used_up" in any case: the day's budget is spent
    std::string day;
    std::string resets_at;
    std::int64_t used_tokens = 0;
    std::optional<std::int64_t> limit_tokens; // none: no limit
    std::optional<std::int64_t> percent_used;
    std::int64_t warn_at_percent = 0;
    std::vector<Consumer> by_consumer;
    Count triage_checks;
    Count fix_runs;
    Count automatic_merges;
    std::optional<std::int64_t> usual_limit_tokens;

    [[nodiscard]] bool used_up() const;
    friend bool operator==(const BudgetSummary&, const BudgetSummary&) = default;
};

// ---- review settings

// The five settings as set at one level; each may be unset. Members the
// record does not name are kept, so writing the settings back sends them.
struct SettingsValues {
    std::optional<bool> agent_review_enabled;
    std::optional<std::string> fix_mode;
    std::optional<double> min_merge_confidence;
    std::optional<std::int64_t> human_review_risk_threshold;
    std::optional<bool> resolve_conflicts;
    std::map<std::string, base::json::Value> extra;
    friend bool operator==(const SettingsValues&, const SettingsValues&) = default;
};

// The five settings in force, and where each comes from.
struct EffectiveSettings {
    bool agent_review_enabled = false;
    std::string fix_mode;
    double min_merge_confidence = 0;
    std::int64_t human_review_risk_threshold = 0;
    bool resolve_conflicts = false;
    std::map<std::string, std::string> origins;
    friend bool operator==(const EffectiveSettings&, const EffectiveSettings&) = default;
};

struct ReviewSettings {
    std::string scope;
    std::string scope_slug;
    SettingsValues own;
    EffectiveSettings effective;
    bool can_edit = false;
    friend bool operator==(const ReviewSettings&, const ReviewSettings&) = default;
};

// ---- insights and fixes

struct Fix {
    std::string id;
    std::string title;
    std::string status;
    std::string severity;
    std::string file_path;
    std::int64_t line_start = 0;
    std::int64_t line_end = 0;
    std::optional<std::string> explanation;
    std::string head_sha;
    std::string agent_review_id;
    std::optional<std::string> applied_commit_sha;
    std::optional<std::string> failure_reason;
    bool auto_applied = false;

    [[nodiscard]] bool pending() const;
    friend bool operator==(const Fix&, const Fix&) = default;
};

struct Insights {
    std::string vibe_id;
    std::string head_sha;
    std::int64_t risk_score = 0;
    std::string risk_tier;
    std::vector<RiskFactor> risk_factors;
    std::vector<FocusArea> focus_areas;
    std::optional<Analysis> analysis;
    std::optional<AgentReview> agent_review;
    std::vector<Fix> fixes;
    EffectiveSettings settings;
    bool analysis_stale = false;
    bool can_apply_fixes = false;
    bool can_rerun = false;
    std::optional<Spend> quorvel_spend;
    friend bool operator==(const Insights&, const Insights&) = default;
};

} // namespace tallowin::plugins::kilnor_code
