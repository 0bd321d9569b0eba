/*
 * Turns the `status` argument into a filter, narrows vibes or feed entries by status, repository
 * and owner, and prints what is left. The narrowing functions return pointers into the caller's
 * vectors, which must outlive the call that prints them. Nothing here sorts: the input order is
 * kept, and the headings' "newest first" rests on it.
 */
#include "plugins/kilnor_vibes/lists.hpp"

#include "plugins/kilnor_vibes/texts.hpp"
#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tallowin::plugins::kilnor_vibes {
namespace {

using util::one_line;

// Upper case with underscores is the form normalised() produces, so a new status must be written
// the same way to be found.
constexpr std::array<std::string_view, 7> kVibeStatuses{"DRAFT",   "OPEN",   "CHANGES_REQUESTED", "APPROVED",
                                                        "MERGING", "MERGED", "CLOSED"};
constexpr std::array<std::string_view, 5> kLiveStatuses{"DRAFT", "OPEN", "CHANGES_REQUESTED", "APPROVED", "MERGING"};
constexpr std::string_view kMoreHint = "raise `limit` (50 at most) or narrow with `status`";

// Brings loose spellings to the form of the status tables: " changes-requested " becomes
// "CHANGES_REQUESTED" and "in flight" becomes "IN_FLIGHT".
std::string normalised(std::string_view item) {
    std::string out = ascii_upper(base::trim(item));
    std::ranges::replace(out, ' ', '_');
    std::ranges::replace(out, '-', '_');
    return out;
}

// Keeps the order in which statuses were first asked for, which the label repeats. "merged, live,
// merged" holds MERGED once, at the front.
void add_once(std::vector<std::string>& list, std::string_view status) {
    if (std::ranges::find(list, status) == list.end()) list.emplace_back(status);
}

bool same_key(std::string_view a, std::string_view b) {
    return platform::text::equal_ignoring_ascii_case(base::trim(a), base::trim(b));
}

// An asker with a blank key owns nothing here. Without that check a blank author key would equal
// the blank asker key and the vibe would count as theirs.
bool by_human_key(const std::optional<std::string>& key, const Asker& asker) {
    return key && !base::trim(asker.human_key).empty() && same_key(*key, asker.human_key);
}

// The `:user:` in front makes the whole id count: user 2 does not match a URN ending in
// `:user:42`. An empty id is ruled out first, as it would match a URN that ends right after
// `:user:`.
bool by_account(std::string_view urn, const Asker& asker) {
    return !asker.user_id.empty() && urn.ends_with(fmt::format(":user:{}", asker.user_id));
}

// Both parts bring their own trailing space, so an empty part leaves no double space in the
// sentences built from them.
std::string status_part(const ListShape& shape) { return shape.label.empty() ? "" : shape.label + " "; }
std::string_view owner_part(const ListShape& shape) { return shape.mine ? "your " : ""; }

} // namespace

base::Result<StatusFilter> status_filter(const base::json::Value& args) {
    auto items = TALLOWIN_TRY(util::args::opt_list(args, "status"));
    std::vector<std::string> wanted;
    for (const auto& item : items) {
        const std::string key = normalised(item);
        if (key.empty()) continue;
        // An empty filter means every status. It is returned at once, so statuses collected before
        // it are dropped and items after it are not read.
        if (key == "ALL" || key == "ANY" || key == "EVERY") return StatusFilter{};
        if (key == "LIVE" || key == "ACTIVE" || key == "IN_FLIGHT") {
            for (auto s : kLiveStatuses) add_once(wanted, s);
        } else if (std::ranges::find(kVibeStatuses, key) != kVibeStatuses.end()) {
            add_once(wanted, key);
        } else {
            return base::fail(fmt::format("`status` must be live, all or one of draft, open, changes_requested, "
                                          "approved, merging, merged, closed, got `{}`",
                                          one_line(item, 40)));
        }
    }
    // Reached when the argument gave no items or only blank ones: the default is the live
    // statuses, which leave out MERGED and CLOSED.
    if (wanted.empty()) return StatusFilter{{kLiveStatuses.begin(), kLiveStatuses.end()}, "live"};
    // The label is built from the kept statuses: "merged, closed" gives "merged/closed".
    StatusFilter filter{wanted, {}};
    for (const auto& s : wanted) {
        if (!filter.label.empty()) filter.label += '/';
        filter.label += platform::text::ascii_lower(s);
    }
    return filter;
}

// Ownership in the feed is judged by the human key alone; with `mine` false each entry is kept.
std::vector<const RecentVibe*> feed_mine(const std::vector<RecentVibe>& feed, bool mine, const Asker& asker) {
    std::vector<const RecentVibe*> kept;
    for (const auto& entry : feed)
        if (!mine || by_human_key(entry.author_human_key, asker)) kept.push_back(&entry);
    return kept;
}

std::vector<const RecentVibe*> feed_of_repository(const std::vector<RecentVibe>& feed, std::string_view repo,
                                                  bool mine, const Asker& asker) {
    std::vector<const RecentVibe*> kept;
    for (const auto& entry : feed)
        if (platform::text::equal_ignoring_ascii_case(entry.repository_slug, repo) &&
            (!mine || by_human_key(entry.author_human_key, asker)))
            kept.push_back(&entry);
    return kept;
}

// Either sign of ownership is enough here: the author's human key or the account id at the end of
// the author URN. An entry without a human key can therefore still be the asker's.
std::vector<const Vibe*> repo_vibes_matching(const std::vector<Vibe>& vibes, const std::vector<std::string>& statuses,
                                             bool mine, const Asker& asker) {
    std::vector<const Vibe*> kept;
    for (const auto& vibe : vibes) {
        // The empty list that status_filter returns for "all" must let each vibe through; any_of
        // over it alone would be false and keep none.
        const bool status_ok = statuses.empty() || std::ranges::any_of(statuses, [&](const std::string& s) {
                                   return platform::text::equal_ignoring_ascii_case(vibe.status, s);
                               });
        if (status_ok &&
            (!mine || by_human_key(vibe.author_human_key, asker) || by_account(vibe.author_ref_urn, asker)))
            kept.push_back(&vibe);
    }
    return kept;
}

std::string feed_list_text(const std::vector<const RecentVibe*>& entries, const ListShape& shape,
                           const std::optional<std::string>& note) {
    util::CappedText out(kAnswerBudget);
    if (note) out.push_line(*note);
    if (entries.empty()) {
        // With `mine` the sentence says that none are the asker's, so an empty result does not
        // read as an empty feed.
        out.push_line(shape.mine ? fmt::format("none of the {}vibes in the recent feed across repositories are yours",
                                               status_part(shape))
                                 : fmt::format("no {}vibes in the recent feed across repositories", status_part(shape)));
        return util::text_with_cut_note(std::move(out));
    }
    push_list(
        out,
        fmt::format("{}{}vibes across repositories, newest first (id · repo · status · title · branches · updated):",
                    owner_part(shape), status_part(shape)),
        entries.size(), shape.limit,
        [&](std::size_t i) {
            // The index refers to the narrowed list, not to the feed it came from.
            const RecentVibe& e = *entries[i];
            return fmt::format("- {} · {} · {} · \"{}\" · {} → {} · {}", e.id, one_line(e.repository_slug, 80),
                               one_line(e.status, 20), one_line(e.title, 100), one_line(e.source_branch, 60),
                               one_line(e.target_branch, 40), util::when(e.updated_at, shape.clock));
        },
        kMoreHint);
    return util::text_with_cut_note(std::move(out));
}

// `total` is the caller's count to set the matches against: 3 matches with a total of 40 print as
// "3 live vibe(s) of 40". The 3 is the number of matches before `limit` is applied.
std::string repo_list_text(std::string_view repo, const std::vector<const Vibe*>& vibes, std::size_t total,
                           const ListShape& shape) {
    util::CappedText out(kAnswerBudget);
    if (vibes.empty()) {
        // The hint is added only for the label "live", the default filter's, where the vibes
        // looked for may be merged or closed.
        out.push_line(fmt::format("{} {}vibes on {} ({} in all){}", shape.mine ? "you have no" : "no",
                                  status_part(shape), repo, total,
                                  shape.label == "live" ? " — status: \"all\" includes merged and closed" : ""));
        return util::text_with_cut_note(std::move(out));
    }
    push_list(
        out,
        fmt::format("{}: {} {}{}vibe(s) of {}, newest first (id · status · title · branches · risk · gate · Quorvel · "
                    "updated):",
                    repo, vibes.size(), owner_part(shape), status_part(shape), total),
        vibes.size(), shape.limit,
        [&](std::size_t i) {
            const Vibe& v = *vibes[i];
            // The blocking count shows only from 1 up, as in " (2 blocking)"; at 0 the verdict
            // stands alone.
            return fmt::format("- {} · {} · \"{}\" · {} → {} · risk {} · gate {}{} · Quorvel {} · {}", v.id,
                               one_line(v.status, 20), one_line(v.title, 100), one_line(v.source_branch, 60),
                               one_line(v.target_branch, 40), v.risk_score, one_line(v.gate_verdict, 12),
                               v.gate_blocking_count >= 1 ? fmt::format(" ({} blocking)", v.gate_blocking_count) : "",
                               verdict_phrase(v.agent_recommendation, v.agent_confidence),
                               util::when(v.updated_at, shape.clock));
        },
        kMoreHint);
    return util::text_with_cut_note(std::move(out));
}

} // namespace tallowin::plugins::kilnor_vibes
