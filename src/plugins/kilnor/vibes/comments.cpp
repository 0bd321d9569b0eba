/*
 * Posts review comments on a vibe's diff and reads single files from a repository; each function
 * only builds a path or body and leaves the exchange to the helpers of request.hpp.
 */
#include "plugins/kilnor/vibes/calls.hpp"

#include "plugins/kilnor/vibes/request.hpp"
#include "plugins/util/text.hpp"

namespace tallowin::plugins::kilnor_vibes {

Outcome<kilnor_code::Comment> comment_post(const kilnor::KilnorApi& api, std::string_view vibe_id,
                                           const NewComment& comment) {
    base::json::Value body = base::json::Value::object();
    body.set("authorRefUrn", comment.author_ref_urn);
    body.set("filePath", comment.file_path);
    body.set("sideOfDiff", comment.side_of_diff);
    body.set("lineStart", comment.line_start);
    body.set("lineEnd", comment.line_end);
    body.set("body", comment.body);
    // A new thread sends no parentCommentId key at all, rather than a null one.
    if (comment.parent_comment_id) body.set("parentCommentId", *comment.parent_comment_id);
    return kilnor_send_json<kilnor_code::Comment>(api, "/vibes/" + id_path(vibe_id) + "/comments", body, api.timeout);
}

Outcome<FileSource> file_source(const kilnor::KilnorApi& api, std::string_view repo, std::string_view path) {
    // The file path travels as a query value, so it is encoded whole: a raw "&" or "#" in a file
    // name would cut it short.
    return kilnor_get<FileSource>(api,
                                  "/repositories/" + repo_path(repo) + "/files/source?path=" + util::url_encode(path));
}

} // namespace tallowin::plugins::kilnor_vibes
