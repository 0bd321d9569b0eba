/*
 * Runs the two git commands that need the token, a push and a fetch, and answers questions about
 * local history that do not. Both go through run_with_pat, which creates the credential file, runs
 * git under a time limit and deletes the file on return. A failed push is an error for the caller,
 * whereas the merge-base lookup falls back to the given tip with a note. Text from git or the
 * runner is redacted before it leaves this code.
 */
#include "plugins/kilnor_vibes/git/remote.hpp"

#include "plugins/kilnor/checkout.hpp"
#include "plugins/kilnor_vibes/git/credential.hpp"
#include "plugins/kilnor_vibes/git/pat.hpp"
#include "plugins/util/child.hpp"
#include "plugins/util/text.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::plugins::kilnor_vibes {
namespace {

constexpr std::chrono::milliseconds kMaxFetch{60'000};
constexpr std::size_t kPushErrorChars = 500;
constexpr std::size_t kFetchErrorChars = 200;

// Failures come in three layers: an unexpected result means the credential could not be made, a
// missing output means the runner failed, and a nonzero exit code in the output means git itself
// refused. Callers check them in that order.
struct GitRun {
    std::optional<util::ChildOutput> output; // none when the runner failed
    std::string failure;                     // the runner's message, token removed
};

// Runs one token-carrying git command; the credential is gone when this returns.
std::expected<GitRun, std::string> run_with_pat(const GitSettings& git, const std::filesystem::path& folder,
                                                const PatOrigin& origin, const PatSession& session,
                                                std::string_view user, std::vector<std::string> subcommand,
                                                std::chrono::milliseconds limit) {
    // This local must live until run_child returns, since the helper reads the file while git
    // runs; its destructor deletes the file on every return path.
    auto credential = prepare_pat_credential(session.token);
    if (!credential) return std::unexpected(std::move(credential).error());
    util::ChildCommand command = git_command_with_pat(folder, origin, credential->file(), user, git.env);
    command.args.insert(command.args.end(), std::make_move_iterator(subcommand.begin()),
                        std::make_move_iterator(subcommand.end()));
    auto ran = util::run_child(command, limit);
    if (!ran) return GitRun{std::nullopt, redact_pat(ran.error().message, session.token, user)};
    return GitRun{std::move(*ran), {}};
}

std::string said_by_git(const util::ChildOutput& output, const PatSession& session, std::string_view user,
                        std::size_t limit) {
    // Redaction comes before shortening: a token cut in half by the limit would no longer match
    // and its first part would stay in the text.
    return util::one_line(redact_pat(base::lossy_utf8(output.stderr_bytes), session.token, user), limit);
}

// Why the target could not be fetched, or nothing when it was.
std::optional<std::string> fetch_target(const GitSettings& git, const kilnor::CheckoutInfo& checkout,
                                        const MergeBaseAsk& ask, const PatSession& session) {
    const std::string user = git_user_name(session.human_key);
    auto origin = pat_origin(session.origin, ask.repository);
    if (!origin) return std::move(origin).error();
    // The ref is given without a destination, so git brings in the objects and records FETCH_HEAD
    // but creates or moves no local branch. The time limit is the smaller of the two: a setting of
    // 120 seconds becomes 60, one of 30 stays 30.
    auto ran = run_with_pat(git, checkout.top_level, *origin, session, user,
                            {"fetch", "-q", "--no-tags", "--no-recurse-submodules", origin->push_url,
                             fmt::format("refs/heads/{}", ask.target)},
                            std::min(git.timeout, kMaxFetch));
    if (!ran) return std::move(ran).error();
    if (!ran->output) return std::move(ran->failure);
    if (ran->output->exit_code != 0) return said_by_git(*ran->output, session, user, kFetchErrorChars);
    return std::nullopt;
}

} // namespace

std::expected<void, std::string> git_push_branch(const GitSettings& git, const std::filesystem::path& folder,
                                                 const PatOrigin& origin, std::string_view branch,
                                                 std::string_view commit, const PatSession& session) {
    const std::string user = git_user_name(session.human_key);
    // Pushes the named commit, wherever the local branch points by now. The full "refs/heads/"
    // name lets git create a missing branch from a bare commit id, and without a leading "+" git
    // rejects an update that is not a fast-forward.
    auto ran = run_with_pat(git, folder, origin, session, user,
                            {"push", "-q", "--recurse-submodules=no", origin.push_url,
                             fmt::format("{}:refs/heads/{}", commit, branch)},
                            git.timeout);
    if (!ran) return std::unexpected(std::move(ran).error());
    if (!ran->output) return std::unexpected(std::move(ran->failure));
    if (ran->output->exit_code == 0) return {};
    const std::string said = said_by_git(*ran->output, session, user, kPushErrorChars);
    // When git wrote nothing to stderr, the exit status stands in as the reason.
    const std::string detail =
        said.empty() ? fmt::format(" ({})", kilnor::git_exit_status(ran->output->exit_code)) : ": " + said;
    return std::unexpected(
        fmt::format("git push of `{}` to kilnor ({}) failed{} — nothing was opened", branch, origin.push_url, detail));
}

// Finds where the branch left its target, fetching the target only when its tip is not in the
// checkout. Every fallback returns the tip itself: without a note when there is no checkout, with
// one when the fetch or the search fails.
MergeBase git_fetch_for_merge_base(const GitSettings& git, const kilnor::CheckoutInfo* checkout,
                                   const MergeBaseAsk& ask, const PatSession& session) {
    const std::string tip(ask.tip);
    if (checkout == nullptr) return {tip, std::nullopt};
    const auto& top = checkout->top_level;
    // The format test runs first, so text that is not a full commit id is never handed to cat-file
    // and leads to a fetch instead. The "^{commit}" suffix makes the check fail for an object that
    // is not a commit.
    const bool present = kilnor::is_full_commit(tip) &&
                         kilnor::git_run_in(top, {"cat-file", "-e", tip + "^{commit}"}, checkout->confine).has_value();
    if (!present) {
        if (auto reason = fetch_target(git, *checkout, ask, session))
            return {tip, fmt::format("base: could not fetch `{}` to find where `{}` forked ({}); used kilnor's tip of "
                                     "`{}` — kilnor works out the live merge-base itself",
                                     ask.target, ask.branch, *reason, ask.target)};
    }
    // Uses the tip it was given, not FETCH_HEAD; if the fetch did not bring that commit, this
    // fails and the note below is returned.
    auto base = kilnor::git_run_in(top, {"merge-base", std::string(ask.head), tip}, checkout->confine);
    if (base && kilnor::is_full_commit(*base)) return {std::move(*base), std::nullopt};
    return {tip, fmt::format("base: found no common history of `{}` and `{}` here; used kilnor's tip of `{}`",
                             ask.branch, ask.target, ask.target)};
}

std::optional<std::string> local_branch_head(const kilnor::CheckoutInfo& checkout, std::string_view branch) {
    // The branch that is checked out already has its head recorded, so git need not run.
    if (checkout.branch && *checkout.branch == branch) return checkout.head;
    // The "refs/heads/" prefix keeps a tag of the same name from matching. The doubled braces are
    // fmt's escapes: for "dev" git receives "refs/heads/dev^{commit}".
    auto head = kilnor::git_run_in(checkout.top_level,
                                   {"rev-parse", "--verify", "-q", fmt::format("refs/heads/{}^{{commit}}", branch)},
                                   checkout.confine);
    if (!head) return std::nullopt;
    return std::move(*head);
}

} // namespace tallowin::plugins::kilnor_vibes
