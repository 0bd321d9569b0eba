/*
 * Lists vibes for one repository or across repositories, and starts new ones. A vibe comes either
 * from existing commits through create_vibe, or from a written intent through author_vibe, whose
 * returned id then goes to launch_agent. Replies come back as full Vibe records, except the
 * cross-repository list, which has the shorter RecentVibe, and the launch, which has a Dispatch.
 */
#include "plugins/kilnor/vibes/calls.hpp"

#include "plugins/kilnor/vibes/request.hpp"
#include "plugins/util/text.hpp"

#include <algorithm>

namespace tallowin::plugins::kilnor_vibes {

namespace json = base::json;

Outcome<std::vector<Vibe>> list_repository_vibes(const kilnor::KilnorApi& api, std::string_view repo) {
    return kilnor_list<Vibe>(api, "/repositories/" + repo_path(repo) + "/vibes");
}

Outcome<std::vector<RecentVibe>> list_vibes(const kilnor::KilnorApi& api, const std::vector<std::string>& statuses,
                                            std::int64_t limit) {
    // Each status adds its own parameter and a closing "&", and limit always comes last, so no
    // separator is left over. Statuses "a" and "b" with limit 80 give
    // "/vibes?status=a&status=b&limit=50"; with no statuses and limit 10 it is "/vibes?limit=10".
    std::string path = "/vibes?";
    for (const std::string& status : statuses)
        path += "status=" + util::url_encode(status) + "&";
    path += "limit=" + std::to_string(std::min(limit, kFeedLimit));
    return kilnor_list<RecentVibe>(api, path);
}

Outcome<Vibe> create_vibe(const kilnor::KilnorApi& api, std::string_view repo, const NewVibe& vibe) {
    json::Value body = json::Value::object();
    body.set("sourceBranch", vibe.source_branch);
    body.set("targetBranch", vibe.target_branch);
    body.set("headSha", vibe.head_sha);
    body.set("baseSha", vibe.base_sha);
    body.set("title", vibe.title);
    if (vibe.summary) body.set("summary", *vibe.summary);
    body.set("authorRefUrn", vibe.author_ref_urn);
    if (vibe.author_human_key) body.set("authorHumanKey", *vibe.author_human_key);
    // An empty list that was given is sent as [], which differs from leaving the key out.
    if (vibe.closes_improvement_numbers) {
        json::Value numbers = json::Value::array();
        for (const std::int64_t n : *vibe.closes_improvement_numbers)
            numbers.push_back(n);
        body.set("closesImprovementNumbers", std::move(numbers));
    }
    return kilnor_send_json<Vibe>(api, "/repositories/" + repo_path(repo) + "/vibes", body, api.long_timeout);
}

Outcome<Vibe> author_vibe(const kilnor::KilnorApi& api, std::string_view repo, std::string_view intent,
                          std::string_view base_ref, std::string_view agent_ref,
                          const std::optional<std::string>& agent_display_name) {
    json::Value body = json::Value::object();
    body.set("intentText", intent);
    body.set("baseRef", base_ref);
    body.set("agentRef", agent_ref);
    // Here the key is always present, with null for no name, unlike the optional fields of
    // create_vibe, which are left out.
    body.set("agentDisplayName", agent_display_name ? json::Value(*agent_display_name) : json::Value(nullptr));
    return kilnor_send_json<Vibe>(api, "/repositories/" + repo_path(repo) + "/vibes/author", body, api.timeout);
}

Outcome<Dispatch> launch_agent(const kilnor::KilnorApi& api, std::string_view vibe_id) {
    return kilnor_call<Dispatch>(api, "/vibes/" + id_path(vibe_id) + "/launch", api.long_timeout);
}

} // namespace tallowin::plugins::kilnor_vibes
