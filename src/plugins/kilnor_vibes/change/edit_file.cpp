/*
 * Changes one existing text file through the forge and opens a vibe for the change. The arguments
 * are checked first, then the current file is read, and only then is the new content saved. That
 * read does three jobs: it shows that the file exists, gives the content to compare with, and
 * yields the base_sha the save is tied to. The answer then tells whether the vibe merged, is
 * waiting or is open for review.
 */
#include "plugins/kilnor_vibes/change/change_verbs.hpp"

#include "plugins/kilnor_vibes/checks.hpp"
#include "plugins/kilnor_vibes/texts.hpp"

// The record tables: a unity batch may hold the reader's body, which then needs them.
#include "plugins/kilnor/vibes/calls.hpp"
#include "plugins/kilnor/vibes/records_json.hpp"
#include "plugins/kilnor/vibes/request.hpp"
#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include <fmt/format.h>

namespace tallowin::plugins::kilnor_vibes {
namespace {

using util::one_line;

// The forge's browser edit takes no larger file.
constexpr std::size_t kMostEditBytes = 524'288;
// Counted in characters, unlike the content limit above, which is in bytes.
constexpr std::size_t kMostEditTitleChars = 300;

std::string edit_file_answer(std::string_view repo, std::string_view path, const SaveResult& saved,
                             std::string_view web_base) {
    const Vibe& vibe = saved.vibe;
    std::string outcome;
    // The order matters: a finished merge is reported first, a reason for waiting comes next, and
    // the review text is left for a vibe that has neither.
    if (saved.merged)
        outcome = fmt::format("merged at once{} — a quick merge is not reviewed by the Quorvel",
                              blank(vibe.merge_commit_sha) ? "" : " (commit " + short_sha(*vibe.merge_commit_sha) + ")");
    else if (!blank(saved.waiting_for))
        outcome = "not merged yet — waiting for: " + one_line(*saved.waiting_for, 300);
    else
        outcome = fmt::format("open for review — the Quorvel reviews it on its own; kilnor.quorvel {{\"vibe\": \"{}\"}} "
                              "for its call",
                              vibe.id);
    return fmt::format("opened vibe {} on {}: `{}` on branch {} → {} ({})\n\"{}\"\n{}\n{}", vibe.id, repo, path,
                       one_line(vibe.source_branch, 80), one_line(vibe.target_branch, 60), one_line(vibe.status, 20),
                       one_line(vibe.title, 200), vibe_web_link(web_base, repo, vibe.id), outcome);
}

} // namespace

Answer vibe_edit_file(const VerbCall& call, const Json& args) {
    auto given_path = util::args::req_str(args, "path");
    if (!given_path) return refused(given_path.error());
    auto path = check_repo_path(*given_path);
    if (!path) return std::unexpected(std::move(path).error());
    auto content = util::args::req_raw_str(args, "content");
    if (!content) return refused(content.error());
    // Content of exactly 524,288 bytes, which is 512 times 1,024, still passes; one byte more is
    // refused.
    if (content->size() > kMostEditBytes)
        return std::unexpected(fmt::format("`content` is {} bytes — kilnor's browser edit takes files up to 512 KiB",
                                           content->size()));
    if (content->contains('\0'))
        return std::unexpected(std::string("`content` contains a NUL byte — only text files can be edited this way"));
    auto title = util::args::opt_str(args, "title");
    if (!title) return refused(title.error());
    // An absent title is allowed and skips the length check; it reaches the save as an empty
    // optional.
    if (*title && util::char_count(**title) > kMostEditTitleChars)
        return std::unexpected(std::string("`title` is longer than 300 characters"));
    auto summary = util::args::opt_str(args, "summary");
    if (!summary) return refused(summary.error());
    auto merge = util::args::opt_bool(args, "merge");
    if (!merge) return refused(merge.error());
    auto repo = kilnor::resolve_repo(args, call.folder, call.web_base, kilnor::checkout_repository(call.confine));
    if (!repo) return refused(repo.error());

    auto current = file_source(call.api, *repo, *path);
    if (!current) {
        SurfaceError error = std::move(current).error();
        // On this read a 409 is taken to mean that the file is not on the default branch, so it
        // gets advice on adding files. The forge's own words are kept at the end, and other
        // failures take the common route below.
        if (error.kind == SurfaceError::Kind::Http && error.status == 409)
            return std::unexpected(fmt::format(
                "`{}` is not an existing file on {}'s default branch — this edit only changes a text file that is "
                "already there (to add files, use kilnor.vibe_author or push a branch and kilnor.vibe_create). kilnor "
                "said: {}",
                *path, *repo, one_line(error.display(), 240)));
        return failed_call(repository_subject(*repo), std::move(error));
    }
    // Stops before the save, so an edit without a change opens no vibe. The comparison is byte for
    // byte, so a differing final newline counts as a change. It has to run before `content` is
    // moved away.
    if (current->content == *content)
        return std::unexpected(fmt::format("nothing changed — `content` is identical to `{}` on {}", *path,
                                           one_line(current->default_branch, 60)));
    // The fields are filled by position, so their order must follow the record's. The path is
    // copied rather than moved because the answer still needs it, and an absent `merge` means no
    // merge at once.
    auto saved = save_file(call.api, *repo,
                           {*path, std::move(*content), current->base_sha, std::move(*title), std::move(*summary),
                            merge->value_or(false)});
    if (!saved) return failed_call(repository_subject(*repo), std::move(saved).error());
    return edit_file_answer(*repo, *path, *saved, call.web_base);
}

} // namespace tallowin::plugins::kilnor_vibes
