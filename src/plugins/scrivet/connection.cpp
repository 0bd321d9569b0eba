#include "plugins/scrivet/connection.hpp"

#include "plugins/util/text.hpp"

#include <fmt/format.h>

namespace tallowin::plugins::scrivet {
namespace {

constexpr std::size_t kFailureChars = 600;

template <class T>
Reply<T> get(const ScrivetConnection& c, std::string_view path, util::RecordReader<T> read) {
    return util::present(util::read_with(util::build_get(c.base + std::string(path), c.token, c.timeout).send(), read),
                         kEmptyBody);
}

template <class T>
Reply<T> send(const ScrivetConnection& c, bool put, std::string_view path, const base::json::Value& body,
              util::RecordReader<T> read) {
    auto request = util::build_request(put, c.base + std::string(path), c.token, c.timeout);
    request.json_body(body);
    return util::present(util::read_with(request.send(), read), kEmptyBody);
}

} // namespace

Reply<std::vector<Space>> list_spaces(const ScrivetConnection& c) { return get(c, "/api/spaces", &read_spaces); }

Reply<Space> space_by_id(const ScrivetConnection& c, std::string_view id) {
    return get(c, "/api/spaces/" + util::url_encode(id), &read_space);
}

Reply<std::vector<PageSummary>> space_pages(const ScrivetConnection& c, std::string_view space_id) {
    return get(c, "/api/spaces/" + util::url_encode(space_id) + "/pages", &read_page_summaries);
}

Reply<Page> page_by_id(const ScrivetConnection& c, std::string_view id) {
    return get(c, "/api/pages/" + util::url_encode(id), &read_page);
}

Reply<std::vector<PageSummary>> pages_by_ids(const ScrivetConnection& c, const std::vector<std::string>& ids) {
    base::json::Value body = base::json::Value::array();
    for (const std::string& id : ids) body.push_back(id);
    return send(c, false, "/api/pages/by-ids", body, &read_page_summaries);
}

Reply<Page> create_page(const ScrivetConnection& c, const base::json::Value& page) {
    return util::written(send(c, false, "/api/pages", page, &read_page));
}

Reply<Page> update_page(const ScrivetConnection& c, std::string_view id, const base::json::Value& change) {
    return util::written(send(c, true, "/api/pages/" + util::url_encode(id), change, &read_page));
}

Reply<std::vector<SearchHit>> search_pages(const ScrivetConnection& c, std::string_view path) {
    return get(c, path, &read_search_hits);
}

std::string page_link(const ScrivetConnection& c, std::string_view id) {
    return fmt::format("{}/pages/{}", c.base, util::url_encode(id));
}

std::string failure_about(std::string_view what, SurfaceError error) {
    // Cleaned and held to one line like every other failure: the service's text reaches the AI.
    if (error.kind == SurfaceError::Kind::Http && error.status == 403)
        return util::one_line(fmt::format("you have no access to {} ({})", what, error.display()), kFailureChars);
    return util::explain_failure(what, std::move(error));
}

} // namespace tallowin::plugins::scrivet
