/*
 * Renders one vibe as plain text for an answer of limited size. The header, the merge gate, a
 * one-line verdict and the lists of files, reviews, comments, builds and findings are written in
 * that order into one shared CappedText, so what comes earlier has first claim on the room. Text
 * fields mostly pass through one_line with a width of their own, and lists have a cap on entries,
 * so one long value cannot use up the budget alone. A closing step turns the buffer into the final
 * string with its cut note.
 */
#include "plugins/kilnor_vibes/detail_text.hpp"

#include "plugins/kilnor_vibes/ids.hpp"
#include "plugins/kilnor_vibes/texts.hpp"

#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace tallowin::plugins::kilnor_vibes {
namespace {

using util::one_line;

// These caps limit the entries printed, not the counts in headings: 30 files give "files (30):"
// with at most 12 lines under it.
constexpr std::size_t kShownBlockers = 8;
constexpr std::size_t kShownChecks = 10;
// The heading is 21 characters long and the line feed makes 22. Rewording the heading in push_gate
// means counting again.
constexpr std::size_t kChecksHeadingRoom = 22; // "  checks not passing:" and its line feed
constexpr std::size_t kShownConflictPaths = 8;
constexpr std::size_t kShownFiles = 12;
constexpr std::size_t kShownReviews = 8;
constexpr std::size_t kShownComments = 8;
constexpr std::size_t kShownBuilds = 5;
constexpr std::size_t kShownFindings = 8;

// Joins at most `most` items, each passed through `clip` first. Eleven blockers with a cap of 8
// give eight entries and seven separators, with no mark for the other three. An empty list gives
// an empty string.
template <class Items, class Clip>
std::string joined_clipped(const Items& items, std::size_t most, std::string_view separator, Clip clip) {
    std::string out;
    for (std::size_t i = 0; i < items.size() && i < most; ++i) {
        if (i > 0) out += separator;
        out += clip(items[i]);
    }
    return out;
}

void push_header(util::CappedText& out, const VibeDetail& detail, const DetailContext& context) {
    const Vibe& v = detail.vibe;
    out.push_line(fmt::format("vibe {} — \"{}\"", v.id, one_line(v.title, 160)));
    // Without a repository name the numeric or textual id from the vibe stands in, and the web
    // link below is left out because it needs the name.
    const std::string repo =
        context.repo ? one_line(*context.repo, 80) : fmt::format("repository {}", v.repository_id);
    // The diff's own base is preferred when it is set, and the base recorded on the vibe is used
    // otherwise.
    const std::string_view base = v.diff_base_sha.empty() ? v.base_sha : v.diff_base_sha;
    out.push_line(fmt::format("{} · {} · {} → {} · head {} (base {}) · risk {}", repo, one_line(v.status, 20),
                              one_line(v.source_branch, 80), one_line(v.target_branch, 60), short_sha(v.head_sha),
                              short_sha(base), v.risk_score));
    // The vibe tools open vibes with an empty author reference: the person alone names them.
    const std::string label = author_label(v.author_ref_urn, context.user_id);
    const std::string human = v.author_human_key ? one_line(*v.author_human_key, 40) : "";
    // With a label and a person the line starts "by label (person) · "; with one of them it names
    // just that one. With neither, the prefix stays empty and the line starts at the origin,
    // leaving no stray separator.
    std::string by = label.empty() ? human : human.empty() ? label : fmt::format("{} ({})", label, human);
    if (!by.empty()) by = "by " + by + " · ";
    out.push_line(fmt::format("{}{} · opened {} · updated {}", by, one_line(v.origin, 20),
                              util::when(v.created_at, context.clock), util::when(v.updated_at, context.clock)));
    if (context.repo) out.push_line(vibe_web_link(context.web_base, *context.repo, v.id));
    // Both the time and the commit are needed, as the line dereferences both. A missing strategy
    // prints as empty parentheses.
    if (v.merged_at && v.merge_commit_sha)
        out.push_line(fmt::format("merged {} as {} ({})", util::when(*v.merged_at, context.clock),
                                  short_sha(*v.merge_commit_sha), v.merge_strategy ? one_line(*v.merge_strategy, 20) : ""));
    // The summary is dereferenced right after this test, so blank must also hold for one that is
    // missing.
    if (!blank(v.summary)) out.push_line(fmt::format("summary: {}", one_line(*v.summary, 400)));
    if (!v.closes_improvement_numbers.empty()) {
        std::vector<std::string> numbers;
        for (auto n : v.closes_improvement_numbers) numbers.push_back(fmt::format("#{}", n));
        out.push_line(fmt::format("closes improvements: {}", fmt::join(numbers, ", ")));
    }
}

void push_gate(util::CappedText& out, const kilnor_code::Mergeability& gate) {
    out.push_line(fmt::format("gate: {} — {}{}", gate.mergeable ? "mergeable" : "NOT mergeable",
                              one_line(gate.summary, 200),
                              gate.stale ? " (stale: a re-scan is owed; a merge forces one)" : ""));
    if (!gate.blockers.empty())
        out.push_line("  blockers: " + joined_clipped(gate.blockers, kShownBlockers, "; ",
                                                      [](const std::string& b) { return one_line(b, 80); }));
    // Pointers into `gate.checks`, valid because the gate outlives this function's work. Any
    // status other than "pass", in whatever case, is listed, including advisory checks.
    std::vector<const kilnor_code::GateCheck*> failing;
    for (const auto& check : gate.checks)
        if (!platform::text::equal_ignoring_ascii_case(check.status, "pass")) failing.push_back(&check);
    if (!failing.empty()) {
        // Skips the whole list when not even its heading fits, and marks the text as cut instead.
        // With a limit of 1,000, 978 used still leaves room (978 + 22 = 1,000) but 979 does not.
        if (out.used + kChecksHeadingRoom > out.limit)
            out.cut = true;
        else
            push_list(
                out, "  checks not passing:", failing.size(), kShownChecks,
                [&](std::size_t i) {
                    const auto& c = *failing[i];
                    return fmt::format("  - {} {}{} — {}", one_line(c.status, 10), one_line(c.label, 60),
                                       c.required ? " (required)" : " (advisory)", one_line(c.detail, 160));
                },
                "kilnor.vibe_merge's refusal names them all");
    }
    // The list's own size is passed as the cap, so every allowed strategy is shown.
    if (!gate.allowed_strategies.empty())
        out.push_line(fmt::format("  strategies: {} (default {})",
                                  joined_clipped(gate.allowed_strategies, gate.allowed_strategies.size(), ", ",
                                                 [](const std::string& s) { return one_line(s, 20); }),
                                  one_line(gate.default_strategy, 20)));
    if (gate.has_conflicts)
        out.push_line(fmt::format("  conflicts in: {} — kilnor.vibe_conflicts",
                                  joined_clipped(gate.conflict_paths, kShownConflictPaths, ", ",
                                                 [](const std::string& p) { return one_line(p, 100); })));
}

// Adds a list only if it has entries, so an empty one leaves no heading. Comments and findings are
// filtered first, and their headings count what is left: 9 comments with 7 resolved read
// "unresolved comments (2):". Files also pass a closing hint that names the verb for the full
// change.
void push_lists(util::CappedText& out, const VibeDetail& detail, const DetailContext& context) {
    const auto& files = detail.files;
    if (!files.empty())
        push_list(
            out, fmt::format("files ({}):", files.size()), files.size(), kShownFiles,
            [&](std::size_t i) {
                const auto& f = files[i];
                return fmt::format("- {} [{}]{}", one_line(f.file_path, 120), one_line(f.classification, 20),
                                   f.one_line_summary ? " " + one_line(*f.one_line_summary, 120) : "");
            },
            "kilnor.vibe_diff for the change");
    const auto& reviews = detail.reviews;
    if (!reviews.empty())
        push_list(out, fmt::format("reviews ({}):", reviews.size()), reviews.size(), kShownReviews, [&](std::size_t i) {
            const auto& r = reviews[i];
            return fmt::format("- {} {} by {}{}", r.id, one_line(r.state, 20),
                               author_label(r.reviewer_ref_urn, context.user_id),
                               r.rationale ? " — " + one_line(*r.rationale, 160) : "");
        });
    // Holds pointers to avoid copying comments; `detail` must stay unchanged while the list is
    // written.
    std::vector<const kilnor_code::Comment*> open;
    for (const auto& c : detail.inline_comments)
        if (!c.resolved) open.push_back(&c);
    if (!open.empty())
        push_list(out, fmt::format("unresolved comments ({}):", open.size()), open.size(), kShownComments,
                  [&](std::size_t i) {
                      const auto& c = *open[i];
                      return fmt::format("- {} {}:{} by {}{} — {}", c.id, one_line(c.file_path, 100),
                                         line_range(c.line_start, c.line_end),
                                         author_label(c.author_ref_urn, context.user_id),
                                         c.parent_comment_id ? " (reply)" : "", one_line(c.body, 200));
                  });
    const auto& builds = detail.builds;
    if (!builds.empty())
        push_list(out, fmt::format("builds ({}):", builds.size()), builds.size(), kShownBuilds, [&](std::size_t i) {
            const auto& b = builds[i];
            return fmt::format("- {} {} {}{}", b.id, one_line(b.status, 20), util::when(b.created_at, context.clock),
                               b.error_message ? " — " + one_line(*b.error_message, 160) : "");
        });
    // Inactive findings are dropped before counting, so neither the heading nor the cap of 8 is
    // spent on them.
    std::vector<const kilnor_code::Finding*> active;
    for (const auto& f : detail.findings)
        if (f.active) active.push_back(&f);
    if (!active.empty())
        push_list(out, fmt::format("active findings ({}):", active.size()), active.size(), kShownFindings,
                  [&](std::size_t i) {
                      const auto& f = *active[i];
                      std::string place;
                      // Gives " (src/a.cpp:12)" with a line and " (src/a.cpp)" without. A finding
                      // with no file shows no place, even if it has a line number.
                      if (f.file_path)
                          place = fmt::format(" ({}{})", one_line(*f.file_path, 100),
                                              f.line_start ? fmt::format(":{}", *f.line_start) : "");
                      return fmt::format("- {} {} {} — {}{}", one_line(f.severity, 12), one_line(f.kind, 30),
                                         one_line(f.source, 12), one_line(f.title, 160), place);
                  });
}

} // namespace

// Moving a section changes what is lost in a long answer, since they all draw on the same
// kAnswerBudget. The lists go last because they can grow the most.
std::string detail_text(const VibeDetail& detail, const DetailContext& context) {
    util::CappedText out(kAnswerBudget);
    push_header(out, detail, context);
    push_gate(out, detail.mergeability);
    out.push_line(fmt::format("Quorvel: {} — kilnor.quorvel for its review",
                              verdict_phrase(detail.vibe.agent_recommendation, detail.vibe.agent_confidence)));
    push_lists(out, detail, context);
    // The buffer is handed over here, so nothing can be pushed after this call.
    return util::text_with_cut_note(std::move(out));
}

} // namespace tallowin::plugins::kilnor_vibes
