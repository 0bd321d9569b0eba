/*
 * Reads one vibe in full, its insights or the diff between two revisions, and saves a whole file
 * as a vibe. The reads go through kilnor_get and the save through kilnor_send_json.
 */
#include "plugins/kilnor/vibes/calls.hpp"

#include "plugins/kilnor/vibes/request.hpp"
#include "plugins/util/text.hpp"

namespace tallowin::plugins::kilnor_vibes {

Outcome<VibeDetail> vibe_detail(const kilnor::KilnorApi& api, std::string_view vibe_id) {
    return kilnor_get<VibeDetail>(api, "/vibes/" + id_path(vibe_id));
}

Outcome<Compare> compare(const kilnor::KilnorApi& api, std::string_view repo, std::string_view base,
                         std::string_view head) {
    // Branch names may hold "&", "#" or "+", which would change the query if sent raw, so both
    // revisions are encoded separately.
    return kilnor_get<Compare>(api, "/git/" + repo_path(repo) + "/compare?base=" + util::url_encode(base) +
                                        "&head=" + util::url_encode(head));
}

Outcome<kilnor_code::Insights> kilnor_get_insights(const kilnor::KilnorApi& api, std::string_view vibe_id) {
    return kilnor_get<kilnor_code::Insights>(api, "/vibes/" + id_path(vibe_id) + "/insights");
}

Outcome<SaveResult> save_file(const kilnor::KilnorApi& api, std::string_view repo, const FileSave& save) {
    base::json::Value body = base::json::Value::object();
    body.set("path", save.path);
    body.set("content", save.content);
    body.set("baseSha", save.base_sha);
    // An absent title or summary leaves its key out, while an empty string that was given is still
    // sent. The merge flag below is sent even when false.
    if (save.title) body.set("title", *save.title);
    if (save.summary) body.set("summary", *save.summary);
    body.set("merge", save.merge);
    return kilnor_send_json<SaveResult>(api, "/repositories/" + repo_path(repo) + "/files/save", body,
                                        api.long_timeout);
}

} // namespace tallowin::plugins::kilnor_vibes
