/*
 * Two verbs about refs: one lists a repository's branches and tags, the other compares two refs.
 * The listing comes from a single fetched bundle, puts the default branch first and cuts both
 * lists at a fixed length with a count of the rest. The comparison checks its arguments, resolves
 * the repository, fetches the record and leaves the layout to the shared diff renderer.
 */
#include "plugins/kilnor_repos/browse/common.hpp"
#include "plugins/kilnor_repos/diff/render.hpp"
#include "plugins/kilnor_repos/diff/verbs.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::plugins::kilnor_repos {
namespace {

// Branches and tags have separate limits, so a long list of branches does not push the tags out.
constexpr std::size_t kListedBranches = 60;
constexpr std::size_t kListedTags = 30;

std::string ref_line(const records::RefSummary& ref) {
    return fmt::format("- {} {}", util::one_line(ref.name, 120), short_sha(ref.sha));
}

// Serves both ends of a comparison; `key` is passed to the validator as well, so that a refusal
// can name the end it concerns.
base::Result<std::string> ref_end(const base::json::Value& args, std::string_view key) {
    const auto given = TALLOWIN_TRY(util::args::req_str(args, key));
    return validate_ref_path(key, given);
}

} // namespace

Answer branches(const KilnorApi& api, const base::json::Value& args) {
    auto repo = api.resolve_repo(args);
    if (!repo) return refused(repo.error());
    auto refs = get_record<records::RefBundle>(api, git_path(*repo, "/refs"), "the refs");
    if (!refs) return std::unexpected(note_repository_error(*repo, std::move(refs).error()));

    const std::string_view default_branch = base::trim(refs->default_branch);
    // A blank default names no branch, not the branches without a name.
    const auto is_default = [&](const records::RefSummary& r) {
        // Both sides are trimmed, as default_branch was above; otherwise stray blanks around a
        // name would hide the match.
        return !default_branch.empty() && base::trim(r.name) == default_branch;
    };
    // A reference to the fetched record, which the partition reorders in place.
    std::vector<records::RefSummary>& listed = refs->branches;
    // Done before the cut at kListedBranches: a default branch that the forge lists 75th still
    // appears, now first. Being stable, the partition keeps the forge's order among the others.
    std::ranges::stable_partition(listed, is_default);

    std::string text = fmt::format("{} — default branch {}\n", *repo,
                                   default_branch.empty() ? std::string("?") : util::one_line(default_branch, 80));
    text += counted(listed.size(), "branch", "branches") + ":\n";
    for (std::size_t i = 0; i < std::min(listed.size(), kListedBranches); ++i)
        text += ref_line(listed[i]) + (is_default(listed[i]) ? " (default)\n" : "\n");
    // With 75 branches, 60 are listed and this says +15 more.
    if (listed.size() > kListedBranches) text += fmt::format("(+{} more)\n", listed.size() - kListedBranches);

    const std::vector<records::RefSummary>& tags = refs->tags;
    // Without tags the answer ends here, with no "0 tags" heading.
    if (tags.empty()) return text;
    text += counted(tags.size(), "tag", "tags") + ":\n";
    for (std::size_t i = 0; i < std::min(tags.size(), kListedTags); ++i) text += ref_line(tags[i]) + "\n";
    if (tags.size() > kListedTags) text += fmt::format("(+{} more)", tags.size() - kListedTags);
    return text;
}

Answer compare(const KilnorApi& api, const base::json::Value& args) {
    // The base is checked before the head, so when both are bad the base is the one reported.
    auto base_ref = ref_end(args, "base");
    if (!base_ref) return refused(base_ref.error());
    auto head_ref = ref_end(args, "head");
    if (!head_ref) return refused(head_ref.error());
    auto path = path_arg(args);
    if (!path) return refused(path.error());
    auto max_chars = diff_chars_arg(args);
    if (!max_chars) return refused(max_chars.error());
    auto repo = api.resolve_repo(args);
    if (!repo) return refused(repo.error());
    auto compared = get_record<records::Compare>(
        api, git_path(*repo, "/compare") + query_string({{"base", *base_ref}, {"head", *head_ref}}),
        "the comparison");
    // The refs are passed on as they were asked for, since a failed fetch leaves no record to take
    // names from.
    if (!compared)
        return std::unexpected(compare_failure_text(*base_ref, *head_ref, api, *repo, std::move(compared).error()));
    return render_compare(*compared, *repo, *path, *max_chars);
}

} // namespace tallowin::plugins::kilnor_repos
