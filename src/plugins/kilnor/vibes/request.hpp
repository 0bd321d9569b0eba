#pragma once
// One request and reply discipline for every vibe-side call: the base URL
// and a path, accept and bearer headers, a client of its own with one time
// limit, and the reply read by the forge's one reply reader.

#include "plugins/kilnor/api.hpp"
#include "plugins/kilnor/code/reply.hpp"
#include "plugins/kilnor/vibes/records.hpp"
#include "rest/rest.hpp"

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::kilnor_vibes {

inline constexpr std::string_view kEmptyBody = "kilnor answered with an empty body";

// The empty body of a reply to a call that changes the forge: the change may
// have been made all the same.
[[nodiscard]] std::string empty_write_reply();

template <class T> [[nodiscard]] std::expected<std::optional<T>, SurfaceError> read_json(util::SendOutcome outcome) {
    return kilnor_code::read_json<T>(std::move(outcome));
}

// A reply that must hold one record (a GET of one record).
template <class T> [[nodiscard]] std::expected<T, SurfaceError> read_one(util::SendOutcome outcome) {
    return util::present(read_json<T>(std::move(outcome)), kEmptyBody);
}

// A reply to a call that changes the forge: an empty or unreadable body says
// the change may have been made all the same.
template <class T> [[nodiscard]] std::expected<T, SurfaceError> read_written(util::SendOutcome outcome) {
    return util::written(util::present(read_json<T>(std::move(outcome)), empty_write_reply()));
}

// POST of a JSON body (indented by two blanks).
template <class T>
[[nodiscard]] std::expected<T, SurfaceError> kilnor_send_json(const kilnor::KilnorApi& api, std::string_view path,
                                                              const base::json::Value& body,
                                                              std::chrono::milliseconds timeout) {
    return read_written<T>(util::build_request(false, api.base_url + std::string(path), api.token, timeout)
                               .json_body(body, base::json::Style::Pretty)
                               .send());
}

// POST without a body (and without a content type).
template <class T>
[[nodiscard]] std::expected<T, SurfaceError> kilnor_call(const kilnor::KilnorApi& api, std::string_view path,
                                                         std::chrono::milliseconds timeout) {
    return read_written<T>(util::build_request(false, api.base_url + std::string(path), api.token, timeout).send());
}

// GET of one record.
template <class T>
[[nodiscard]] std::expected<T, SurfaceError> kilnor_get(const kilnor::KilnorApi& api, std::string_view path) {
    return read_one<T>(util::build_get(api.base_url + std::string(path), api.token, api.timeout).send());
}

// GET of a list; a blank or null reply is no list, not an empty one.
template <class T>
[[nodiscard]] std::expected<std::vector<T>, SurfaceError> kilnor_list(const kilnor::KilnorApi& api,
                                                                      std::string_view path) {
    return util::required(
        read_json<std::vector<T>>(util::build_get(api.base_url + std::string(path), api.token, api.timeout).send()));
}

// A slug "owner/name" as two path segments, and an id as one: a value from
// a forge reply or a remote cannot change the request.
[[nodiscard]] std::string repo_path(std::string_view slug);
[[nodiscard]] std::string id_path(std::string_view id);

} // namespace tallowin::plugins::kilnor_vibes
