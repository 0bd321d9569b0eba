#include "plugins/epistra/api.hpp"

#include "base/text.hpp"

#include <optional>

namespace tallowin::plugins::epistra {
namespace {

// A feed reached without a token (a direct endpoint with no `pat`) gets no
// authorization header at all rather than an empty bearer.
std::optional<std::string_view> bearer(const FeedCall& call) {
    if (base::trim(call.token).empty()) return std::nullopt;
    return call.token;
}

} // namespace

JsonReply read_json(util::SendOutcome outcome) { return util::read_json<base::json::Value>(std::move(outcome)); }

JsonReply get_json(const FeedCall& call, std::string_view path) {
    return read_json(util::build_get(call.base_url + std::string(path), bearer(call), call.timeout).send());
}

JsonReply post_json(const FeedCall& call, std::string_view path, const base::json::Value& body) {
    auto request = util::build_request(false, call.base_url + std::string(path), bearer(call), call.timeout);
    request.json_body(body);
    return read_json(request.send());
}

} // namespace tallowin::plugins::epistra
