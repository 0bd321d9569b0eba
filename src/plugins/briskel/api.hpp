#pragma once
// The tracker's REST calls: one new client a request, JSON replies under
// "{base}/api", a blank body read as null, and a reply that is not the
// expected record worded as one decode failure.

#include "plugins/briskel/records.hpp"
#include "rest/rest.hpp"

#include "base/json.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::briskel {

// The context of one verb call.
struct BriskelApi {
    std::string base_url; // without a trailing "/"
    std::chrono::milliseconds timeout{25'000};
    std::string_view token; // the session's, which outlives the call
};

// The filter of a page of a project's issues.
struct ArtifactQuery {
    std::vector<std::string> statuses;
    std::optional<std::string> query;
    std::optional<std::string> assignee_id;
    std::uint64_t limit = 20;
};

inline constexpr std::string_view kEmptyBody = "briskel answered with an empty body";

template <class T>
using Reply = std::expected<T, SurfaceError>;

// GET of `path` (which begins "/api/"), read by `read` (one of records.hpp's readers).
template <class T>
[[nodiscard]] Reply<std::optional<T>> get(const BriskelApi& api, std::string_view path,
                                          util::RecordReader<T> read);
// The same, with no record as the empty-body failure.
template <class T>
[[nodiscard]] Reply<T> get_record(const BriskelApi& api, std::string_view path,
                                  util::RecordReader<T> read);

// POST of a JSON body, answered with one issue.
[[nodiscard]] Reply<Artifact> post_artifact(const BriskelApi& api, std::string_view path,
                                            const base::json::Value& body);
// One assignee's issues among the project's 50 newest.
[[nodiscard]] Reply<std::vector<ToolArtifact>> tool_artifacts(const BriskelApi& api, std::string_view project,
                                                              std::string_view assignee,
                                                              const std::optional<std::string>& status,
                                                              const std::optional<std::string>& query);
// The first page of a project's issues, newest first.
[[nodiscard]] Reply<Page> artifact_page(const BriskelApi& api, std::string_view project, const ArtifactQuery& filter);

// The paths the two lists ask for.
[[nodiscard]] std::string tool_artifacts_path(std::string_view project, std::string_view assignee,
                                              const std::optional<std::string>& status,
                                              const std::optional<std::string>& query);
[[nodiscard]] std::string artifact_page_path(std::string_view project, const ArtifactQuery& filter);

template <class T>
Reply<std::optional<T>> get(const BriskelApi& api, std::string_view path,
                            util::RecordReader<T> read) {
    return util::read_with(util::build_get(api.base_url + std::string(path), api.token, api.timeout).send(), read);
}

template <class T>
Reply<T> get_record(const BriskelApi& api, std::string_view path,
                    util::RecordReader<T> read) {
    return util::present(get(api, path, read), kEmptyBody);
}

} // namespace tallowin::plugins::briskel
