/*
 * Answers with one commit: heading, author line, indented message, totals and the diff. The
 * arguments are checked first, then the repository is resolved and a single record fetched, and
 * the text is built up in one string from top to bottom. That order matters, because render_diff
 * measures what is already in the string to decide how much of the diff still fits.
 */
#include "plugins/kilnor_repos/browse/common.hpp"
#include "plugins/kilnor_repos/diff/render.hpp"
#include "plugins/kilnor_repos/diff/verbs.hpp"

#include <fmt/format.h>

namespace tallowin::plugins::kilnor_repos {
namespace {

constexpr std::uint64_t kDefaultDiffChars = 3'500;
constexpr std::uint64_t kMostDiffChars = 3'800;
constexpr std::uint64_t kLeastDiffChars = 200;
// The message is held to this many characters and to kMessageLines lines, which keeps a long one
// from using up the room for the diff.
constexpr std::size_t kMessageChars = 900;
constexpr std::size_t kMessageLines = 20;

// A diff over the reply cap gets its own text with other ways to read it, using the limit carried
// in the error; other kinds go through note_error with the commit and repository named.
std::string commit_failure(std::string_view sha, const KilnorApi& api, std::string_view repo, SurfaceError error) {
    if (error.kind == SurfaceError::Kind::TooLarge)
        return too_large_diff_text(
            fmt::format("commit {}", sha), error.limit,
            fmt::format("{}/commits/{}/{}", api.repository_url(repo), sha, sha),
            fmt::format(R"(kilnor.read_file {{"ref": "{}", "path": …}} and the same at its parent )"
                        R"((kilnor.commits {{"ref": "{}", "limit": 2}} names it))",
                        sha, sha));
    return note_error(std::move(error), fmt::format("commit {} in repository `{}`", sha, repo));
}

std::string byline(const records::CommitDetail& detail, const KilnorApi& api) {
    const records::Commit& c = detail.commit;
    std::string line =
        fmt::format("by {}, {}", util::one_line(c.author, 60), util::relative_age(c.authored_at, api.clock));
    const std::string_view committer = base::trim(c.committer);
    // The committer is named only when it differs from the author after trimming, so a commit made
    // and recorded by one person shows one name.
    if (!committer.empty() && committer != base::trim(c.author))
        line += " (committed by " + util::one_line(c.committer, 60) + ")";
    if (detail.is_merge) line += fmt::format("; a merge of {} parents", c.parents.size());
    if (detail.is_root) line += "; the root commit";
    return line + "\n";
}

std::string message_lines(std::string_view message) {
    // Clipped before it is split, so the last line shown may end in the middle of a sentence.
    const std::string cut = util::clip(util::sanitize_untrusted(base::trim(message)), kMessageChars);
    // A blank message adds nothing, not even an empty line, and the totals follow the byline
    // directly.
    if (cut.empty()) return {};
    std::string out;
    std::size_t written = 0;
    for (std::string_view line : base::split(cut, '\n')) {
        // The count rises after the comparison: twenty lines are written and the twenty-first ends
        // the loop.
        if (written++ == kMessageLines) break;
        // Messages with CRLF line ends leave a carriage return behind after the split on newline.
        if (line.ends_with('\r')) line.remove_suffix(1);
        out += fmt::format("    {}\n", line);
    }
    return out;
}

} // namespace

base::Result<std::size_t> diff_chars_arg(const base::json::Value& args) {
    const auto asked = TALLOWIN_TRY(util::args::opt_u64(args, "max_chars", kDefaultDiffChars, kMostDiffChars));
    // Small requests are raised, not refused: 50 becomes 200, while 1,000 stays as it is.
    // `compare` takes its limit from here too.
    return static_cast<std::size_t>(std::max(asked, kLeastDiffChars));
}

Answer commit(const KilnorApi& api, const base::json::Value& args) {
    auto sha = sha_arg(args);
    if (!sha) return refused(sha.error());
    auto path = path_arg(args);
    if (!path) return refused(path.error());
    auto max_chars = diff_chars_arg(args);
    if (!max_chars) return refused(max_chars.error());
    auto repo = api.resolve_repo(args);
    if (!repo) return refused(repo.error());
    // Neither `path` nor `max_chars` goes into the request; the record arrives whole and both only
    // shape the rendering below.
    auto detail = get_record<records::CommitDetail>(api, git_path(*repo, "/commit/" + util::encode_segment(*sha)),
                                                    "the commit");
    if (!detail) return std::unexpected(commit_failure(*sha, api, *repo, std::move(detail).error()));

    std::string text = fmt::format("commit {} — {}\n", util::one_line(detail->commit.sha, 64), *repo);
    text += byline(*detail, api);
    text += message_lines(detail->commit.message);
    text += totals_line(detail->files.size(), detail->total_added, detail->total_deleted);
    render_diff(text, detail->files, *path, *max_chars, detail->truncated);
    return text;
}

} // namespace tallowin::plugins::kilnor_repos
