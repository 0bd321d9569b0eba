#pragma once
// The forge's replies about build pages, a build's artifacts and diagnosis,
// the caller's foundries and mission control. They read as the other
// repository records do (records.hpp): lenient about missing keys and null,
// strict about kinds and repeated keys. State words stay free text.

#include "hub/kilnor_repos/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::hub::kilnor_repos {

struct BuildPage {
    std::vector<BuildRun> items;
    std::int64_t page = 0;
    std::int64_t size = 0;
    std::int64_t total = 0;
};

// One artifact a build published.
struct BuildPublish {
    std::string ecosystem;
    std::string package_name;
    std::string package_version;
    std::string registry_slug;
    bool success = false;
    std::optional<std::string> verdict;
    std::optional<std::string> error_message;
};

// The forge's triager on why a build failed.
struct BuildDiagnosis {
    std::string category;
    std::string summary;
    std::optional<std::string> suggested_fix;
    std::optional<std::string> patch;
    bool rerun_recommended = false;
    std::optional<std::string> model_id; // none: no model ran
};

struct Foundry {
    std::string id; // the forge may send a number
    std::string slug;
    std::string name;
    std::optional<std::string> description;
    std::string my_role;
    std::int64_t member_count = 0;
    std::int64_t repository_count = 0;
};

// Mission control's work in flight.
struct MissionVibe {
    std::optional<std::string> foundry_slug;
    std::string id;
    std::string title;
    std::string status;
    std::string repo_slug;
    std::optional<std::string> author;
    std::int64_t risk_score = 0;
    std::optional<std::string> agent_recommendation;
    std::string updated_at;
    friend bool operator==(const MissionVibe&, const MissionVibe&) = default;
};

struct MissionBuild {
    std::string run_id;
    std::string repo_slug;
    std::string pipeline_name;
    std::string status;
    std::optional<std::string> queued_at;  // empty text: absent
    std::optional<std::string> started_at; // empty text: absent
    std::optional<std::string> commit_sha;
    std::optional<std::string> foundry_slug;
    friend bool operator==(const MissionBuild&, const MissionBuild&) = default;
};

struct InFlightCounts {
    std::int64_t live_vibes = 0;
    std::int64_t running = 0;
    std::int64_t queued = 0;
    std::int64_t proposals_open = 0;
    friend bool operator==(const InFlightCounts&, const InFlightCounts&) = default;
};

struct MissionInFlight {
    std::vector<MissionVibe> vibes;
    std::vector<MissionBuild> builds;
    InFlightCounts counts;
    friend bool operator==(const MissionInFlight&, const MissionInFlight&) = default;
};

// Mission control's list of what needs attention.
struct AttentionItem {
    std::optional<std::string> foundry_slug;
    std::string kind;
    std::string severity;
    std::string title;
    std::string detail;
    std::optional<std::string> repo_slug;
    std::optional<std::string> target_id;
    std::optional<std::int64_t> count; // absent and 0 differ
    std::optional<std::string> at;     // empty text: absent
    friend bool operator==(const AttentionItem&, const AttentionItem&) = default;
};

struct AttentionTotal {
    std::string kind;
    std::int64_t shown = 0;
    std::int64_t total = 0;
    friend bool operator==(const AttentionTotal&, const AttentionTotal&) = default;
};

// Repositories per care state.
struct CareCounts {
    std::int64_t thriving = 0;
    std::int64_t steady = 0;
    std::int64_t quiet = 0;
    std::int64_t neglected = 0;
    friend bool operator==(const CareCounts&, const CareCounts&) = default;
};

struct MissionFoundry {
    std::string slug;
    std::string name;
    std::int64_t live_vibes = 0;
    std::int64_t running = 0;
    std::int64_t queued = 0;
    std::int64_t proposals_open = 0;
    std::int64_t alerts = 0;
    std::int64_t warnings = 0;
    CareCounts care;
    friend bool operator==(const MissionFoundry&, const MissionFoundry&) = default;
};

struct FoundryRef {
    std::string slug;
    std::string name;
};

struct RepoCare {
    std::string repo_slug;
    std::string state; // "neglected" in any case is what mission control lists
    std::int64_t score = 0;
    std::optional<std::string> last_commit_at; // empty text: absent
    std::optional<std::string> last_build_status;
    std::vector<std::string> reasons;
    friend bool operator==(const RepoCare&, const RepoCare&) = default;
};

struct MissionCare {
    std::vector<RepoCare> repos;
    CareCounts counts;
};

struct DriftCounts {
    std::int64_t total = 0;
    std::int64_t minor = 0;
    std::int64_t major = 0;
    std::int64_t missing = 0;
};

struct MissionDrift {
    DriftCounts counts;
};

// Mission control across the caller's foundries.
struct MissionOverview {
    std::vector<MissionFoundry> foundries;
    std::vector<AttentionItem> attention;
    MissionInFlight in_flight;
    std::string computed_at; // any value, as text
};

// Mission control of one foundry.
struct MissionControl {
    FoundryRef foundry;
    MissionInFlight in_flight;
    std::vector<AttentionItem> attention;
    std::vector<AttentionTotal> attention_totals;
    MissionDrift drift;
    MissionCare care;
    std::string computed_at;
};

} // namespace tallowin::hub::kilnor_repos
