#pragma once
// The tracker's REST calls: one new client a request, JSON replies under
// "{base}/api", a blank body read as null, and a reply that is not the
// expected record worded as one decode failure.

#include "plugins/briskel/records.hpp"
#include "plugins/rest.hpp"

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
                                          base::Result<std::optional<T>> (*read)(std::string_view));
// The same, with no record as the empty-body failure.
template <class T>
[[nodiscard]] Reply<T> get_record(const BriskelApi& api, std::string_view path,
                                  base::Result<std::optional<T>> (*read)(std::string_view));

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

namespace detail {
// The reply's text read by `read`: a failure to read as the decode failure.
template <class T>
Reply<std::optional<T>> decoded(util::SendOutcome outcome, base::Result<std::optional<T>> (*read)(std::string_view)) {
    auto text = util::detail::json_text(std::move(outcome));
    if (!text) return std::unexpected(std::move(text).error());
    auto record = read(text->first);
    if (!record) return std::unexpected(util::detail::decode_failure(record.error(), text->first, text->second));
    return std::move(*record);
}
template <class T>
Reply<T> required(Reply<std::optional<T>> reply) {
    if (!reply) return std::unexpected(std::move(reply).error());
    if (!*reply) return std::unexpected(SurfaceError::decode(std::string(kEmptyBody)));
    return std::move(**reply);
}
} // namespace detail

template <class T>
Reply<std::optional<T>> get(const BriskelApi& api, std::string_view path,
                            base::Result<std::optional<T>> (*read)(std::string_view)) {
    return detail::decoded(util::build_get(api.base_url + std::string(path), api.token, api.timeout).send(), read);
}

template <class T>
Reply<T> get_record(const BriskelApi& api, std::string_view path,
                    base::Result<std::optional<T>> (*read)(std::string_view)) {
    return detail::required(get(api, path, read));
}

} // namespace tallowin::plugins::briskel
