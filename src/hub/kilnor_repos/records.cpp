/*
 * Turns the text of a forge reply into a typed record or a list of them, by handing it to the JSON
 * reader with the field tables of records_json.hpp. The template is defined here and not in the
 * header, so callers depend on the instantiations listed below: a type left out of the list still
 * compiles in a caller but fails to link.
 */
#include "hub/kilnor_repos/records.hpp"

#include "hub/kilnor_repos/records_json.hpp"

namespace tallowin::hub::kilnor_repos {

template <class T>
base::Result<std::optional<T>> read_forge_record(std::string_view text) {
    // Reading into an optional keeps a null reply (a success holding none) apart from a refused
    // one (an error).
    return base::json::from_text<std::optional<T>>(text);
}

// Null gives a Commit whose sha is empty; any other value goes through Commit's field table and so
// must bring its sha.
base::Result<Commit> commit_or_empty(const base::json::Value& value) {
    if (value.is_null()) return Commit{};
    return base::json::from_value<Commit>(value);
}

// Instantiates the reader for one T and for a list of T. The last line has no semicolon because
// each use supplies it.
#define KILNOR_REPOS_READER(T)                                                                                         \
    template base::Result<std::optional<T>> read_forge_record<T>(std::string_view);                                    \
    template base::Result<std::optional<std::vector<T>>> read_forge_record<std::vector<T>>(std::string_view)

KILNOR_REPOS_READER(Repository);
KILNOR_REPOS_READER(BuildRun);
KILNOR_REPOS_READER(BuildMirror);
KILNOR_REPOS_READER(RefSummary);
KILNOR_REPOS_READER(TreeEntry);
KILNOR_REPOS_READER(Commit);
KILNOR_REPOS_READER(RecentChange);
KILNOR_REPOS_READER(Improvement);
// Instantiated without the macro, these whole replies have no list form: reading a vector of
// TreeListing would not link.
template base::Result<std::optional<TreeListing>> read_forge_record<TreeListing>(std::string_view);
template base::Result<std::optional<Blob>> read_forge_record<Blob>(std::string_view);
template base::Result<std::optional<CommitList>> read_forge_record<CommitList>(std::string_view);
template base::Result<std::optional<RecentChanges>> read_forge_record<RecentChanges>(std::string_view);
template base::Result<std::optional<NavCounts>> read_forge_record<NavCounts>(std::string_view);

// Diffs, refs and search hits.
KILNOR_REPOS_READER(FileDiff);
KILNOR_REPOS_READER(DiffHunk);
KILNOR_REPOS_READER(SearchHit);
template base::Result<std::optional<CommitDetail>> read_forge_record<CommitDetail>(std::string_view);
template base::Result<std::optional<Compare>> read_forge_record<Compare>(std::string_view);
template base::Result<std::optional<RefBundle>> read_forge_record<RefBundle>(std::string_view);
template base::Result<std::optional<SearchResults>> read_forge_record<SearchResults>(std::string_view);
// Build pages, artifacts, diagnoses, foundries and mission control.
template base::Result<std::optional<BuildPage>> read_forge_record<BuildPage>(std::string_view);
KILNOR_REPOS_READER(BuildPublish);
template base::Result<std::optional<BuildDiagnosis>> read_forge_record<BuildDiagnosis>(std::string_view);
KILNOR_REPOS_READER(Foundry);
template base::Result<std::optional<MissionOverview>> read_forge_record<MissionOverview>(std::string_view);
template base::Result<std::optional<MissionControl>> read_forge_record<MissionControl>(std::string_view);

#undef KILNOR_REPOS_READER

} // namespace tallowin::hub::kilnor_repos
