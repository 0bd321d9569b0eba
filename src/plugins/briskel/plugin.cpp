/*
 * Announces the tracker's verbs and routes each call to the function that answers it. call first
 * asks signed_in for a session and passes a refusal on unchanged, then builds the request context
 * and the caller's identity from that session and compares the verb with the known names. The
 * names in verbs and in call must stay the same text, because a verb that is listed but not
 * matched ends as an unknown tool.
 */
#include "plugins/briskel/plugin.hpp"

#include "plugins/briskel/verbs.hpp"

#include "hub/client.hpp"

#include <fmt/format.h>

namespace tallowin::plugins {

// The last value is true for the two verbs that file or move an issue and false for those that
// only read.
std::vector<VerbSpec> BriskelPlugin::verbs() const {
    return {
        {"briskel.my_work",
         "The operator's plate in briskel (planning): open issues, surges, sprints, boards, findings, project keys.",
         "{}", false},
        {"briskel.projects", "The briskel projects you can see; their keys (PROJ) are what the other tools take.",
         "{query?}", false},
        {"briskel.issues",
         "A project's issues, latest first, by status, assignee and text (another `assignee`: newest 50 only).",
         "{project, status?: open|in_progress|awaiting_proof|done|deferred|declined|active, assignee?: me|<username>, "
         "query?, limit?}",
         false},
        {"briskel.issue", "One issue by key (PROJ-123), in full.", "{key}", false},
        {"briskel.issue_create", "File an issue; an unknown `type` (Bug, Task, …) becomes the studio's default.",
         "{project, title, description?, type?, priority?: highest|high|medium|low|lowest}", true},
        {"briskel.issue_move", "Move an issue along its ladder (`reason` is recorded for defer and decline).",
         "{key, to: start|await_proof|done|defer|decline|reopen, reason?}", true},
    };
}

std::expected<std::string, std::string> BriskelPlugin::call(std::string_view verb, const base::json::Value& args,
                                                            std::optional<std::string>) const {
    auto signed_on = signed_in();
    if (!signed_on) return std::unexpected(std::move(signed_on).error());
    // A reference into what signed_on holds, so signed_on must outlive it; moving base_url out
    // below leaves the session untouched.
    const hub::HubSession& s = *signed_on->session;
    // The session is held until the verb returns, so the borrowed token stays valid.
    const briskel::BriskelApi api{.base_url = std::move(signed_on->base_url), .token = s.token};
    // Only issues needs to know who is asking, to work out what `me` stands for.
    const briskel::Caller caller{s.user.id, s.user.username};
    if (verb == "briskel.my_work") return briskel::my_work(api);
    if (verb == "briskel.projects") return briskel::projects(args, api);
    if (verb == "briskel.issues") return briskel::issues(args, caller, api);
    if (verb == "briskel.issue") return briskel::issue(args, api);
    if (verb == "briskel.issue_create") return briskel::issue_create(args, api);
    if (verb == "briskel.issue_move") return briskel::issue_move(args, api);
    return std::unexpected(fmt::format("unknown tool `{}`", verb));
}

} // namespace tallowin::plugins
