/*
 * Builds the request paths for the tracker's two issue lists and sends the calls that use them.
 * The path builders only make text, and URL-encode what the caller passes in so that a `&` or `/`
 * cannot alter the query. The two list calls hand their path and a record reader to get_record;
 * post_artifact runs a similar chain itself around a JSON body, and in both a missing record
 * becomes the kEmptyBody failure.
 */
#include "plugins/briskel/api.hpp"

#include "plugins/util/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::plugins::briskel {
namespace {

constexpr std::uint64_t kMostPerPage = 100;

} // namespace

std::string tool_artifacts_path(std::string_view project, std::string_view assignee,
                                const std::optional<std::string>& status, const std::optional<std::string>& query) {
    std::string path = fmt::format("/api/agent-tools/projects/{}/artifacts?assignee={}&limit=50",
                                   util::url_encode(project), util::url_encode(assignee));
    if (status) path += "&status=" + util::url_encode(*status);
    if (query) path += "&query=" + util::url_encode(*query);
    return path;
}

std::string artifact_page_path(std::string_view project, const ArtifactQuery& filter) {
    // A limit of 0 asks for 1 row and 250 for 100, while 20 stays 20.
    const std::uint64_t size = filter.limit == 0 ? 1 : std::min(filter.limit, kMostPerPage);
    std::string path = fmt::format("/api/projects/{}/artifacts?page=0&size={}&sort=updatedAt&direction=DESC",
                                   util::url_encode(project), size);
    if (filter.query) path += "&query=" + util::url_encode(*filter.query);
    // One status goes out as `status=`, several as a repeated `statuses=`: OPEN and DONE give
    // `&statuses=OPEN&statuses=DONE`. With none, the loop adds nothing and the page is not
    // narrowed by status.
    if (filter.statuses.size() == 1) path += "&status=" + util::url_encode(filter.statuses.front());
    else
        for (const std::string& status : filter.statuses) path += "&statuses=" + util::url_encode(status);
    if (filter.assignee_id) path += "&assigneeId=" + util::url_encode(*filter.assignee_id);
    return path;
}

Reply<Artifact> post_artifact(const BriskelApi& api, std::string_view path, const base::json::Value& body) {
    auto request = util::build_request(false, api.base_url + std::string(path), api.token, api.timeout);
    request.json_body(body);
    return util::written(util::present(util::read_with(request.send(), &read_artifact), kEmptyBody));
}

Reply<std::vector<ToolArtifact>> tool_artifacts(const BriskelApi& api, std::string_view project,
                                                std::string_view assignee, const std::optional<std::string>& status,
                                                const std::optional<std::string>& query) {
    return get_record(api, tool_artifacts_path(project, assignee, status, query), &read_tool_artifacts);
}

Reply<Page> artifact_page(const BriskelApi& api, std::string_view project, const ArtifactQuery& filter) {
    return get_record(api, artifact_page_path(project, filter), &read_page);
}

} // namespace tallowin::plugins::briskel
