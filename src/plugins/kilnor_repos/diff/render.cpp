/*
 * Lays out diffs as text for one bounded answer. A list of files comes first, then the hunks of
 * the selected files, written piece by piece until a character budget runs out, then marks for
 * what was left out. The budget is worked out from the text already present, so callers must add
 * their headings before calling render_diff. The same code serves single commits and comparisons;
 * the texts for diffs too large to fetch are also made here.
 */
#include "plugins/kilnor_repos/diff/render.hpp"

#include "plugins/kilnor_repos/browse/common.hpp"
#include "plugins/util/text.hpp"
#include "rest/path_encode.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

namespace tallowin::plugins::kilnor_repos {
namespace {

constexpr std::size_t kListedDiffFiles = 40;
// The answer the dispatcher passes on, and what is kept back from it for marks.
constexpr std::size_t kDiffAnswerChars = 4'000;
// Marks such as the clipping notice are appended outside the budget, so room for them is set aside
// beforehand.
constexpr std::size_t kDiffMarkRoom = 300;
constexpr std::size_t kDiffPathChars = 200;
constexpr std::size_t kHunkLineChars = 220;

// A file counts as deleted when its new side is blank or /dev/null; its old path is then the one
// to show.
bool no_new_path(std::string_view new_path) { return base::trim(new_path).empty() || new_path == "/dev/null"; }

std::string shown_path(const records::FileDiff& f) {
    return util::one_line(no_new_path(f.new_path) ? f.old_path : f.new_path, kDiffPathChars);
}

// Binary files, and files without hunks such as a pure rename, appear in the file list but get no
// section.
bool shown_in_diff(const records::FileDiff& f) { return !f.is_binary && !f.hunks.empty(); }

std::string file_line(const records::FileDiff& f) {
    std::string line = fmt::format("- {} +{} −{} {}", platform::text::ascii_lower(util::one_line(f.change_kind, 12)),
                                   f.added_lines, f.deleted_lines, shown_path(f));
    const std::string_view old_path = base::trim(f.old_path);
    // Names the old path when it differs, as for a rename: "b.txt (from a.txt)". A deleted file is
    // already shown by its old path, so nothing is added.
    if (old_path != base::trim(f.new_path) && !old_path.empty() && !no_new_path(f.new_path))
        line += " (from " + util::one_line(f.old_path, kDiffPathChars) + ")";
    if (f.is_binary) line += " [binary]";
    return line + "\n";
}

bool selected(const records::FileDiff& f, const std::optional<std::string>& path) {
    if (!path) return true;
    // The old path matches too, so a renamed file is found under either name and a deleted one
    // under the name it had.
    return (!no_new_path(f.new_path) && f.new_path == *path) || f.old_path == *path;
}

// Pieces of the diff body within the budget; what does not fit is refused.
class DiffBudget {
public:
    // Holds a reference to the caller's string, which must outlive it. Text appended directly to
    // that string lands in order between the pieces but is not charged.
    DiffBudget(std::string& out, std::size_t chars) : out_(out), left_(chars) {}
    bool put(std::string piece) {
        piece += '\n';
        // Counted with the newline, so even an empty piece costs one and a budget of 0 refuses
        // everything.
        const std::size_t cost = util::char_count(piece);
        // A piece goes in whole or not at all, and a refusal leaves the budget unchanged. A
        // shorter piece could still fit afterwards, so callers stop at the first refusal to avoid
        // gaps in the diff.
        if (cost > left_) return false;
        left_ -= cost;
        out_ += piece;
        return true;
    }

private:
    std::string& out_;
    std::size_t left_;
};

} // namespace

std::string totals_line(std::size_t files, std::int64_t added, std::int64_t deleted) {
    return fmt::format("{} · +{} −{}\n", counted(files, "file", "files"), group_digits(added), group_digits(deleted));
}

void render_diff(std::string& text, const std::vector<records::FileDiff>& files,
                 const std::optional<std::string>& path, std::size_t max_chars, bool cut_short) {
    // The list is not narrowed by `path`; only the sections further down are.
    for (std::size_t i = 0; i < std::min(files.size(), kListedDiffFiles); ++i) text += file_line(files[i]);
    if (files.size() > kListedDiffFiles)
        text += fmt::format("(+{} more — pass `path` to see one of them)\n", files.size() - kListedDiffFiles);
    if (cut_short) text += "(kilnor cut this diff short — it lists only the first files)\n";

    const std::size_t used = util::char_count(text) + kDiffMarkRoom;
    // With 600 characters written, used is 900 and 3,100 remain, so a max_chars of 3,500 yields
    // 3,100. The test for used reaching the limit comes first because the unsigned subtraction
    // would otherwise wrap to a huge budget.
    const std::size_t budget = std::min(max_chars, used >= kDiffAnswerChars ? 0 : kDiffAnswerChars - used);

    std::size_t matching = 0;
    std::size_t with_changes = 0;
    for (const records::FileDiff& f : files)
        if (selected(f, path)) {
            // Two counts are kept: whether `path` hit anything, and how many hits have a section
            // to show. A binary file raises only the first, so it is not reported as missing.
            ++matching;
            if (shown_in_diff(f)) ++with_changes;
        }
    if (path && matching == 0) {
        text += fmt::format("(no file `{}` in this diff)", util::one_line(*path, kDiffPathChars));
        return;
    }

    DiffBudget body(text, budget);
    std::size_t begun = 0;
    // A lambda, so that running out of budget leaves both nested loops at once and still reaches
    // the closing count below.
    const auto sections = [&] {
        for (const records::FileDiff& f : files) {
            if (!selected(f, path) || !shown_in_diff(f)) continue;
            if (!body.put("── " + shown_path(f))) return;
            // Counted once the heading is in, so a file clipped partway is not also reported as
            // not shown.
            ++begun;
            for (const records::DiffHunk& hunk : f.hunks) {
                if (!body.put(util::one_line(hunk.header, kDiffPathChars))) return;
                for (const std::string& line : hunk.lines)
                    if (!body.put(util::clip(util::sanitize_untrusted(line), kHunkLineChars))) {
                        // Reports the budget actually applied, which can be lower than the
                        // max_chars asked for.
                        text += fmt::format("… (diff clipped at {} characters — pass `path` for one file, or a "
                                            "larger `max_chars`)\n",
                                            group_digits(static_cast<std::int64_t>(budget)));
                        return;
                    }
            }
            if (f.truncated) text += "(kilnor cut this file's diff short)\n";
        }
    };
    sections();
    // If five files have changes and the budget ends inside the third, begun is 3 and the mark
    // speaks of 2 more files.
    if (begun < with_changes) {
        const std::size_t rest = with_changes - begun;
        text += fmt::format("({} with changes not shown — pass `path` to see one)\n",
                            counted(rest, "more file", "more files"));
    }
}

std::string render_compare(const records::Compare& compare, std::string_view repo,
                           const std::optional<std::string>& path, std::size_t max_chars) {
    std::string text = fmt::format("{}: {} ({}) .. {} ({})\n", repo, util::one_line(compare.base_ref, 80),
                                   short_sha(compare.base_sha), util::one_line(compare.head_ref, 80),
                                   short_sha(compare.head_sha));
    // Returns before the totals, so identical refs do not produce a line of zeros.
    if (compare.files.empty()) return text + "no differences";
    text += totals_line(compare.files.size(), compare.total_added, compare.total_deleted);
    render_diff(text, compare.files, path, max_chars, compare.truncated);
    return text;
}

std::string too_large_diff_text(std::string_view what, std::uint64_t cap, std::string_view url,
                                std::string_view hint) {
    // The cap comes in bytes and is divided as a whole number: 8,388,608 is shown as 8 MiB, and a
    // fraction is dropped.
    return fmt::format("{}'s diff is larger than the {} MiB cap on what a tool may read, and kilnor sends a diff "
                       "whole (`path` and `max_chars` only pick what is shown from it), so it cannot be fetched "
                       "here. Open it in the browser: {} — or compare one file at a time: {}",
                       what, cap / 1'048'576, url, hint);
}

std::string compare_failure_text(std::string_view base, std::string_view head, const KilnorApi& api,
                                 std::string_view repo, SurfaceError error) {
    // The refs are percent-encoded for the browser address, where a slash or an ampersand in a
    // branch name would change its meaning; the sentence and the hint keep them readable.
    if (error.kind == SurfaceError::Kind::TooLarge)
        return too_large_diff_text(
            fmt::format("{}..{}", base, head), error.limit,
            fmt::format("{}/compare?base={}&head={}", api.repository_url(repo), util::percent_encode_segment(base),
                        util::percent_encode_segment(head)),
            fmt::format(R"(kilnor.read_file {{"ref": "{}", "path": …}} and {{"ref": "{}", "path": …}} )"
                        R"((kilnor.recent_changes {{"ref": "{}"}} names files touched lately))",
                        base, head, head));
    return note_error(std::move(error), fmt::format("repository `{}` (or `{}` / `{}`)", repo, base, head));
}

} // namespace tallowin::plugins::kilnor_repos
