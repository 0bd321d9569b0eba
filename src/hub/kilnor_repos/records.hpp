#pragma once
// The forge's replies about repositories, refs, trees, files, commits and
// builds. A record without the fields that make it one (a repository's
// slug, a commit's sha, a listing's entries) is refused; every other field
// reads leniently: a missing key or null is its empty value, identifiers
// that come as numbers become text, unknown keys are skipped; but a value of
// the wrong kind or a key given twice refuses the whole reply. The records
// carry data only: no state word is checked and no time is parsed here.

#include "base/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::json {
class Value;
}

namespace tallowin::hub::kilnor_repos {

struct Repository {
    std::string id; // the forge may send a number
    std::string slug;
    std::string display_name;
    std::optional<std::string> description;
    std::string ecosystem;
    std::string default_branch;
    std::string visibility;
    bool archived = false;
    bool is_mirror = false;
    std::optional<std::string> upstream_repo_url;
    std::string created_at;
    std::string updated_at;
    friend bool operator==(const Repository&, const Repository&) = default;
};

struct BuildMirror {
    std::string status;
    std::optional<std::string> pinned_reference;
    std::optional<std::string> rolled_service;
    std::optional<std::string> rollout_state;
    std::optional<std::string> message;
    friend bool operator==(const BuildMirror&, const BuildMirror&) = default;
};

struct BuildRun {
    std::string id;
    std::string pipeline_id;
    std::string repository_slug;
    std::string status;
    std::string triggered_by;
    std::string commit_sha;
    std::string ref;
    std::string worker_pool;
    std::optional<std::string> worker_id;
    std::string created_at;
    std::optional<std::string> leased_at;
    std::optional<std::string> started_at;
    std::optional<std::string> finished_at;
    std::optional<std::string> image_digest;
    std::optional<std::string> image_tag;
    std::optional<std::string> error_message;
    std::optional<std::string> failed_step_name;
    std::int64_t cpu_seconds_x1000 = 0;
    std::int64_t peak_rss_bytes = 0;
    std::optional<BuildMirror> mirror;
    friend bool operator==(const BuildRun&, const BuildRun&) = default;
};

struct RefSummary {
    std::string name;
    std::string sha;
    std::string full_name;
    friend bool operator==(const RefSummary&, const RefSummary&) = default;
};

struct TreeEntry {
    std::string name;
    std::string sha;
    std::int64_t mode = 0;
    std::string kind; // "tree" a folder, "commit" a submodule, else a file
    friend bool operator==(const TreeEntry&, const TreeEntry&) = default;
};

struct Commit {
    std::string sha;
    std::vector<std::string> parents;
    std::string author;
    std::string author_email;
    std::int64_t authored_at = 0; // Unix seconds
    std::string committer;
    std::int64_t committed_at = 0;
    std::string message;
    friend bool operator==(const Commit&, const Commit&) = default;
};

struct RecentChange {
    std::string path;
    std::optional<std::string> previous_path;
    std::string change_kind;
    std::string last_sha;
    std::int64_t last_committed_at = 0;
    std::string last_author;
    std::string last_message;
    friend bool operator==(const RecentChange&, const RecentChange&) = default;
};

// The replies that hold the records above.
struct TreeListing {
    std::string commit_sha;
    std::string path;
    std::vector<TreeEntry> entries;
};

struct Blob {
    std::string sha;
    std::string commit_sha;
    std::string path;
    std::uint64_t size = 0;
    bool binary = false; // also sent as `isBinary`
    bool truncated = false; // only the first 1,000,000 bytes came
    std::string encoding;
    std::optional<std::string> content;
};

struct CommitList {
    std::string ref;
    std::string resolved_sha;
    std::vector<Commit> commits;
};

struct RecentChanges {
    std::string ref;
    std::string resolved_sha;
    std::vector<RecentChange> changes;
};

// A repository's counts for its overview.
struct NavCounts {
    std::string issues_mode;
    std::optional<std::uint64_t> issues_open;
    std::uint64_t vibes_open = 0;
    std::uint64_t specs_needing_attention = 0;
    bool has_build_system = false;
    std::uint64_t builds_failed_24h = 0;
};

// An improvement: the forge's issue-like item of a repository. Its words
// (status, kind, severity, resolution) stay as sent, in any case.
struct Improvement {
    std::string id; // the forge may send a number
    std::int64_t number = 0;
    std::string title;
    std::optional<std::string> body;
    std::string status;
    std::string severity;
    std::string kind;
    std::vector<std::string> labels;
    std::string opened_by;
    std::optional<std::string> opened_by_name;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> closed_at; // never present and empty
    std::optional<std::string> transferred_to_briskel_urn;
    std::optional<std::string> resolution;
    std::optional<std::string> resolution_note;
    std::optional<std::string> resolved_by_vibe_id; // never present and empty
    friend bool operator==(const Improvement&, const Improvement&) = default;
};

// A whole reply text read as one T (a record above, or a list of them):
// null or nothing but white space gives none, text after the value refuses.
template <class T>
[[nodiscard]] base::Result<std::optional<T>> read_forge_record(std::string_view text);

// One commit from a value that may be null (the commit of a commit's detail).
[[nodiscard]] base::Result<Commit> commit_or_empty(const base::json::Value& value);

} // namespace tallowin::hub::kilnor_repos
