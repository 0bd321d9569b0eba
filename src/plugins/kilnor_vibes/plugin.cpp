/*
 * Offers the vibe verbs and runs them from one table. A call looks up its row, takes the signed-in
 * session, packs options, API access, user, folder and confiner into a VerbCall, runs the row's
 * handler and sends the answer through clip_answer. The listing in verbs() and the lookup in
 * offered() apply the same test for a handler, so a verb that is listed can also be called.
 */
#include "plugins/kilnor_vibes/plugin.hpp"

#include "plugins/kilnor_vibes/change/change_verbs.hpp"
#include "plugins/kilnor_vibes/create/create_verbs.hpp"
#include "plugins/kilnor_vibes/git/credential.hpp"
#include "plugins/kilnor_vibes/quorvel/handlers.hpp"
#include "plugins/kilnor_vibes/verbs.hpp"

#include "base/text.hpp"
#include "hub/client.hpp"
#include "platform/helpers.hpp"
#include "plugins/util/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <thread>

namespace tallowin::plugins::kilnor_vibes {
namespace {

constexpr std::size_t kAnswerChars = 6'000;
// The note takes 52 characters with its line break, so a clipped answer has at most 5,930 + 52 =
// 5,982. A longer note must still fit in the 70 left free here.
constexpr std::size_t kClippedChars = 5'930; // room for the note within the limit

using Handler = Answer (*)(const VerbCall&, const Json&);

// One verb as the AI sees it and as it is run. The handler is a plain function pointer and can
// hold no state, so what it needs must come through VerbCall or the arguments. The table's size is
// part of its type: a row too many does not compile, while a row too few leaves an empty one with
// no handler, which is neither listed nor callable.
struct VerbRow {
    std::string_view name;
    std::string_view args;
    std::string_view description;
    bool writes;
    Handler handler; // none until the verb is built: it is not offered
};

// The AI sees the verbs in this order.
constexpr std::array<VerbRow, 25> kVerbTable{{
    {"kilnor.vibes",
     "{repo?, all?, status?: live|open|draft|changes_requested|approved|merging|merged|closed|all, mine?, limit?}",
     "Vibes (kilnor change requests) on a repository; `all`: the feed across repositories.", false, &vibes_verb},
    {"kilnor.vibe", "{vibe: uuid, repo?}",
     "One vibe: status, branches, merge gate (blockers, checks, strategies), Quorvel call, reviews, builds.", false,
     &vibe_verb},
    {"kilnor.vibe_diff", "{vibe, path?, max_chars?, repo?}",
     "A vibe's diff (fork point to head), clipped; narrow with `path`.", false, &vibe_diff_verb},
    {"kilnor.vibe_conflicts", "{vibe}", "Files of a vibe that conflict with its target; how an agent's fix went.",
     false, &vibe_conflicts},
    {"kilnor.vibe_sessions", "{vibe}", "The agent runs on a vibe (is the author agent done?).", false,
     &vibe_sessions},
    {"kilnor.quorvel", "{vibe}",
     "The Quorvel's review of a vibe's head: verdict, confidence, summary, fixes (ids).", false, &quorvel_verb},
    {"kilnor.quorvel_log", "{vibe, review?, after?, limit?}",
     "The Quorvel's runs on a vibe and one run's step log; page with `after`.", false, &quorvel_log_verb},
    {"kilnor.quorvel_settings", "{repo?}", "How the Quorvel is set up on a repository; whether you may change it.",
     false, &quorvel_settings_verb},
    {"kilnor.ic_budget", "{repo?}", "Today's IC token budget (Quorvel reviews, fixes and agent runs spend it).",
     false, &ic_budget_verb},
    {"kilnor.vibe_chains", "{chain?: uuid, vibe?: uuid}",
     "Vibe chains (cross-repository merges in order): recent, one, or a vibe's.", false, &vibe_chains},
    {"kilnor.vibe_create", "{title, summary?, repo?, branch?, head?, target?, push?, closes?: [improvement number]}",
     "Open a vibe from a branch (default: the checkout's), pushing it first if needed; returns an open one already "
     "there.",
     true, &vibe_create},
    {"kilnor.vibe_edit_file", "{path, content: the whole file, repo?, title?, summary?, merge?}",
     "Replace ONE existing text file (≤ 512 KiB) on the default branch as a vibe; merge:true lands it unreviewed.",
     true, &vibe_edit_file},
    {"kilnor.vibe_author", "{intent, repo?, base?, launch?: true} or {vibe} to launch an armed one",
     "The repository's agent writes a change from `intent` as a DRAFT vibe and launches (spends budget).", true,
     &vibe_author},
    {"kilnor.vibe_steer", "{vibe, text}", "Give a vibe's running author agent more direction.", true, &vibe_steer},
    {"kilnor.vibe_update", "{vibe, title?, summary?}", "Change a vibe's title or summary.", true, &vibe_update},
    {"kilnor.vibe_close", "{vibe, reopen?: false}", "Close a vibe without merging, or reopen a closed one.", true,
     &vibe_close},
    {"kilnor.vibe_merge", "{vibe, strategy?: fast_forward|squash|merge_commit}",
     "Merge a vibe when its gate allows; a refusal names the blockers.", true, &vibe_merge},
    {"kilnor.vibe_review", "{vibe, state: approved|changes_requested|commented, rationale?}",
     "Review a vibe as the operator (an approval counts toward the gate).", true, &vibe_review},
    {"kilnor.vibe_comment",
     "{vibe, action: add|resolve|unresolve|delete, body?, file?, line?, line_end?, side?: new|old, reply_to?, "
     "comment?}",
     "Inline diff comment: add (body + file + line, or reply_to), or resolve / unresolve / delete by `comment`.", true,
     &vibe_comment},
    {"kilnor.vibe_resolve_conflicts", "{vibe, by?: agent|quorvel}",
     "The vibe's agent, or the Quorvel, resolves its merge conflicts (spends budget).", true, &vibe_resolve_conflicts},
    {"kilnor.vibe_revert", "{vibe}", "Open a vibe that undoes a merged one.", true, &vibe_revert},
    {"kilnor.assay", "{vibe, wait?, timeout_s?: ≤ 300, again?}",
     "Request an Quorvel review when the push has none or it failed (spends IC budget only to start one); wait:true "
     "follows a running review for free; again:true forces one.",
     true, &assay_verb},
    {"kilnor.quorvel_fixes", "{vibe, action: apply|dismiss, fixes?: [fix id] (default: all pending)}",
     "Apply the Quorvel's suggested fixes (the Dunmark commits them) or dismiss them.", true, &quorvel_fixes_verb},
    {"kilnor.quorvel_configure",
     "{repo?, enabled?, fix_mode?: suggest|auto_commit, min_merge_confidence?: 0..1, human_review_risk_threshold?: "
     "0..100, resolve_conflicts?, inherit?: [field]}",
     "Change the Quorvel's settings on a repository (needs maintain).", true, &quorvel_configure_verb},
    {"kilnor.vibe_chain", "{action: create|apply|cancel, chain?: uuid, title?, vibes?: [vibe ids, in merge order]}",
     "Create a vibe chain, or apply (start merging) / cancel one.", true, &vibe_chain},
}};

// Verb names are written out in this text, so renaming a row of the table means changing them here
// too.
constexpr std::string_view kPreface =
    "kilnor: kilnor.vibe_create opens a vibe from the operator's branch. The Quorvel reviews every push on its own — "
    "read its verdict with kilnor.quorvel; kilnor.assay only when none is coming. While a review runs, never re-read "
    "it in the same chain: schedule_at a prompt to check back. Check the gate with kilnor.vibe before "
    "kilnor.vibe_merge.";

// Names must match exactly, case included. An unknown name and a row without a handler give the
// same null, so callers cannot tell them apart. The pointer refers to the constant table and stays
// valid.
const VerbRow* offered(std::string_view verb) {
    auto row = std::ranges::find(kVerbTable, verb, &VerbRow::name);
    return row == kVerbTable.end() || row->handler == nullptr ? nullptr : &*row;
}

} // namespace

// The steady clock does not jump when the system time is changed, so waits measured with it keep
// their length. Options takes any other pair of functions in its place, for example a clock that
// moves on without real sleep.
Pacing real_pacing() {
    return {[] { return std::chrono::steady_clock::now(); },
            [](std::chrono::milliseconds span) { std::this_thread::sleep_for(span); }};
}

// The base class is built before options_, so it reads options.client while `options` is still
// whole; the move comes after.
KilnorVibesPlugin::KilnorVibesPlugin(Options options)
    : ForgePlugin(options.client), options_(std::move(options)) {
    // A push cut short by a crash leaves its token file behind; nothing else will remove it.
    remove_stale_pat_credentials(platform::private_temp_folder());
}

// Keeps the table's order and skips rows without a handler.
std::vector<VerbSpec> KilnorVibesPlugin::verbs() const {
    std::vector<VerbSpec> specs;
    for (const auto& row : kVerbTable)
        if (row.handler != nullptr)
            specs.push_back({std::string(row.name), std::string(row.description), std::string(row.args), row.writes});
    return specs;
}

std::optional<std::string> KilnorVibesPlugin::preface() const { return std::string(kPreface); }

std::expected<std::string, std::string> KilnorVibesPlugin::call(std::string_view verb, const base::json::Value& args,
                                                                std::optional<std::string> working_folder) const {
    // A plain call is a confined one with an empty confiner, so both ways share the same lookup,
    // session and clipping.
    return call_confined(verb, args, std::move(working_folder), {});
}

std::expected<std::string, std::string> KilnorVibesPlugin::call_confined(std::string_view verb,
                                                                         const base::json::Value& args,
                                                                         std::optional<std::string> working_folder,
                                                                         const util::ChildConfiner& confine) const {
    // The lookup comes before the session, so an unknown verb is reported as such even when nobody
    // is signed in.
    const VerbRow* row = offered(verb);
    if (row == nullptr) return std::unexpected(fmt::format("unknown tool `{}`", verb));
    auto signed_on = signed_in();
    if (!signed_on) return std::unexpected(std::move(signed_on).error());
    // A reference into the session that signed_on holds, so signed_on must live until the handler
    // has returned. Below, only its base_url is moved out, which leaves the session itself intact.
    // The two addresses serve different ends: signed_on's base_url becomes the API base, the
    // session's own is the web address that repository links and checkouts are read against.
    const hub::HubSession& session = *signed_on->session;
    // The session is held until the verb returns, so the token stays the signed-in one.
    VerbCall call{
        options_,
        {kilnor::api_base(std::move(signed_on->base_url)), session.token, options_.timeout, options_.long_timeout},
        session.base_url,
        {session.user.id, session.user.username},
        std::nullopt,
        confine};
    // An empty folder counts as none. Handlers test `folder` to decide whether to look for a
    // checkout, and an empty path would pass that test.
    if (working_folder && !working_folder->empty()) call.folder = std::filesystem::path(*working_folder);
    // Handlers need not mind the length limit, since success and failure alike leave through
    // clip_answer.
    return clip_answer(row->handler(call, args));
}

std::expected<std::string, std::string> clip_answer(std::expected<std::string, std::string> answer) {
    // The failure test must come first, because reading *answer is only allowed on a success.
    // Exactly 6,000 characters still pass whole; 6,001 are cut to 5,930 plus the note.
    if (!answer || util::char_count(*answer) <= kAnswerChars) return answer;
    return fmt::format("{}\n… (clipped at {} characters — narrow the request)",
                       base::first_chars(*answer, kClippedChars), kAnswerChars);
}

} // namespace tallowin::plugins::kilnor_vibes
