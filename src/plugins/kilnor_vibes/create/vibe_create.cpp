/*
 * Opens a vibe from a branch, pushing the branch first when the forge lacks its commits. Control
 * runs from checked arguments to repository, branch and target, then to the commit to use, a
 * search for a vibe already open on the branch, the push, the merge base and the create call. The
 * local and forge heads decide whether a push is needed, and the branch list is read back after
 * one so that the vibe names a commit the forge has. Remarks for the caller gather in one `notes`
 * list along the way and end up in the final text.
 */
#include "plugins/kilnor_vibes/create/create_verbs.hpp"
#include "plugins/kilnor_vibes/create/created_text.hpp"
#include "plugins/kilnor_vibes/create/duplicates.hpp"

#include "plugins/kilnor_vibes/checks.hpp"
#include "plugins/kilnor_vibes/git/pat.hpp"
#include "plugins/kilnor_vibes/git/remote.hpp"
#include "plugins/kilnor_vibes/texts.hpp"

#include "plugins/kilnor/checkout.hpp"
#include "plugins/kilnor/vibes/calls.hpp"
#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::plugins::kilnor_vibes {
namespace {

// Both text limits are inclusive and repeated in words in read_args' refusals, so a new value
// needs a new message too.
constexpr std::size_t kCreateTitleChars = 300;
constexpr std::size_t kCreateSummaryChars = 20'000;
constexpr std::size_t kCreateListedBranches = 12;
constexpr std::size_t kCreateKeptFailureChars = 120;
// Three reads have two pauses between them, so a push waits at most about one second on top of the
// calls themselves.
constexpr int kCreateReadBacks = 3;
// The forge may list a pushed branch a moment after git hears it was taken.
constexpr std::chrono::milliseconds kCreateSettlePause{500};

// The arguments after read_args has checked them. An empty optional means the caller left it out,
// and the later steps then fall back to the checkout or to the repository's default branch.
struct CreateArgs {
    std::string title;
    std::optional<std::string> summary;
    bool may_push = true;
    std::optional<std::string> branch;
    std::optional<std::string> head; // the commit the operator was shown
    std::optional<std::string> target;
    std::vector<std::uint64_t> closes;
    std::optional<std::string> repo;
};

// A branch argument without "refs/heads/", checked; none when not given.
base::Result<std::optional<std::string>> branch_argument(const Json& args, std::string_view key) {
    auto text = TALLOWIN_TRY(util::args::opt_str(args, key));
    if (!text) return std::optional<std::string>{};
    auto name = check_branch_name(key, *text);
    if (!name) return base::fail(std::move(name).error());
    return std::optional<std::string>(std::move(*name));
}

// Takes the arguments one by one and returns at the first bad one, so the caller hears of one
// problem at a time. Nothing is pushed or opened at this stage.
std::expected<CreateArgs, std::string> read_args(const VerbCall& call, const Json& args) {
    CreateArgs read;
    auto title = util::args::req_str(args, "title");
    if (!title) return refused(title.error());
    if (util::char_count(*title) > kCreateTitleChars)
        return std::unexpected(std::string("`title` is longer than 300 characters — put the detail in `summary`"));
    read.title = std::move(*title);
    auto summary = util::args::opt_str(args, "summary");
    if (!summary) return refused(summary.error());
    if (*summary && util::char_count(**summary) > kCreateSummaryChars)
        return std::unexpected(std::string("`summary` is longer than 20,000 characters"));
    read.summary = std::move(*summary);
    auto push = util::args::opt_bool(args, "push");
    if (!push) return refused(push.error());
    read.may_push = push->value_or(true);
    auto branch = branch_argument(args, "branch");
    if (!branch) return refused(branch.error());
    read.branch = std::move(*branch);
    auto head = util::args::opt_str(args, "head");
    if (!head) return refused(head.error());
    // The id is later compared whole by same_commit, so a short prefix such as 7 digits would
    // never match and would look like a branch that moved.
    if (*head && !kilnor::is_full_commit(**head))
        return std::unexpected(fmt::format("`head` must be a whole commit id (40 or 64 hex digits), got `{}`",
                                           util::one_line(**head, 70)));
    read.head = std::move(*head);
    auto target = branch_argument(args, "target");
    if (!target) return refused(target.error());
    read.target = std::move(*target);
    auto closes = parse_closes(args);
    if (!closes) return std::unexpected(std::move(closes).error());
    read.closes = std::move(*closes);
    auto repo = util::args::opt_str(args, "repo");
    if (!repo) return refused(repo.error());
    if (*repo) {
        auto parsed = kilnor::parse_repo(**repo, call.web_base);
        if (!parsed) return refused(parsed.error());
        read.repo = std::move(*parsed);
    }
    return read;
}

struct Where {
    std::string repo;
    std::optional<kilnor::CheckoutInfo> checkout; // only when it is a checkout of `repo`
};

// A given `repo` wins, and the checkout is kept beside it only if it belongs to the same
// repository. Without `repo` the checkout must supply the name, so a missing folder or an
// unreadable checkout becomes an error; with `repo` either one just means working without a
// checkout.
std::expected<Where, std::string> settle_repository(const VerbCall& call, std::optional<std::string> repo) {
    // Two layers: an empty optional means there was no folder to read, while an error inside means
    // the folder could not be read as a checkout.
    std::optional<kilnor::GitResult<kilnor::CheckoutInfo>> read;
    if (call.folder) read = kilnor::read_checkout(*call.folder, call.web_base, call.confine);
    if (repo) {
        Where where{std::move(*repo), std::nullopt};
        // A checkout of another repository says nothing about this one.
        if (read && *read && platform::text::equal_ignoring_ascii_case((*read)->repository, where.repo))
            where.checkout = std::move(**read);
        return where;
    }
    if (!read)
        return std::unexpected(std::string(
            "no `repo` given and no working directory to infer it from — pass `repo` (owner/name) and `branch`"));
    if (!*read)
        return std::unexpected(
            fmt::format("no `repo` given and {} — pass `repo` (owner/name) and `branch`", read->error()));
    // Braced initializers run left to right, so the name is copied out before the checkout is
    // moved from.
    return Where{(*read)->repository, std::move(**read)};
}

// A given branch was checked by branch_argument already; the name taken from the checkout has not
// been, so it goes through check_branch_name here. A detached HEAD has no branch to offer.
std::expected<std::string, std::string> settle_branch(const Where& where, const std::optional<std::string>& given) {
    if (given) return *given;
    if (!where.checkout)
        return std::unexpected(std::string("missing `branch` — the branch on kilnor to make the vibe from"));
    if (!where.checkout->branch)
        return std::unexpected(
            std::string("the checkout is on a detached HEAD — check out a branch or pass `branch`"));
    return check_branch_name("branch", *where.checkout->branch);
}

// Turns anything but a whole commit id into "absent". Callers can then treat a missing branch and
// an unusable tip alike.
std::optional<std::string> full_commit(std::optional<std::string> sha) {
    if (sha && kilnor::is_full_commit(*sha)) return sha;
    return std::nullopt;
}

// For the error about a missing target: with 30 branches it names the first 12, and with none it
// says "none".
std::string branch_names(const std::vector<RefSummary>& branches) {
    if (branches.empty()) return "none";
    std::vector<std::string> names;
    for (std::size_t i = 0; i < branches.size() && i < kCreateListedBranches; ++i)
        names.push_back(util::one_line(branches[i].name, 60));
    return fmt::format("{}", fmt::join(names, ", "));
}

// Which commit the vibe is opened at, and whether the forge needs it first.
struct HeadChoice {
    std::string head;
    bool push = false;
};

// Compares the two tips of the branch. Say the history is A, B, C. Local C and forge A means push
// C, or use A with a note if pushing is off. Local A and forge C means use C with a note. Equal
// tips need no push, and a branch the forge lacks is pushed if allowed. Tips where neither is an
// ancestor of the other are refused, so a push is chosen only for a new branch or a fast-forward.
std::expected<HeadChoice, std::string> choose_head(const Where& where, const std::string& repo,
                                                   const std::string& branch, const std::optional<std::string>& local,
                                                   const std::optional<std::string>& forge, bool may_push,
                                                   std::vector<std::string>& notes) {
    // Covers both having no checkout and having one without this branch; the error text tells them
    // apart.
    if (!local) {
        if (forge) return HeadChoice{*forge, false};
        return std::unexpected(fmt::format("`{}` is not on kilnor's {}{} — push it, or ask from its checkout", branch,
                                           repo, where.checkout ? " and has no commits in this checkout" : ""));
    }
    if (!forge) {
        if (may_push) return HeadChoice{*local, true};
        return std::unexpected(fmt::format(
            "`{}` is not on kilnor yet and `push` is false — call again without `push: false` to push it", branch));
    }
    if (*local == *forge) return HeadChoice{*local, false};
    // The caller sets `local` only when there is a checkout, so a value in `local` is what makes
    // this dereference valid. Keep that link if the callers change.
    const auto& checkout = *where.checkout;
    if (kilnor::is_ancestor(checkout, *local, *forge)) {
        notes.push_back(fmt::format("the local `{}` is behind kilnor's — the vibe uses kilnor's head {}", branch,
                                    short_sha(*forge)));
        return HeadChoice{*forge, false};
    }
    if (kilnor::is_ancestor(checkout, *forge, *local)) {
        // The forge's tip is an ancestor of the local one, so the push only adds commits.
        if (may_push) return HeadChoice{*local, true};
        notes.push_back(fmt::format("not pushed (push: false) — the vibe uses kilnor's {}; the local head {} is ahead "
                                    "of it",
                                    short_sha(*forge), short_sha(*local)));
        return HeadChoice{*forge, false};
    }
    return std::unexpected(fmt::format("`{}` has diverged: kilnor has it at {}, which this checkout does not contain. "
                                       "Pull (or rebase) and try again — this tool never force-pushes.",
                                       branch, short_sha(*forge)));
}

// Until the forge lists the pushed commit, with a short pause between reads.
std::expected<void, std::string> read_branches_after_push(const VerbCall& call, const std::string& repo,
                                                          const std::string& branch, const std::string& expected) {
    std::optional<std::string> seen;
    for (int attempt = 0; attempt < kCreateReadBacks; ++attempt) {
        // No pause before the first read or after the last one.
        if (attempt > 0) call.options.pacing.sleep(kCreateSettlePause);
        auto refs = repository_refs(call.api, repo);
        // A failed read ends the wait at once; only a tip that does not match yet is tried again.
        // The message says the push went through, since by then it has.
        if (!refs)
            return std::unexpected(fmt::format("pushed `{}`, but could not read kilnor's branches back: {}", branch,
                                               util::explain_failure(repository_subject(repo), std::move(refs).error())));
        // Overwritten on each round, so the final error reports the tip from the last read, or
        // "nothing" if the branch was not listed.
        seen = branch_tip(refs->branches, branch);
        if (seen && platform::text::equal_ignoring_ascii_case(*seen, expected)) return {};
    }
    return std::unexpected(fmt::format("pushed `{}`, but kilnor reports it at {} rather than {} — not opening a vibe "
                                       "on a head kilnor does not have",
                                       branch, seen ? short_sha(*seen) : "nothing", short_sha(expected)));
}

// An absent commit matches nothing, so a branch that has disappeared counts as moved. Hex case is
// ignored.
bool same_commit(const std::optional<std::string>& a, const std::string& b) {
    return a && platform::text::equal_ignoring_ascii_case(*a, b);
}

// The branch moved after the operator saw the commit the vibe would carry.
std::unexpected<std::string> moved_since_shown(std::string_view branch, std::string_view where,
                                               const std::optional<std::string>& now, std::string_view shown) {
    return std::unexpected(fmt::format("`{}` is at {} {} now, not at {} as shown when this was proposed — nothing was "
                                       "pushed or opened; propose the vibe again to open it from there",
                                       branch, now ? short_sha(*now) : "nothing", where, short_sha(shown)));
}

// Untracked files do not count. If git status itself fails the answer is false, which merely
// leaves out a note, as nothing else depends on it.
bool has_uncommitted_changes(const kilnor::CheckoutInfo& checkout) {
    auto status =
        kilnor::git_run_in(checkout.top_level, {"status", "--porcelain", "--untracked-files=no"}, checkout.confine);
    return status && !base::trim(*status).empty();
}

} // namespace

// The order of steps matters: what can be refused without changing the forge is refused before the
// push, and create_vibe comes last because it needs the head, the base and the outcome of the
// duplicate check.
Answer vibe_create(const VerbCall& call, const Json& args) {
    auto read = read_args(call, args);
    if (!read) return std::unexpected(std::move(read).error());
    auto where = settle_repository(call, std::move(read->repo));
    if (!where) return std::unexpected(std::move(where).error());
    const std::string& repo = where->repo;
    auto branch = settle_branch(*where, read->branch);
    if (!branch) return std::unexpected(std::move(branch).error());
    // Catches a `target` the caller passed. When the target comes from the default branch instead,
    // the same test is made again below, with advice that fits that case.
    if (read->target && *read->target == *branch)
        return std::unexpected(fmt::format("`branch` and `target` are both `{}` — a vibe merges one branch into another",
                                           *branch));
    const std::optional<std::string> local =
        where->checkout ? full_commit(local_branch_head(*where->checkout, *branch)) : std::nullopt;
    // With a checkout, the commit shown to the operator is held against the local tip, before the
    // forge's branches are read. Without one it is held against the forge's tip further down. An
    // omitted `head` skips both tests.
    if (read->head && where->checkout && !same_commit(local, *read->head))
        return moved_since_shown(*branch, "in the checkout", local, *read->head);

    const std::string subject = repository_subject(repo);
    // One read supplies the default branch, the target's tip and the branch's tip, so the
    // decisions up to the push rest on the same picture of the forge.
    auto refs = repository_refs(call.api, repo);
    if (!refs) return failed_call(subject, std::move(refs).error());
    std::string target;
    if (read->target) {
        target = *read->target;
    } else {
        auto fallback = default_target_branch(refs->default_branch);
        if (!fallback) return std::unexpected(std::move(fallback).error());
        target = std::move(*fallback);
        if (target == *branch)
            return std::unexpected(fmt::format("`{}` is the target branch itself — a vibe needs a feature branch "
                                               "(check one out, or pass `branch`)",
                                               *branch));
    }
    // The target's tip is needed later to find the merge base, so a target the forge does not list
    // ends the call here.
    const auto target_head = full_commit(branch_tip(refs->branches, target));
    if (!target_head)
        return std::unexpected(fmt::format("the target branch `{}` is not on kilnor's {} (branches: {}) — pass `target`",
                                           target, repo, branch_names(refs->branches)));
    const auto forge_head = full_commit(branch_tip(refs->branches, *branch));
    if (read->head && !where->checkout && !same_commit(forge_head, *read->head))
        return moved_since_shown(*branch, "on kilnor", forge_head, *read->head);

    // choose_head adds to this list first and later steps append, so the caller reads the notes in
    // the order things happened.
    std::vector<std::string> notes;
    auto choice = choose_head(*where, repo, *branch, local, forge_head, read->may_push, notes);
    if (!choice) return std::unexpected(std::move(choice).error());
    const std::string& head = choice->head;
    // Set only when a push is due, and read from here on as the sign for it: the push runs if it
    // has a value and `pushed` is derived from it. Working it out now means a failure here comes
    // before anything is changed.
    std::optional<PatOrigin> origin;
    if (choice->push) {
        auto to = pat_origin(call.web_base, repo);
        if (!to) return std::unexpected(std::move(to).error());
        origin = std::move(*to);
    }

    // The duplicate check comes before the push: a list that cannot be read
    // must leave the forge as it was.
    std::optional<Vibe> existing;
    // Holds the error only when the list timed out or was too large, as a shorter feed can stand
    // in for it further down. Other errors end the call.
    std::optional<SurfaceError> unlisted;
    if (auto vibes = list_repository_vibes(call.api, repo)) {
        // Copied rather than kept as a pointer, because `vibes` goes out of scope with this if
        // statement.
        if (const Vibe* open = open_vibe_on_branch(*vibes, *branch)) existing = *open;
    } else if (vibes.error().kind == SurfaceError::Kind::TimedOut || vibes.error().kind == SurfaceError::Kind::TooLarge) {
        unlisted = std::move(vibes).error();
    } else {
        return std::unexpected(
            fmt::format("could not read {}'s vibes to check for one already open on `{}` — {}; nothing was pushed or "
                        "opened",
                        repo, *branch, util::explain_failure(subject, std::move(vibes).error())));
    }

    const PatSession pat{call.web_base, call.api.token, call.asker.human_key};
    // A push is chosen only when a local commit was found, which takes a checkout, so
    // `where->checkout` has a value here.
    if (origin) {
        auto pushed = git_push_branch(call.options.git, where->checkout->top_level, *origin, *branch, head, pat);
        if (!pushed) return std::unexpected(std::move(pushed).error());
        // The vibe is opened at `head`, so the forge must list that commit as the branch's tip
        // before the call goes on.
        auto listed = read_branches_after_push(call, repo, *branch, head);
        if (!listed) return std::unexpected(std::move(listed).error());
    }
    const bool pushed = origin.has_value();
    // Uncommitted edits belong to the branch that is checked out, so another branch gets no note.
    // On a detached HEAD the empty optional compares unequal and git status is not run.
    if (where->checkout && where->checkout->branch == *branch && has_uncommitted_changes(*where->checkout))
        notes.emplace_back("the checkout has uncommitted changes — they are not in this vibe until committed and pushed");

    // The second attempt at the duplicate check, made when the full list could not be read. It
    // comes after the push, so its failure message is given the pushed head, or an empty text when
    // nothing was pushed.
    if (unlisted) {
        // The live statuses, as the vibe list's default view reads them.
        auto feed = list_vibes(call.api, status_filter(Json::object())->statuses, kFeedLimit);
        if (!feed)
            return std::unexpected(duplicate_check_failure({pushed ? std::string_view(head) : "", *branch, repo},
                                                           std::move(*unlisted), std::move(feed).error()));
        // The 50 is written out here while the call above uses kFeedLimit, so keep the two in
        // step. The warning about older vibes is added only when nothing was pushed.
        notes.push_back(fmt::format("{}'s full vibe list could not be read ({}), so the duplicate check used kilnor's "
                                    "50 most recently updated vibes{}",
                                    repo, util::one_line(unlisted->display(), kCreateKeptFailureChars),
                                    pushed ? "" : " — an older open vibe on this branch could have been missed"));
        if (const RecentVibe* open = open_recent_vibe_on_branch(*feed, repo, *branch))
            existing = vibe_from_recent(*open);
    }
    // A vibe already open on the branch is given back as the answer, and no second one is created.
    // A push made above still stands.
    if (existing) return vibe_already_open_text({repo, call.web_base, pushed, notes}, *existing, head);

    // The checkout is optional here too: a null pointer is passed when there is none.
    const auto base = git_fetch_for_merge_base(call.options.git, where->checkout ? &*where->checkout : nullptr,
                                               {head, *branch, target, *target_head, repo}, pat);
    if (base.note) notes.push_back(*base.note);
    NewVibe body{.source_branch = *branch,
                 .target_branch = target,
                 .head_sha = head,
                 .base_sha = base.base,
                 .title = read->title,
                 .summary = read->summary,
                 .author_ref_urn = "",
                 .author_human_key = std::nullopt,
                 .closes_improvement_numbers = std::nullopt};
    // A key that is blank after trimming leaves the field unset instead of sending an empty name.
    if (const std::string_view key = base::trim(call.asker.human_key); !key.empty())
        body.author_human_key = std::string(key);
    // Left unset when there is nothing to close. The range constructor converts each number from
    // unsigned to signed.
    if (!read->closes.empty())
        body.closes_improvement_numbers = std::vector<std::int64_t>(read->closes.begin(), read->closes.end());
    auto created = create_vibe(call.api, repo, body);
    // A failure here does not undo the push. Calling again with the same tips finds them equal, so
    // choose_head asks for no second push.
    if (!created) return failed_call(subject, std::move(created).error());
    return vibe_created_text({repo, call.web_base, pushed, notes}, *created, body);
}

} // namespace tallowin::plugins::kilnor_vibes
