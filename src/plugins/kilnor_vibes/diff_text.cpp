/*
 * Turns a comparison of two commits into plain text: a summary line, a list of changed files, then
 * their hunks. A path narrows both the list and the hunks to the files it names; when it names
 * none, the text lists what did change and ends there. Everything goes into one capped buffer, and
 * the first hunk line that does not fit stops the hunks and adds a note on how to see more.
 */
#include "plugins/kilnor_vibes/diff_text.hpp"

#include "plugins/kilnor_vibes/texts.hpp"
#include "plugins/util/text.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

namespace tallowin::plugins::kilnor_vibes {
namespace {

using util::one_line;

constexpr std::size_t kListedFiles = 40;
constexpr std::size_t kListedOtherFiles = 30;
// Decides only whether the clip note suggests a larger `max_chars`; the limit itself is not
// clamped here.
constexpr std::size_t kMostMaxChars = 5'500;

std::string file_path_label(const FileDiff& f) {
    if (f.old_path == f.new_path || f.old_path.empty())
        return one_line(f.new_path.empty() ? f.old_path : f.new_path, 140);
    // The paths differ and the old one is set, so a new path means a rename; without one, the old
    // path stands alone.
    if (!f.new_path.empty()) return fmt::format("{} → {}", one_line(f.old_path, 100), one_line(f.new_path, 100));
    return one_line(f.old_path, 140);
}

void file_list_block(util::CappedText& out, std::string_view heading, const std::vector<const FileDiff*>& files,
                     std::size_t most, std::string_view hint) {
    if (files.empty()) return;
    push_list(
        out, heading, files.size(), most,
        [&](std::size_t i) {
            const FileDiff& f = *files[i];
            return fmt::format("  {} {} +{} −{}{}", one_line(f.change_kind, 12), file_path_label(f), f.added_lines,
                               f.deleted_lines, f.is_binary ? " (binary)" : "");
        },
        hint);
}

// The hunks of every file; false once a line did not fit.
bool push_hunks(util::CappedText& out, const std::vector<const FileDiff*>& files) {
    for (const FileDiff* f : files) {
        if (f->is_binary) continue;
        if (!out.push_line("--- " + one_line(f->new_path, 160))) return false;
        for (const Hunk& h : f->hunks) {
            std::string head = fmt::format("@@ -{},{} +{},{} @@ {}", h.old_start, h.old_count, h.new_start,
                                           h.new_count, one_line(h.header, 80));
            // An empty header would leave a space after the closing "@@".
            if (!out.push_line(base::trim_end(head))) return false;
            for (const auto& line : h.lines)
                if (!out.push_line(one_line(line, 300))) return false;
        }
        if (f->truncated && !out.push_line("(kilnor truncated this file's diff)")) return false;
    }
    return true;
}

} // namespace

// The result points into `files`, so that vector must outlive it and stay unchanged. One path may
// name several files: "main.rs" matches both "src/main.rs" and "tools/main.rs".
std::vector<const FileDiff*> match_changed_file(const std::vector<FileDiff>& files, std::string_view path) {
    std::vector<const FileDiff*> named;
    // A file named by its last parts: "main.rs" for "src/main.rs".
    const auto ends_in = [&](std::string_view full) {
        // The size test comes first so that the index cannot wrap below zero. The slash keeps
        // matches to whole path parts: "ain.rs" does not name "src/main.rs".
        return full.size() > path.size() && full.ends_with(path) && full[full.size() - path.size() - 1] == '/';
    };
    for (const auto& f : files)
        if (f.new_path == path || f.old_path == path || ends_in(f.new_path)) named.push_back(&f);
    return named;
}

std::string diff_text(std::string_view vibe_id, std::string_view repo, const Compare& compare,
                      const std::optional<std::string>& path, std::size_t max_chars) {
    util::CappedText out(max_chars);
    // The file count and totals cover the whole comparison, even when `path` narrows what follows.
    out.push_line(fmt::format("vibe {} on {}: {}..{} — {} file(s), +{} −{}{}", vibe_id, repo,
                              short_sha(compare.base_sha), short_sha(compare.head_sha), compare.files.size(),
                              compare.total_added, compare.total_deleted,
                              compare.truncated ? " (kilnor capped the file list)" : ""));
    std::vector<const FileDiff*> all;
    for (const auto& f : compare.files) all.push_back(&f);
    const auto chosen = path ? match_changed_file(compare.files, *path) : all;
    if (path && chosen.empty()) {
        out.push_line(fmt::format("`{}` is not among the changed files", one_line(*path, 120)));
        file_list_block(out, "changed files:", all, kListedOtherFiles, {});
        return util::text_with_cut_note(std::move(out));
    }
    file_list_block(out, "files:", chosen, kListedFiles, "pass `path` for one file");
    if (push_hunks(out, chosen)) return util::text_without_cut_note(std::move(out));
    // The note goes on after the capped text, so a full buffer cannot swallow it. At 2000
    // characters it offers both ways out, at 5500 only `path`.
    return util::text_without_cut_note(std::move(out)) +
           fmt::format("\n… (diff clipped at {} characters — pass `path` for one file{})", max_chars,
                       max_chars < kMostMaxChars ? " or raise `max_chars`" : "");
}

} // namespace tallowin::plugins::kilnor_vibes
