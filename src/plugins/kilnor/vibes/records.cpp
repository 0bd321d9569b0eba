/*
 * Instantiates the JSON reader for the vibe-side replies in this one translation unit, where both
 * the reader template and the field tables are visible. Code that sees only the declaration of
 * read_record links against these instances. The instantiations stand in the kilnor namespace
 * because C++ requires them in a namespace that encloses the template.
 */
#include "plugins/kilnor/vibes/records.hpp"

#include "plugins/kilnor/read_record_json.hpp"
#include "plugins/kilnor/vibes/records_json.hpp"

#include <vector>

namespace tallowin::plugins::kilnor {

namespace vibes = kilnor_vibes;
// A new reply type needs its own line here as well as a field table. ChainStep, ChainBuild, Hunk
// and VibeBuild have none because they are read as parts of larger records.
template base::Result<std::optional<vibes::Vibe>> read_record<vibes::Vibe>(std::string_view);
// A list is a type of its own to the template, so the instance for Vibe does not cover a reply
// that is an array of vibes.
template base::Result<std::optional<std::vector<vibes::Vibe>>> read_record<std::vector<vibes::Vibe>>(std::string_view);
template base::Result<std::optional<vibes::Chain>> read_record<vibes::Chain>(std::string_view);
template base::Result<std::optional<vibes::Dispatch>> read_record<vibes::Dispatch>(std::string_view);
template base::Result<std::optional<vibes::FileSource>> read_record<vibes::FileSource>(std::string_view);
template base::Result<std::optional<vibes::InsightRun>> read_record<vibes::InsightRun>(std::string_view);
template base::Result<std::optional<vibes::QuorvelLog>> read_record<vibes::QuorvelLog>(std::string_view);
template base::Result<std::optional<vibes::RepoAgent>> read_record<vibes::RepoAgent>(std::string_view);
template base::Result<std::optional<vibes::RefBundle>> read_record<vibes::RefBundle>(std::string_view);
template base::Result<std::optional<vibes::VibeDetail>> read_record<vibes::VibeDetail>(std::string_view);
template base::Result<std::optional<vibes::Compare>> read_record<vibes::Compare>(std::string_view);
template base::Result<std::optional<vibes::SaveResult>> read_record<vibes::SaveResult>(std::string_view);
template base::Result<std::optional<std::vector<vibes::Chain>>>
    read_record<std::vector<vibes::Chain>>(std::string_view);
// In calls.hpp, refs, files, diffs and steps come inside RefBundle, VibeDetail, Compare and
// QuorvelLog; these instances read the same lists as replies of their own.
template base::Result<std::optional<std::vector<vibes::RefSummary>>>
    read_record<std::vector<vibes::RefSummary>>(std::string_view);
template base::Result<std::optional<std::vector<vibes::VibeFile>>>
    read_record<std::vector<vibes::VibeFile>>(std::string_view);
template base::Result<std::optional<std::vector<vibes::FileDiff>>>
    read_record<std::vector<vibes::FileDiff>>(std::string_view);
template base::Result<std::optional<std::vector<vibes::Step>>> read_record<std::vector<vibes::Step>>(std::string_view);
template base::Result<std::optional<std::vector<vibes::FixFailure>>>
    read_record<std::vector<vibes::FixFailure>>(std::string_view);
// Only the list form exists, as list_vibes is the call that returns these.
template base::Result<std::optional<std::vector<vibes::RecentVibe>>>
    read_record<std::vector<vibes::RecentVibe>>(std::string_view);

} // namespace tallowin::plugins::kilnor
