#pragma once
// An agent's assignments and the questions they put to the user, as the
// plug-in reads them: every member has a default, a null only where the
// member takes none, and a flag's two spellings together are a repeated key.

#include "base/error.hpp"
#include "torvane-sdk/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::torvane {

struct TOption {
    std::string label;
    std::string description;
    friend bool operator==(const TOption&, const TOption&) = default;
};

struct TQuestion {
    torvane_sdk::Uuid id;
    torvane_sdk::Uuid assignment_id;
    std::string question;
    std::string header;
    std::string question_type;
    std::vector<TOption> options; // numbered from 0
    bool multi_select = false;
    std::string status;
    std::optional<std::string> answer;
    std::vector<std::int64_t> selected_options;
    std::optional<std::string> default_answer;
    bool is_required = false; // also sent as `required`
    // Several options may be picked.
    [[nodiscard]] bool is_multi_select() const;
    friend bool operator==(const TQuestion&, const TQuestion&) = default;
};

struct TAssignmentSummary {
    torvane_sdk::Uuid id;
    std::string name;
    std::string goal;
    std::string status;
    std::string approval_status;
    double completion_percentage = 0;
    std::int64_t task_count = 0;
    std::int64_t completed_task_count = 0;
    std::int64_t pending_question_count = 0;
    bool is_waiting_for_user = false; // also sent as `waitingForUser`
    std::string created_at;           // RFC 3339 as sent
    friend bool operator==(const TAssignmentSummary&, const TAssignmentSummary&) = default;
};

struct TTask {
    std::int64_t sequence = 0;
    std::string name;
    std::string task_type;
    std::string status;
    std::optional<std::string> error_message;
    friend bool operator==(const TTask&, const TTask&) = default;
};

struct TAssignment {
    torvane_sdk::Uuid id;
    torvane_sdk::Uuid agent_id;
    std::string agent_name;
    std::string name;
    std::string goal;
    std::string original_request;
    std::string reasoning;
    std::vector<std::string> assumptions;
    std::vector<std::string> risks;
    std::string status;
    bool requires_approval = false;
    std::string approval_status;
    std::optional<std::string> rejection_reason;
    std::optional<std::string> user_feedback;
    std::int64_t priority = 0;
    std::optional<std::int64_t> estimated_duration_minutes;
    double completion_percentage = 0;
    bool is_waiting_for_user = false; // also sent as `waitingForUser`
    std::optional<std::string> failure_reason;
    std::optional<std::string> outcome;
    std::vector<TTask> tasks;
    std::vector<TQuestion> questions;
    friend bool operator==(const TAssignment&, const TAssignment&) = default;
};

[[nodiscard]] base::Result<TAssignment> read_assignment(std::string_view text);
[[nodiscard]] base::Result<TQuestion> read_question(std::string_view text);
[[nodiscard]] base::Result<std::vector<TQuestion>> read_questions(std::string_view text);
[[nodiscard]] base::Result<std::vector<TAssignmentSummary>> read_assignment_summaries(std::string_view text);

} // namespace tallowin::plugins::torvane
