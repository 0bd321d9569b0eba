#pragma once
// Where one call reaches the agent service, and the REST requests every verb
// makes there: a client per request, the reply read as one record, and every
// failure worded as one sentence that names what was being fetched.

#include "plugins/util/when.hpp"
#include "rest/rest.hpp"

#include "base/error.hpp"
#include "base/json.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallowin::plugins::torvane {

// Where the call's token came from; refusals name it.
enum class TokenSource : std::uint8_t { Own, Settings, Hub };

struct TorvaneEndpoint {
    std::string base_url; // the REST base, perhaps with trailing "/"
    std::string token;    // empty: none
    std::optional<std::string> grpc_url;
    std::optional<std::pair<std::string, std::string>> identity; // the signed-in user's id and name
    TokenSource token_source = TokenSource::Hub;
    friend bool operator==(const TorvaneEndpoint&, const TorvaneEndpoint&) = default;
};

struct TorvaneCallContext {
    TorvaneEndpoint endpoint;
    std::chrono::milliseconds timeout{25'000};
    util::Clock clock = util::system_clock();
};

template <class T>
using Reply = std::expected<T, SurfaceError>;
// A sentence for the AI when it fails.
template <class T>
using Explained = std::expected<T, std::string>;
// A reader of one whole reply text (records.hpp).
template <class T>
using Reader = base::Result<T> (*)(std::string_view);

// "25s", or "800ms" under a second.
[[nodiscard]] std::string limit_text(std::chrono::milliseconds limit);

// The base URL without trailing "/" and the path.
[[nodiscard]] std::string url_of(const TorvaneCallContext& context, std::string_view path);

// The reply's body read by `read`; a blank body reads as null.
template <class T>
[[nodiscard]] Reply<T> read_json(util::SendOutcome outcome, Reader<T> read) {
    auto text = util::detail::json_text(std::move(outcome));
    if (!text) return std::unexpected(std::move(text).error());
    auto record = read(text->first);
    if (!record) return std::unexpected(util::detail::decode_failure(record.error(), text->first, text->second));
    return std::move(*record);
}

[[nodiscard]] util::Request get_request(const TorvaneCallContext& context, std::string_view path);
[[nodiscard]] util::Request post_request(const TorvaneCallContext& context, std::string_view path,
                                         const base::json::Value& body);
// A POST without a body.
[[nodiscard]] util::Request bare_post_request(const TorvaneCallContext& context, std::string_view path);

template <class T>
[[nodiscard]] Reply<T> rest_call(const TorvaneCallContext& context, std::string_view path, Reader<T> read) {
    return read_json(get_request(context, path).send(), read);
}
template <class T>
[[nodiscard]] Reply<T> rest_post(const TorvaneCallContext& context, std::string_view path,
                                 const base::json::Value& body, Reader<T> read) {
    return read_json(post_request(context, path, body).send(), read);
}

// The sentence for a failed call about `what`; a write warns when it may
// still have happened.
[[nodiscard]] std::string network_error_text(const TorvaneCallContext& context, const SurfaceError& error,
                                             std::string_view what, bool write = false);
// Why a write's reply, sent with a good status, could not be read; nothing
// for a failure that says the write may not have happened.
[[nodiscard]] std::optional<std::string> unread_reply_reason(const SurfaceError& error);

template <class T>
[[nodiscard]] Explained<T> get_or_explain(const TorvaneCallContext& context, std::string_view path,
                                          std::string_view what, Reader<T> read) {
    auto reply = rest_call(context, path, read);
    if (!reply) return std::unexpected(network_error_text(context, reply.error(), what));
    return std::move(*reply);
}

} // namespace tallowin::plugins::torvane
