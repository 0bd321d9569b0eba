/*
 * Maps the tracker's JSON replies onto the plug-in's structs and offers one reader for each kind
 * of reply. Each Record specialisation pairs JSON names with member pointers. The specialisations
 * stand at global scope, since one can be declared only in a namespace that encloses its template,
 * and ahead of the readers, since they must be declared before from_text is instantiated with
 * them. The calls in api.hpp and api.cpp take a reader by address and turn its empty optional into
 * a failure.
 */
#include "plugins/briskel/records.hpp"

#include "base/json.hpp"
#include "rest/key_text.hpp"

namespace json = base::json;
using json::Default;
using json::field;
namespace pb = tallowin::plugins::briskel;

// The strings are the tracker's spelling and the pointers are ours, so `displayName` lands in
// display_name, and renaming a member does not change what is read. id is the one entry here
// without Default.
template <>
struct base::json::Record<pb::UserSummary> {
    using U = pb::UserSummary;
    static constexpr std::string_view name = "UserSummary";
    static constexpr auto fields = std::tuple{
        field("id", &U::id),
        field("username", &U::username, Default),
        field("displayName", &U::display_name, Default),
    };
};

// issue_text prints a type only when its name is not blank, and the semantic only beside a name.
template <>
struct base::json::Record<pb::ArtifactType> {
    using T = pb::ArtifactType;
    static constexpr std::string_view name = "ArtifactType";
    static constexpr auto fields = std::tuple{
        field("name", &T::name, Default),
        field("semantic", &T::semantic, Default),
    };
};

template <>
struct base::json::Record<pb::StudioSummary> {
    using S = pb::StudioSummary;
    static constexpr std::string_view name = "StudioSummary";
    static constexpr auto fields = std::tuple{
        field("slug", &S::slug, Default),
        field("name", &S::name, Default),
    };
};

// One whole issue, the reply both to a GET by key and to post_artifact. Entries such as type and
// assignee carry no Default; issue_text tests them for a value before use.
template <>
struct base::json::Record<pb::Artifact> {
    using A = pb::Artifact;
    static constexpr std::string_view name = "Artifact";
    // The issue's own key is read through KeyText, while keys that point elsewhere, such as
    // projectKey and surgeKey, are plain fields. The other records keep the same split.
    static constexpr auto fields = std::tuple{
        field_with<tallowin::plugins::util::KeyText>("key", &A::key),
        field("title", &A::title, Default),
        field("description", &A::description, Default),
        field("projectKey", &A::project_key, Default),
        field("type", &A::type),
        field("status", &A::status, Default),
        field("priority", &A::priority, Default),
        field("trackKey", &A::track_key),
        field("surgeKey", &A::surge_key),
        field("sprintKey", &A::sprint_key),
        field("parentKey", &A::parent_key),
        field("assignee", &A::assignee),
        field("reporter", &A::reporter),
        field("capabilityKeys", &A::capability_keys, Default),
        field("estimate", &A::estimate),
        field("dueDate", &A::due_date),
        field("startedAt", &A::started_at),
        field("completedAt", &A::completed_at),
        field("deferredAt", &A::deferred_at),
        field("deferralReason", &A::deferral_reason, Default),
        field("createdAt", &A::created_at, Default),
        field("updatedAt", &A::updated_at, Default),
    };
};

// A row of the agent-tools issue list, with fewer entries than Artifact. issues trims the status
// and compares it with kActive by exact spelling, so `open` in lower case would not count as
// active.
template <>
struct base::json::Record<pb::ToolArtifact> {
    using T = pb::ToolArtifact;
    static constexpr std::string_view name = "ToolArtifact";
    static constexpr auto fields = std::tuple{
        field_with<tallowin::plugins::util::KeyText>("key", &T::key),
        field("title", &T::title, Default),
        field("type", &T::type, Default),
        field("status", &T::status, Default),
        field("priority", &T::priority, Default),
        field("assignee", &T::assignee),
        field("surge", &T::surge),
    };
};

// The paged list wraps its rows in an object, where the agent-tools lists are bare arrays. content
// is the entry without Default.
template <>
struct base::json::Record<pb::Page> {
    using P = pb::Page;
    static constexpr std::string_view name = "Page";
    static constexpr auto fields = std::tuple{
        field("content", &P::content),
        field("totalElements", &P::total_elements, Default),
    };
};

template <>
struct base::json::Record<pb::ProjectSummary> {
    using P = pb::ProjectSummary;
    static constexpr std::string_view name = "ProjectSummary";
    static constexpr auto fields = std::tuple{
        field_with<tallowin::plugins::util::KeyText>("key", &P::key),
        field("name", &P::name, Default),
        field("studio", &P::studio),
        field("deliveryType", &P::delivery_type, Default),
    };
};

template <>
struct base::json::Record<pb::Surge> {
    using S = pb::Surge;
    static constexpr std::string_view name = "Surge";
    static constexpr auto fields = std::tuple{
        field_with<tallowin::plugins::util::KeyText>("key", &S::key),
        field("title", &S::title, Default),
        field("phase", &S::phase, Default),
        field("projectKey", &S::project_key, Default),
        field("lead", &S::lead),
        field("capabilityCount", &S::capability_count, Default),
        field("artifactCount", &S::artifact_count, Default),
        field("findingCount", &S::finding_count, Default),
        field("updatedAt", &S::updated_at, Default),
    };
};

// Besides the key, the dates and the two point values are the entries without Default.
template <>
struct base::json::Record<pb::Sprint> {
    using S = pb::Sprint;
    static constexpr std::string_view name = "Sprint";
    static constexpr auto fields = std::tuple{
        field_with<tallowin::plugins::util::KeyText>("key", &S::key),
        field("name", &S::name, Default),
        field("goal", &S::goal, Default),
        field("projectKey", &S::project_key, Default),
        field("status", &S::status, Default),
        field("startDate", &S::start_date),
        field("endDate", &S::end_date),
        field("committedPoints", &S::committed_points),
        field("completedPoints", &S::completed_points),
        field("artifactCount", &S::artifact_count, Default),
    };
};

// This record has no key of its own; projectKey names the project and is read as a plain field.
template <>
struct base::json::Record<pb::BoardActivity> {
    using B = pb::BoardActivity;
    static constexpr std::string_view name = "BoardActivity";
    static constexpr auto fields = std::tuple{
        field("projectKey", &B::project_key),
        field("cardsInFlight", &B::cards_in_flight, Default),
    };
};

// Overlaps with Artifact and ToolArtifact but shares nothing with them, so a new entry has to be
// added to each record that needs it.
template <>
struct base::json::Record<pb::ArtifactSummary> {
    using A = pb::ArtifactSummary;
    static constexpr std::string_view name = "ArtifactSummary";
    static constexpr auto fields = std::tuple{
        field_with<tallowin::plugins::util::KeyText>("key", &A::key),
        field("title", &A::title, Default),
        field("status", &A::status, Default),
        field("priority", &A::priority, Default),
        field("type", &A::type),
        field("assignee", &A::assignee),
        field("surgeKey", &A::surge_key),
        field("sprintKey", &A::sprint_key),
        field("estimate", &A::estimate),
    };
};

// Both keys here point to other records, so neither goes through KeyText. title and
// resolvingArtifactKey are the entries without Default.
template <>
struct base::json::Record<pb::Finding> {
    using F = pb::Finding;
    static constexpr std::string_view name = "Finding";
    static constexpr auto fields = std::tuple{
        field("kind", &F::kind, Default),
        field("title", &F::title),
        field("severity", &F::severity, Default),
        field("status", &F::status, Default),
        field("surgeKey", &F::surge_key, Default),
        field("resolvingArtifactKey", &F::resolving_artifact_key),
        field("surfacedAt", &F::surfaced_at, Default),
    };
};

// The whole reply of /api/dashboard, decoded in one go for my_work. projects and myArtifacts carry
// no Default; the other four lists do.
template <>
struct base::json::Record<pb::Dashboard> {
    using D = pb::Dashboard;
    static constexpr std::string_view name = "Dashboard";
    static constexpr auto fields = std::tuple{
        field("projects", &D::projects),
        field("activeSurges", &D::active_surges, Default),
        field("activeSprints", &D::active_sprints, Default),
        field("boardActivity", &D::board_activity, Default),
        field("myArtifacts", &D::my_artifacts),
        field("openFindings", &D::open_findings, Default),
    };
};

// projects matches its query against key and name, and prints the two counts as they come.
template <>
struct base::json::Record<pb::ToolProject> {
    using T = pb::ToolProject;
    static constexpr std::string_view name = "ToolProject";
    static constexpr auto fields = std::tuple{
        field_with<tallowin::plugins::util::KeyText>("key", &T::key),
        field("name", &T::name, Default),
        field("artifactCount", &T::artifact_count, Default),
        field("surgeCount", &T::surge_count, Default),
    };
};

namespace tallowin::plugins::briskel {

// The outer optional keeps null apart from a record: null gives an empty one, which util::present
// turns into the kEmptyBody failure. Text that does not decode is an error of the Result instead.
base::Result<std::optional<Artifact>> read_artifact(std::string_view text) {
    return json::from_text<std::optional<Artifact>>(text);
}
// The rows belong to the caller once decoded, and issues erases from them in place.
base::Result<std::optional<std::vector<ToolArtifact>>> read_tool_artifacts(std::string_view text) {
    return json::from_text<std::optional<std::vector<ToolArtifact>>>(text);
}
base::Result<std::optional<Page>> read_page(std::string_view text) {
    return json::from_text<std::optional<Page>>(text);
}
base::Result<std::optional<Dashboard>> read_dashboard(std::string_view text) {
    return json::from_text<std::optional<Dashboard>>(text);
}
// `[]` is a record with nothing in it and leads projects to say that no projects can be seen,
// while `null` is reported as an empty body.
base::Result<std::optional<std::vector<ToolProject>>> read_tool_projects(std::string_view text) {
    return json::from_text<std::optional<std::vector<ToolProject>>>(text);
}

} // namespace tallowin::plugins::briskel
