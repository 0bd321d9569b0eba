#pragma once
// Reading one forge reply into a record: a blank body or null is no record,
// a body that does not read is one decode sentence with the start of the body
// (or the HTML-page sentence when the forge sent a page).

#include "plugins/kilnor/read_record.hpp"
#include "rest/rest.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::plugins::kilnor_code {

template <class T> [[nodiscard]] std::expected<std::optional<T>, SurfaceError> read_json(util::SendOutcome outcome) {
    return util::read_with<T>(std::move(outcome), &kilnor::read_record<T>);
}

// A GET of `url` with the bearer token (sent even when empty), `time_limit`
// covering the whole exchange.
template <class T>
[[nodiscard]] std::expected<std::optional<T>, SurfaceError> get_json(std::string url, std::string_view token,
                                                                     std::chrono::milliseconds time_limit) {
    return read_json<T>(util::build_get(std::move(url), token, time_limit).send());
}

} // namespace tallowin::plugins::kilnor_code
