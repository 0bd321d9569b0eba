#include "plugins/kilnor_vibes/create/created_text.hpp"

#include "plugins/kilnor_vibes/texts.hpp"

#include "plugins/util/text.hpp"

#include <fmt/format.h>

namespace tallowin::plugins::kilnor_vibes {
namespace {

using util::one_line;

void push_notes(std::vector<std::string>& lines, const std::vector<std::string>& notes) {
    for (const std::string& note : notes) lines.push_back("note: " + note);
}

std::string quoted_title(std::string_view title) { return fmt::format("\"{}\"", one_line(title, 200)); }

} // namespace

std::string vibe_created_text(const Opening& opening, const Vibe& created, const NewVibe& sent) {
    std::vector<std::string> lines{
        fmt::format("opened vibe {} on {}: {} → {} ({})", created.id, opening.repo, one_line(sent.source_branch, 80),
                    one_line(sent.target_branch, 60), one_line(created.status, 20)),
        quoted_title(created.title),
        fmt::format("head {} · base {}{}", short_sha(sent.head_sha), short_sha(sent.base_sha),
                    opening.pushed ? fmt::format(" · pushed {} to kilnor first", short_sha(sent.head_sha)) : ""),
        vibe_web_link(opening.web_base, opening.repo, created.id)};
    push_notes(lines, opening.notes);
    lines.push_back(fmt::format(
        "The Quorvel reviews this push on its own once kilnor's analysis of it is in (usually minutes) — do not call "
        "kilnor.assay for it. to wait: put a schedule_at {{\"mode\":\"prompt\"}} a few minutes out to read "
        "kilnor.quorvel again, or propose kilnor.assay {{\"vibe\": \"{}\", \"wait\": true}}, which follows the review "
        "to its verdict for free — and do not re-read kilnor.quorvel in this chain. kilnor.vibe shows the merge gate.",
        created.id));
    return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string vibe_already_open_text(const Opening& opening, const Vibe& open, std::string_view head) {
    std::vector<std::string> lines{
        fmt::format("vibe {} is already open on {} for `{}` → {} ({}) — not opening a second one", open.id,
                    opening.repo, one_line(open.source_branch, 80), one_line(open.target_branch, 60),
                    one_line(open.status, 20)),
        quoted_title(open.title)};
    if (opening.pushed)
        lines.push_back(fmt::format("pushed {} to kilnor — the vibe now shows that head (a new head can dismiss "
                                    "earlier approvals, per the repository's policy)",
                                    short_sha(head)));
    lines.push_back(vibe_web_link(opening.web_base, opening.repo, open.id));
    push_notes(lines, opening.notes);
    return fmt::format("{}", fmt::join(lines, "\n"));
}

Vibe vibe_from_recent(const RecentVibe& recent) {
    Vibe vibe;
    vibe.id = recent.id;
    vibe.repository_id = recent.repository_id;
    vibe.title = recent.title;
    vibe.status = recent.status;
    vibe.source_branch = recent.source_branch;
    vibe.target_branch = recent.target_branch;
    vibe.origin = recent.origin;
    vibe.created_at = recent.created_at;
    vibe.updated_at = recent.updated_at;
    vibe.author_human_key = recent.author_human_key;
    return vibe;
}

} // namespace tallowin::plugins::kilnor_vibes
