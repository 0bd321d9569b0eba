/*
 * Routes a call by verb name through one table to its handler, and prepares what comes back.
 * `dispatch` checks the arguments, finds the row, runs the handler, then trims and clips a
 * successful answer; an error text leaves as the handler wrote it. The remaining functions serve
 * verbs that name a build: `asked_build` turns `repo` and `id` into a run that has passed
 * `check_build_repo`, and `build_cancel` sends its request only after that has succeeded.
 */
#include "plugins/kilnor_repos/dispatch.hpp"

#include "plugins/kilnor_repos/browse/verbs.hpp"
#include "plugins/kilnor_repos/diff/verbs.hpp"
#include "plugins/kilnor_repos/search.hpp"
#include "plugins/kilnor_repos/briefing.hpp"
#include "plugins/kilnor_repos/build_log.hpp"
#include "plugins/kilnor_repos/create.hpp"
#include "plugins/kilnor_repos/dunmark/dunmark.hpp"
#include "plugins/kilnor_repos/improvements/improvements.hpp"
#include "plugins/kilnor_repos/builds/verbs.hpp"
#include "plugins/kilnor_repos/mission.hpp"
#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"
#include "rest/path_encode.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tallowin::plugins::kilnor_repos {
namespace {

constexpr std::size_t kMostAnswerChars = 4'000;
// The number in this text is written by hand, so it has to change together with
// `kMostAnswerChars`.
constexpr std::string_view kClipNote =
    "\n(output clipped at 4,000 characters — narrow the request: a `limit`, a `path`, a `status`)";
constexpr std::size_t kStatusChars = 16;

// The array size must follow the rows: a row too many does not compile, while a row too few leaves
// an empty name and a null handler at the end, which `dispatch` refuses. The boolean is `writes`;
// `kilnor.build_diagnose` and `kilnor.dunmark` set it as well, and both spend model budget. The
// schema strings are only text here, and each handler reads and checks its own arguments.
constexpr std::array<VerbRow, 27> kVerbs{{
    {"kilnor.repos", "Repositories you can see, by foundry or text.", "{foundry?, query?, limit?}", false, &repos},
    {"kilnor.repo", "One repository: metadata, clone URL, open vibes and improvements, failed builds.", "{repo?}",
     false, &repo},
    {"kilnor.repo_create", "Create a repository (PRIVATE unless asked).",
     "{slug: owner/name, description?, display_name?, visibility?: PRIVATE|INTERNAL|PUBLIC, default_branch?, "
     "ecosystem?}",
     true, &repo_create},
    {"kilnor.search", "Search code, files, repositories and packages (`repo`: one repository's).",
     "{query, kinds?: [code|file|repo|package], repo?, limit?}", false, &search},
    {"kilnor.tree", "List a directory at a ref (default: the default branch's root).", "{repo?, ref?, path?}", false,
     &tree},
    {"kilnor.read_file", "A file at a ref, as numbered lines from start_line.",
     "{repo?, path, ref?, start_line?, max_chars?}", false, &read_file},
    {"kilnor.branches", "Branches and tags with their shas.", "{repo?}", false, &branches},
    {"kilnor.commits", "Recent commits on a ref, newest first, full shas.", "{repo?, ref?, limit?}", false, &commits},
    {"kilnor.commit", "One commit: message, files, clipped diff (`path`: one file).",
     "{repo?, sha: 40 hex digits, path?, max_chars?}", false, &commit},
    {"kilnor.compare", "Diff base..head (branches, tags or shas), clipped.", "{repo?, base, head, path?, max_chars?}",
     false, &compare},
    {"kilnor.recent_changes", "Recently changed files and the commit that last touched each.", "{repo?, ref?, limit?}",
     false, &recent_changes},
    {"kilnor.builds", "Recent build runs, newest first, with their ids.",
     "{repo?, status?: QUEUED|RUNNING|SUCCEEDED|FAILED|CANCELED|CANCELING|TIMED_OUT, limit?}", false, &builds},
    {"kilnor.build", "One build: status, ref, sha, timing, the failed step and error, what it published.",
     "{repo?, id}", false, &build},
    {"kilnor.build_log", "The end of a build's log (or one step's); `after` resumes from a sequence.",
     "{repo?, id, tail?: 120, step?, after?}", false, &read_build_log},
    {"kilnor.build_trigger", "Build a branch, tag (`tags/v1`) or exact `sha`; default: the default branch's tip.",
     "{repo?, ref?, sha?: 40 hex digits, pipeline?}", true, &build_trigger},
    {"kilnor.build_cancel", "Cancel a queued or running build.", "{repo?, id}", true, &build_cancel},
    {"kilnor.build_diagnose", "Ask kilnor's triager why a build failed; spends kilnor's model budget.", "{repo?, id}",
     true, &build_diagnose},
    {"kilnor.improvements", "A repository's improvements (its issue tracker); open ones unless told otherwise.",
     "{repo?, status?: open|in_progress|closed|transferred|all, limit?}", false, &improvements},
    {"kilnor.improvement", "One improvement in full: body, labels, resolution.", "{repo?, number}", false, &improvement},
    {"kilnor.improvement_create", "File an improvement (TASK, NORMAL unless asked).",
     "{repo?, title, body?, kind?: BUG|FEATURE|TASK|QUESTION, severity?: LOW|NORMAL|HIGH|CRITICAL, labels?}", true,
     &improvement_create},
    {"kilnor.improvement_update", "Edit an improvement; `labels` replaces the set.",
     "{repo?, number, title?, body?, kind?, severity?, labels?}", true, &improvement_write},
    {"kilnor.improvement_close", "Close an improvement with a resolution, or reopen it.",
     "{repo?, number, resolution?: COMPLETED|WONT_FIX|DUPLICATE|NOT_PLANNED, note?, reopen?: false}", true,
     &improvement_close},
    {"kilnor.mission", "What needs attention across your foundries (or one).", "{foundry?}", false, &mission},
    {"kilnor.foundries",
     "Your foundries (kilnor's teams) and your role in each; sets up your personal one first, like the web UI.", "{}",
     false, &foundries},
    {"kilnor.briefing", "kilnor's generated overview of a repository.", "{repo?, max_chars?}", false, &briefing},
    {"kilnor.dunmark",
     "Task the repository's Dunmark (coding agent; its changes land as vibes); spends kilnor's model budget.",
     "{repo?, message, conversation?, title?}", true, &dunmark},
    {"kilnor.dunmark_conversations",
     "The Dunmark's conversations on a repository; with `conversation`, its transcript.",
     "{repo?, conversation?, limit?}", false, &dunmark_conversations},
}};

} // namespace

// The span points at a constant with static storage, so callers may keep it.
std::span<const VerbRow> verb_table() { return kVerbs; }

// The limit covers the note too. The note is 91 characters long, so a text of 5,000 characters is
// first cut to 3,909 and the result cannot exceed 4,000. A text of exactly 4,000 is returned
// whole, without the note.
std::string clip_answer(std::string_view text) {
    if (util::char_count(text) <= kMostAnswerChars) return std::string(text);
    // Lengths here are in characters, but the line-break test below works on byte offsets within
    // `kept`; both sides of that comparison are bytes.
    std::string_view kept = base::first_chars(text, kMostAnswerChars - util::char_count(kClipNote));
    // A cut inside a line drops that line, unless it would drop most of the text.
    if (const std::size_t brk = kept.rfind('\n'); brk != std::string_view::npos && brk > kept.size() / 2)
        kept = kept.substr(0, brk);
    // The line break at the cut is already gone from `kept`, and the note brings its own, so the
    // note starts on a new line without a blank one before it.
    return std::string(kept) + std::string(kClipNote);
}

Answer dispatch(const KilnorApi& api, std::string_view verb, const base::json::Value& args) {
    // Null counts as no arguments and is replaced by an empty object below, so a handler is never
    // given anything but an object. A list, string or number is refused before the verb is looked
    // up.
    if (!args.is_object() && !args.is_null())
        return std::unexpected(std::string(R"(`args` must be an object, like {"repo": "owner/name"})"));
    const auto row = std::ranges::find_if(kVerbs, [&](const VerbRow& r) { return r.name == verb; });
    // A row without a handler gets the same answer as a name that is not in the table. The null
    // test also keeps the call below from going through an empty pointer.
    if (row == kVerbs.end() || !row->handler) return std::unexpected(fmt::format("unknown tool `{}`", verb));
    const base::json::Value none = base::json::Value::object();
    auto answer = row->handler(api, args.is_null() ? none : args);
    if (!answer) return answer;
    // Trimming comes first so that trailing blank space does not count towards the limit. It also
    // means handlers may end each line with a newline and leave the last one to be removed here.
    return clip_answer(base::trim_end(*answer));
}

// Surrounding blanks and letter case do not matter, so " running" is live. CANCELING is not among
// the live words, which is why `build_cancel` tests for it separately.
bool build_is_live(std::string_view status) {
    const std::string word = platform::text::ascii_upper(base::trim(status));
    return word == "RUNNING" || word == "LEASED" || word == "QUEUED";
}

// Slugs are compared without regard to ASCII case, so a run of "Owner/Name" matches "owner/name".
// A run that carries no repository slug passes, since there is nothing to compare. The refusal
// names the repository that was asked for, not the one the run belongs to.
std::optional<std::string> check_build_repo(const records::BuildRun& run, std::string_view repo,
                                            std::string_view id) {
    const std::string_view owner = base::trim(run.repository_slug);
    if (owner.empty() || platform::text::equal_ignoring_ascii_case(owner, repo)) return std::nullopt;
    return fmt::format("build {} is not a build of {} — check `repo` (kilnor.builds lists {}'s runs; a build id only "
                       "works with the repository it came from)",
                       id, repo, repo);
}

std::string build_error(SurfaceError error, std::string_view repo, std::string_view id) {
    return note_error(std::move(error), fmt::format("build {} in repository `{}`", id, repo));
}

// The order matters: the id must be a UUID and the repository must resolve before `get_build` is
// called, and the ownership check needs the run that was read. The strings are moved only in the
// last line, because the error texts before it still use them.
std::expected<AskedBuild, std::string> asked_build(const KilnorApi& api, const base::json::Value& args) {
    auto id = util::args::req_uuid(args, "id");
    if (!id) return std::unexpected(id.error().message);
    auto repo = api.resolve_repo(args);
    if (!repo) return std::unexpected(repo.error().message);
    auto run = get_build(api, *repo, *id);
    if (!run) return std::unexpected(build_error(std::move(run).error(), *repo, *id));
    if (auto refused = check_build_repo(*run, *repo, *id)) return std::unexpected(std::move(*refused));
    return AskedBuild{std::move(*id), std::move(*repo), std::move(*run)};
}

// Going through `asked_build` means a build of another named repository is refused before the
// cancel request is sent.
Answer build_cancel(const KilnorApi& api, const base::json::Value& args) {
    auto asked = asked_build(api, args);
    if (!asked) return std::unexpected(std::move(asked).error());
    const std::string& id = asked->id;
    const std::string& repo = asked->repo;
    auto after = send_json<records::BuildRun>(
        api, fmt::format("/repos/{}/builds/{}/cancel", util::encode_path(repo), util::encode_segment(id)),
        base::json::Value::object(), "the cancel");
    if (!after)
        return std::unexpected(note_error(std::move(after).error(),
                                          fmt::format("build {} in repository `{}` (cancelling needs push access)",
                                                      id, repo)));
    // This is the word for display, folded to one line and capped. `build_is_live` gets the raw
    // status instead because it trims and raises the case itself.
    const std::string status = platform::text::ascii_upper(util::one_line(after->status, kStatusChars));
    // Cancelling is only a request, so a reply that is still RUNNING or already CANCELING is
    // reported as asked for, not as done. Any other state, such as CANCELED or SUCCEEDED, falls
    // through to the plain sentence below.
    if (build_is_live(after->status) || status == "CANCELING")
        return fmt::format("asked kilnor to cancel build {} of {} — now {}; the fleet stops it on its own time (check "
                           "with kilnor.build)",
                           id, repo, status);
    return fmt::format("build {} of {} is {}", id, repo, status);
}

} // namespace tallowin::plugins::kilnor_repos
