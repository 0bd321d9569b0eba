#pragma once
// The tracker's replies as records. A record must carry the fields that make
// it that record (an issue's key, the dashboard's lists); every other member
// has a default. A null where a member takes none, a value of the wrong kind
// and a known key given twice refuse the whole reply.

#include "base/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::briskel {

struct UserSummary {
    std::optional<std::string> id;
    std::string username;
    std::string display_name;
    friend bool operator==(const UserSummary&, const UserSummary&) = default;
};

struct ArtifactType {
    std::string name;
    std::string semantic;
    friend bool operator==(const ArtifactType&, const ArtifactType&) = default;
};

struct StudioSummary {
    std::string slug;
    std::string name;
    friend bool operator==(const StudioSummary&, const StudioSummary&) = default;
};

// One issue in full.
struct Artifact {
    std::string key;
    std::string title;
    std::string description;
    std::string project_key;
    std::optional<ArtifactType> type;
    std::string status;
    std::string priority;
    std::optional<std::string> track_key;
    std::optional<std::string> surge_key;
    std::optional<std::string> sprint_key;
    std::optional<std::string> parent_key;
    std::optional<UserSummary> assignee;
    std::optional<UserSummary> reporter;
    std::vector<std::string> capability_keys;
    std::optional<double> estimate;
    std::optional<std::string> due_date;
    std::optional<std::string> started_at;
    std::optional<std::string> completed_at;
    std::optional<std::string> deferred_at;
    std::string deferral_reason;
    std::string created_at;
    std::string updated_at;
    friend bool operator==(const Artifact&, const Artifact&) = default;
};

// A row of the agent-tools issue list: type and assignee are plain texts here.
struct ToolArtifact {
    std::string key;
    std::string title;
    std::string type;
    std::string status;
    std::string priority;
    std::optional<std::string> assignee;
    std::optional<std::string> surge;
    friend bool operator==(const ToolArtifact&, const ToolArtifact&) = default;
};

// The first page of a project's issues.
struct Page {
    std::vector<Artifact> content;
    std::int64_t total_elements = 0;
    friend bool operator==(const Page&, const Page&) = default;
};

struct ProjectSummary {
    std::string key;
    std::string name;
    std::optional<StudioSummary> studio;
    std::string delivery_type;
    friend bool operator==(const ProjectSummary&, const ProjectSummary&) = default;
};

struct Surge {
    std::string key;
    std::string title;
    std::string phase;
    std::string project_key;
    std::optional<UserSummary> lead;
    std::int64_t capability_count = 0;
    std::int64_t artifact_count = 0;
    std::int64_t finding_count = 0;
    std::string updated_at;
    friend bool operator==(const Surge&, const Surge&) = default;
};

struct Sprint {
    std::string key;
    std::string name;
    std::string goal;
    std::string project_key;
    std::string status;
    std::optional<std::string> start_date;
    std::optional<std::string> end_date;
    std::optional<double> committed_points;
    std::optional<double> completed_points;
    std::int64_t artifact_count = 0;
    friend bool operator==(const Sprint&, const Sprint&) = default;
};

struct BoardActivity {
    std::string project_key;
    std::int64_t cards_in_flight = 0;
    friend bool operator==(const BoardActivity&, const BoardActivity&) = default;
};

// A compact issue of the dashboard.
struct ArtifactSummary {
    std::string key;
    std::string title;
    std::string status;
    std::string priority;
    std::optional<ArtifactType> type;
    std::optional<UserSummary> assignee;
    std::optional<std::string> surge_key;
    std::optional<std::string> sprint_key;
    std::optional<double> estimate;
    friend bool operator==(const ArtifactSummary&, const ArtifactSummary&) = default;
};

struct Finding {
    std::string kind;
    std::string title;
    std::string severity;
    std::string status;
    std::string surge_key;
    std::optional<std::string> resolving_artifact_key;
    std::string surfaced_at;
    friend bool operator==(const Finding&, const Finding&) = default;
};

struct Dashboard {
    std::vector<ProjectSummary> projects;
    std::vector<Surge> active_surges;
    std::vector<Sprint> active_sprints;
    std::vector<BoardActivity> board_activity;
    std::vector<ArtifactSummary> my_artifacts;
    std::vector<Finding> open_findings;
    friend bool operator==(const Dashboard&, const Dashboard&) = default;
};

struct ToolProject {
    std::string key;
    std::string name;
    std::int64_t artifact_count = 0;
    std::int64_t surge_count = 0;
    friend bool operator==(const ToolProject&, const ToolProject&) = default;
};

// Whole JSON texts; null gives none, and only white space may follow the value.
[[nodiscard]] base::Result<std::optional<Artifact>> read_artifact(std::string_view text);
[[nodiscard]] base::Result<std::optional<std::vector<ToolArtifact>>> read_tool_artifacts(std::string_view text);
[[nodiscard]] base::Result<std::optional<Page>> read_page(std::string_view text);
[[nodiscard]] base::Result<std::optional<Dashboard>> read_dashboard(std::string_view text);
[[nodiscard]] base::Result<std::optional<std::vector<ToolProject>>> read_tool_projects(std::string_view text);

} // namespace tallowin::plugins::briskel
