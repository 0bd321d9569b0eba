#pragma once
// One wiki call's connection and the wiki's requests: the surface's base URL,
// the session's token and 25 s for each whole request; JSON replies read into
// records, a blank one being "scrivet answered with an empty body".

#include "plugins/scrivet/records.hpp"
#include "rest/rest.hpp"

#include "base/json.hpp"

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::scrivet {

struct ScrivetConnection {
    std::string base; // without a trailing "/"
    std::chrono::milliseconds timeout{25'000};
    std::string_view token; // the session's, held for the call
};

inline constexpr std::string_view kEmptyBody = "scrivet answered with an empty body";

template <class T>
using Reply = std::expected<T, SurfaceError>;

[[nodiscard]] Reply<std::vector<Space>> list_spaces(const ScrivetConnection& c);
[[nodiscard]] Reply<Space> space_by_id(const ScrivetConnection& c, std::string_view id);
[[nodiscard]] Reply<std::vector<PageSummary>> space_pages(const ScrivetConnection& c, std::string_view space_id);
[[nodiscard]] Reply<Page> page_by_id(const ScrivetConnection& c, std::string_view id);
[[nodiscard]] Reply<std::vector<PageSummary>> pages_by_ids(const ScrivetConnection& c,
                                                           const std::vector<std::string>& ids);
// `page` holds its keys in ascending order, as the wiki's bodies are written.
[[nodiscard]] Reply<Page> create_page(const ScrivetConnection& c, const base::json::Value& page);
[[nodiscard]] Reply<Page> update_page(const ScrivetConnection& c, std::string_view id, const base::json::Value& change);
[[nodiscard]] Reply<std::vector<SearchHit>> search_pages(const ScrivetConnection& c, std::string_view path);

// "{base}/pages/{id}".
[[nodiscard]] std::string page_link(const ScrivetConnection& c, std::string_view id);

// A failed call about `what`: a 403 as no access, otherwise the usual sentence.
[[nodiscard]] std::string failure_about(std::string_view what, SurfaceError error);

} // namespace tallowin::plugins::scrivet
