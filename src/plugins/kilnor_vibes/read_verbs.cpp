/*
 * Answers the verbs that only read: the vibe list, one vibe's detail and one vibe's diff. Each
 * verb reads its arguments first and refuses a bad one before it asks the forge for a vibe, a list
 * or a diff. The list verb then settles on the cross-repository feed or on one repository's list,
 * and the latter can itself fall back to the feed. The detail and diff verbs both load the vibe
 * and, when no repository was named, look it up from the vibe's repository id. Failures of a forge
 * call mostly leave through failed_call, which pairs the error with the thing that was asked for.
 */
#include "plugins/kilnor_vibes/detail_text.hpp"
#include "plugins/kilnor_vibes/diff_text.hpp"
#include "plugins/kilnor_vibes/ids.hpp"
#include "plugins/kilnor_vibes/repository.hpp"
#include "plugins/kilnor_vibes/texts.hpp"
#include "plugins/kilnor_vibes/verbs.hpp"

#include "plugins/kilnor/checkout.hpp"
#include "plugins/kilnor/vibes/calls.hpp"
#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include <fmt/format.h>

namespace tallowin::plugins::kilnor_vibes {
namespace {

constexpr std::uint64_t kDefaultListLimit = 20;
constexpr std::uint64_t kMostListLimit = 50;
constexpr std::uint64_t kDefaultDiffChars = 3'500;
constexpr std::uint64_t kMostDiffChars = 5'500;
constexpr std::uint64_t kLeastDiffChars = 500;
// Caps the error quoted inside the fallback note, so a long message cannot crowd out the list
// below it.
constexpr std::size_t kFallbackErrorChars = 120;
constexpr std::string_view kFeed = "the recent vibe feed";

// `repo`, checked against this Meridel's forge; none when not given.
base::Result<std::optional<std::string>> repo_argument(const VerbCall& call, const Json& args) {
    auto text = TALLOWIN_TRY(util::args::opt_str(args, "repo"));
    // An empty `repo` counts as not given, so the caller goes on to the folder or the feed instead
    // of failing on a name that cannot be parsed.
    if (!text || text->empty()) return std::optional<std::string>{};
    return std::optional<std::string>(TALLOWIN_TRY(kilnor::parse_repo(*text, call.web_base)));
}

ListShape shape_of(const VerbCall& call, std::size_t limit, std::string label, bool mine) {
    return {limit, std::move(label), mine, call.options.clock};
}

// The `mine` filter runs here, after the fetch, so with `mine` the whole feed limit is asked for.
// Asking for only 20 entries could bring back two of the asker's and hide older ones still within
// the feed. Without `mine` the forge need not send more than will be shown.
Answer feed(const VerbCall& call, const StatusFilter& filter, std::size_t limit, bool mine,
            const std::optional<std::string>& note) {
    auto entries = list_vibes(call.api, filter.statuses, mine ? kilnor_vibes::kFeedLimit : static_cast<std::int64_t>(limit));
    if (!entries) return failed_call(kFeed, std::move(entries).error());
    return feed_list_text(feed_mine(*entries, mine, call.asker), shape_of(call, limit, filter.label, mine), note);
}

// Filters the repository's list here, by status and by `mine`, and passes on the unfiltered count
// as well, so the text can set the matches against the total.
Answer repository_list(const VerbCall& call, const std::string& repo, const StatusFilter& filter, std::size_t limit,
                       bool mine) {
    auto vibes = list_repository_vibes(call.api, repo);
    if (vibes)
        return repo_list_text(repo, repo_vibes_matching(*vibes, filter.statuses, mine, call.asker), vibes->size(),
                              shape_of(call, limit, filter.label, mine));
    SurfaceError error = std::move(vibes).error();
    // Only a timeout or an oversized answer leads to the feed, since those say the list is too
    // big. Any other error, such as a missing repository, is reported as it is, because a feed
    // with no matching entries would hide it.
    if (error.kind != SurfaceError::Kind::TimedOut && error.kind != SurfaceError::Kind::TooLarge)
        return failed_call(repository_subject(repo), std::move(error));
    // Too big to read whole: the repository's share of the recent feed stands in.
    auto entries = list_vibes(call.api, filter.statuses, kilnor_vibes::kFeedLimit);
    // With both reads failed, the answer carries both reasons, the list's first, as that is what
    // was asked for.
    if (!entries)
        return std::unexpected(fmt::format("{} — and the recent feed failed too: {}",
                                           util::explain_failure(repository_subject(repo), error),
                                           util::explain_failure(kFeed, std::move(entries).error())));
    // The note must go with the list: without it a partial view would read as the repository's
    // full one. The 50 is written out in the sentence, so it has to be kept in step with
    // kFeedLimit by hand.
    const std::string note =
        fmt::format("({}'s full vibe list is too big to read at once ({}); these are its vibes among the 50 most "
                    "recently updated across repositories — older ones are not shown)",
                    repo, util::one_line(error.display(), kFallbackErrorChars));
    return feed_list_text(feed_of_repository(*entries, repo, mine, call.asker),
                          shape_of(call, limit, filter.label, mine), note);
}

} // namespace

std::string vibe_subject(std::string_view vibe_id) { return fmt::format("vibe {}", vibe_id); }

std::string repository_subject(std::string_view repo) { return fmt::format("repository `{}`", repo); }

// Gives the sentence already wrapped as a failure, so a verb can return it directly whatever the
// value type of its own result.
std::unexpected<std::string> failed_call(std::string_view subject, SurfaceError error) {
    return std::unexpected(util::explain_failure(subject, std::move(error)));
}

// The source is chosen in a fixed order: `all`, then `repo`, then the checkout in the call's
// folder, then the feed. With {"all": true, "repo": "o/n"} the feed is read, yet `repo` must still
// parse or the call is refused.
Answer vibes_verb(const VerbCall& call, const Json& args) {
    auto all = util::args::opt_bool(args, "all");
    if (!all) return refused(all.error());
    auto mine = util::args::opt_bool(args, "mine");
    if (!mine) return refused(mine.error());
    auto limit = util::args::opt_u64(args, "limit", kDefaultListLimit, kMostListLimit);
    if (!limit) return refused(limit.error());
    auto filter = status_filter(args);
    if (!filter) return refused(filter.error());
    auto repo = repo_argument(call, args);
    if (!repo) return refused(repo.error());
    // A limit of 0 becomes 1, so a list is never asked for with no room for an entry.
    const std::size_t shown = std::max<std::uint64_t>(*limit, 1);
    const bool only_mine = mine->value_or(false);

    if (all->value_or(false)) return feed(call, *filter, shown, only_mine, std::nullopt);
    if (*repo) return repository_list(call, **repo, *filter, shown, only_mine);
    if (call.folder) {
        auto checkout = kilnor::read_checkout(*call.folder, call.web_base, call.confine);
        if (checkout) return repository_list(call, checkout->repository, *filter, shown, only_mine);
        // A folder without a readable checkout is not a failure, as the caller never named a
        // repository. The reason goes into the note, which also tells why other repositories'
        // vibes appear.
        return feed(call, *filter, shown, only_mine,
                    fmt::format("(no repository here — {}; showing the recent feed across repositories)",
                                checkout.error()));
    }
    return feed(call, *filter, shown, only_mine, std::nullopt);
}

Answer vibe_verb(const VerbCall& call, const Json& args) {
    auto id = vibe_argument(args);
    if (!id) return refused(id.error());
    auto repo = repo_argument(call, args);
    if (!repo) return refused(repo.error());
    auto detail = vibe_detail(call.api, *id);
    if (!detail) return failed_call(vibe_subject(*id), std::move(detail).error());
    DetailContext context{*repo, call.web_base, call.asker.user_id, call.options.clock};
    if (!context.repo) {
        // Without it the detail still reads, only without the vibe's web address.
        if (auto found = repository_of_vibe(call.api, detail->vibe)) context.repo = std::move(*found);
    }
    return detail_text(*detail, context);
}

Answer vibe_diff_verb(const VerbCall& call, const Json& args) {
    auto id = vibe_argument(args);
    if (!id) return refused(id.error());
    auto path = util::args::opt_str(args, "path");
    if (!path) return refused(path.error());
    // An empty path is turned into no path, so it cannot act as a filter.
    if (*path && path->value().empty()) path->reset();
    auto max_chars = util::args::opt_u64(args, "max_chars", kDefaultDiffChars, kMostDiffChars);
    if (!max_chars) return refused(max_chars.error());
    auto repo = repo_argument(call, args);
    if (!repo) return refused(repo.error());

    auto detail = vibe_detail(call.api, *id);
    if (!detail) return failed_call(vibe_subject(*id), std::move(detail).error());
    std::string slug;
    if (*repo) {
        slug = **repo;
    } else {
        // The comparison is made by repository, so a failed lookup ends this verb, whereas
        // vibe_verb can do without the name.
        auto found = repository_of_vibe(call.api, detail->vibe);
        if (!found) return std::unexpected(std::move(found).error());
        slug = std::move(*found);
    }
    const Vibe& v = detail->vibe;
    // Takes the diff's own base when it is a full commit and the vibe's base otherwise. Both names
    // refer into `detail`, which must outlive them.
    const std::string& base = kilnor::is_full_commit(v.diff_base_sha) ? v.diff_base_sha : v.base_sha;
    // This is an ordinary answer, not a failure: a vibe may not have its commits yet, and
    // comparing without two full ids would only bring a puzzling error from the forge.
    if (!kilnor::is_full_commit(base) || !kilnor::is_full_commit(v.head_sha))
        return fmt::format("vibe {} has no commits to diff yet (head {}, base {}) — an armed agent vibe gets them "
                           "when its agent pushes",
                           *id, short_sha(v.head_sha), short_sha(base));
    auto compared = compare(call.api, slug, base, v.head_sha);
    if (!compared) return failed_call(repository_subject(slug), std::move(compared).error());
    // The floor is applied last, so max_chars 10 gives 500.
    return diff_text(*id, slug, *compared, *path, std::max(*max_chars, kLeastDiffChars));
}

} // namespace tallowin::plugins::kilnor_vibes
