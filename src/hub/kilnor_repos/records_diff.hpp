#pragma once
// The forge's replies about one commit's diff, a comparison of two refs, a
// repository's branches and tags, and a search. Read by the rules of
// records.hpp; these are the repository side's records, apart from the vibe
// side's of the same names.

#include "hub/kilnor_repos/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::hub::kilnor_repos {

// One changed region of a file, as in a unified diff's range line.
struct DiffHunk {
    std::int64_t old_start = 0;
    std::int64_t old_count = 0;
    std::int64_t new_start = 0;
    std::int64_t new_count = 0;
    std::string header;
    std::vector<std::string> lines;
    friend bool operator==(const DiffHunk&, const DiffHunk&) = default;
};

struct FileDiff {
    std::string old_path;
    std::string new_path; // "/dev/null" for a deleted file
    std::string change_kind;
    std::int64_t added_lines = 0;
    std::int64_t deleted_lines = 0;
    bool is_binary = false; // also sent as `binary`
    bool truncated = false; // the forge cut this file's hunks short
    std::vector<DiffHunk> hunks;
    friend bool operator==(const FileDiff&, const FileDiff&) = default;
};

struct CommitDetail {
    Commit commit;
    std::string parent_sha;
    bool is_root = false;  // also sent as `root`
    bool is_merge = false; // also sent as `merge`
    bool truncated = false; // the forge listed only the first files
    std::vector<FileDiff> files;
    std::int64_t total_added = 0;
    std::int64_t total_deleted = 0;
};

struct Compare {
    std::string base_ref;
    std::string head_ref;
    std::string base_sha;
    std::string head_sha;
    std::vector<FileDiff> files;
    std::int64_t total_added = 0;
    std::int64_t total_deleted = 0;
    bool truncated = false;
};

struct RefBundle {
    std::string default_branch;
    std::vector<RefSummary> branches;
    std::vector<RefSummary> tags;
};

struct SearchHit {
    std::string entity_kind; // "kilnor.source-file" and the like, kept as sent
    std::string title;
    std::optional<std::string> snippet; // may carry <mark> highlights
    std::optional<std::string> url;
    double score = 0;
    std::optional<std::string> repository_slug;
    friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

struct SearchResults {
    std::vector<SearchHit> hits;
};

} // namespace tallowin::hub::kilnor_repos
