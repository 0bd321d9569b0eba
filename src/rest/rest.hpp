#pragma once
// The one REST layer every call to a hosted service goes through: the
// plug-ins' verbs and the hub client's own calls build their requests, read
// their replies and word their failures here. Everything blocks the calling
// thread (run it on a worker) and each request has a client of its own, so
// calls on different threads never wait for each other.
//
// A bearer token never travels in the clear off this computer: a request that
// carries one to a plain http:// address of another host is refused before it
// is sent. A redirect is followed only within the first scheme, host and
// port: another site's answer is not the service's.

#include "base/json.hpp"
#include "halvane/http_once.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tallowin::plugins {

// What a reply whose body broke off says (the text of its Network error).
inline constexpr std::string_view kCutShort = "the reply was cut short: the connection ended before all of it came";

// A successful reply body is held whole up to this many bytes.
inline constexpr std::size_t kReplyCap = 4'194'304;

// The failure of a hosted call. `text` is the payload of Network, Decode and
// TimedOut; `status` and `text` (the body as text, up to 64 KiB) that of Http; `limit`
// that of TooLarge. A sent request's TimedOut text reads "timed out after
// {n} s", and for a request that may change things goes on to say that the
// server may still have done it.
struct SurfaceError {
    enum class Kind : std::uint8_t { Network, Http, Decode, TimedOut, TooLarge };
    Kind kind = Kind::Network;
    std::string text;
    std::uint16_t status = 0;
    std::uint64_t limit = 0;
    // Of Http: the description a bodyless 401 gives in its WWW-Authenticate
    // header, and the wait a Retry-After asks for ("30 s", or a time), as sent.
    std::string challenge;
    std::string retry_after;
    // Of Http: the status came after a request that changes things, which
    // the server may have carried out before it failed (a 5xx).
    bool may_be_done = false;

    [[nodiscard]] static SurfaceError network(std::string text) { return {Kind::Network, std::move(text)}; }
    [[nodiscard]] static SurfaceError http(std::uint16_t status, std::string body) {
        return {Kind::Http, std::move(body), status};
    }
    [[nodiscard]] static SurfaceError decode(std::string text) { return {Kind::Decode, std::move(text)}; }
    [[nodiscard]] static SurfaceError timed_out(std::string text) { return {Kind::TimedOut, std::move(text)}; }
    [[nodiscard]] static SurfaceError too_large(std::uint64_t limit) { return {Kind::TooLarge, {}, 0, limit}; }

    // The one-line sentence shown to the user and the AI.
    [[nodiscard]] std::string display() const;

    friend bool operator==(const SurfaceError&, const SurfaceError&) = default;
};

struct Reply {
    std::string body;
    bool html = false; // the content type names an HTML page
};

// Where a plug-in's calls go: the base URL (no trailing "/"), its bearer
// token and its time limit.
struct Endpoint {
    std::string base_url;
    std::string token;
    std::chrono::milliseconds timeout{30'000};
};

namespace util {

// What sending a request gives: a reply (any status), or the failure before one.
using SendOutcome = std::expected<halvane::http::OnceAnswer, halvane::http::OnceFailure>;

// A request ready to send. Made by build_request or build_get; a plug-in may
// add headers (a header of the same name is replaced) and a body.
class Request {
public:
    Request& header(std::string name, std::string value);
    // The JSON text as the body, with content-type "application/json".
    Request& json_body(const base::json::Value& body, base::json::Style style = base::json::Style::Compact);
    // Extra trust for a test server's certificate.
    Request& trust(std::string ca_file);
    // The exchange carries a secret (a sign-in's device code and token):
    // refused over plain http to another host, as a bearer token is.
    Request& secret_reply();
    // A redirect is not followed: its 3xx is the reply.
    Request& follow_no_redirects();

    [[nodiscard]] SendOutcome send() const;

    [[nodiscard]] const halvane::http::Request& wire() const { return request_; }

private:
    enum class Method : std::uint8_t { Get, Post, Put, Delete };
    Request(Method method, std::string url, std::optional<std::string_view> token, std::chrono::milliseconds timeout);
    friend Request build_request(bool, std::string, std::optional<std::string_view>, std::chrono::milliseconds);
    friend Request build_get(std::string, std::optional<std::string_view>, std::chrono::milliseconds);
    friend Request build_delete(std::string, std::optional<std::string_view>, std::chrono::milliseconds);

    halvane::http::Request request_;
    halvane::http::OnceLimits limits_;
    std::optional<std::string> refusal_;
    bool carries_secret_ = false;
};

// POST (or PUT) of `url`, with accept "application/json", the user agent, one
// time limit for the whole exchange, up to ten redirects within its origin,
// and "Bearer {token}" when a token is given.
[[nodiscard]] Request build_request(bool put, std::string url, std::optional<std::string_view> token,
                                    std::chrono::milliseconds timeout);
// The same for a GET.
[[nodiscard]] Request build_get(std::string url, std::optional<std::string_view> token,
                                std::chrono::milliseconds timeout);
// The same for a DELETE, which follows no redirect.
[[nodiscard]] Request build_delete(std::string url, std::optional<std::string_view> token,
                                   std::chrono::milliseconds timeout);

[[nodiscard]] std::expected<Reply, SurfaceError> read_reply(SendOutcome outcome);
// The reply to a call that changes things and returns nothing: done only on a
// 2xx whose body came whole and is no HTML page (a 204 or a blank body is
// done); any other failure after the request went out is worded as
// unsure_write words it.
[[nodiscard]] std::expected<void, SurfaceError> read_empty_reply(SendOutcome outcome);
// Http with the body as text, up to 64 KiB (by its declared charset, else
// UTF-8 with stray bytes escaped), for the message to be found in it whole.
[[nodiscard]] SurfaceError status_error(const halvane::http::OnceAnswer& reply, std::uint16_t status);
[[nodiscard]] SurfaceError transport_error(const halvane::http::OnceFailure& failure);
// Why a good reply's body stopped early: longer than `cap`, out of time, or
// cut short (a transport's words say the last less plainly).
[[nodiscard]] SurfaceError body_error(const halvane::http::OnceFailure& failure, std::uint64_t cap);
// A request that ran out of `limit`: how long it waited and, for a `write`,
// that the server may still have done it.
[[nodiscard]] SurfaceError timed_out_after(std::chrono::milliseconds limit, bool write);
// The scheme `url` names ("file", "ftp"), lower-cased, when it names one
// other than http and https: tallowin sends and follows calls to no other.
[[nodiscard]] std::optional<std::string> foreign_scheme(std::string_view url);
// Why a bearer token must not be sent to `url` (plain http to another
// host), or nothing when it may.
[[nodiscard]] std::optional<std::string> token_refusal(std::string_view url);

// The service's words in a JSON error body: the body itself when it is one
// string, else its `message`, else `error` (a string, or an object's
// `message`), else `detail`, else `title`; with the `code` in parentheses
// when the words do not hold it. A body cut short is read by the members
// that arrived whole. Nothing without any.
[[nodiscard]] std::optional<std::string> error_from_json(std::string_view body);
// Whether a body starts as a whole HTML page does (a sign-in page), not as
// text that holds a tag or two; a page sent without its content type is
// still one.
[[nodiscard]] bool looks_like_html_page(std::string_view body);
// The first `limit` characters and "…" when the text is longer.
[[nodiscard]] std::string clip_reply(std::string_view text, std::size_t limit);

// The reply's body parsed as one T; a blank body reads as null.
template <class T>
[[nodiscard]] std::expected<T, SurfaceError> read_json(SendOutcome outcome);

// POST of a JSON body whose reply does not matter.
[[nodiscard]] std::expected<void, SurfaceError> post_json(std::string url, std::optional<std::string_view> token,
                                                          const base::json::Value& body,
                                                          std::chrono::milliseconds timeout);

// "<what> was not found, or you have no access to it (<the error>)": what a
// 404 says, as the service may hide what it will not show.
[[nodiscard]] std::string not_found_sentence(std::string_view what, const SurfaceError& error);
// One sentence for the AI on why a call about `what` failed.
[[nodiscard]] std::string explain_failure(std::string_view what, SurfaceError error);
// The same, with a 403 worded as a 404 is: a service that hides what it
// will not show answers either.
[[nodiscard]] std::string label_error_text(std::string_view label, SurfaceError error);

// Why a reply did not read, without the words that say it did not ("it is
// not JSON"), for a family that words the sentence itself; the text of any other error.
[[nodiscard]] std::string decode_reason(const SurfaceError& error);

namespace detail {
// The decode failure of a reply text that did not read as the expected record.
[[nodiscard]] SurfaceError decode_failure(const base::Error& error, std::string_view text, bool html);
// The reply as text ("null" for a blank body) and whether it was an HTML page.
[[nodiscard]] std::expected<std::pair<std::string, bool>, SurfaceError> json_text(SendOutcome outcome);
} // namespace detail

template <class T>
std::expected<T, SurfaceError> read_json(SendOutcome outcome) {
    auto text = detail::json_text(std::move(outcome));
    if (!text) return std::unexpected(std::move(text).error());
    auto record = base::json::from_text<T>(text->first);
    if (!record) return std::unexpected(detail::decode_failure(record.error(), text->first, text->second));
    return std::move(*record);
}

// A reader of one whole reply text into an optional record (null: none).
template <class T>
using RecordReader = base::Result<std::optional<T>> (*)(std::string_view);

// The reply's text read by `read`, a blank body as null; a text that does
// not read is the decode failure.
template <class T>
[[nodiscard]] std::expected<std::optional<T>, SurfaceError> read_with(SendOutcome outcome, RecordReader<T> read) {
    auto text = detail::json_text(std::move(outcome));
    if (!text) return std::unexpected(std::move(text).error());
    auto record = read(text->first);
    if (!record) return std::unexpected(detail::decode_failure(record.error(), text->first, text->second));
    return std::move(*record);
}

// The record, or a decode failure saying the service sent none.
template <class T>
[[nodiscard]] std::expected<T, SurfaceError> present(std::expected<std::optional<T>, SurfaceError> reply,
                                                     std::string_view empty_body) {
    if (!reply) return std::unexpected(std::move(reply).error());
    if (!*reply) return std::unexpected(SurfaceError::decode(std::string(empty_body)));
    return std::move(**reply);
}

// "the service answered something tallowin does not understand for this
// call: {reason}", the decode failure of a reply that is not the call's answer.
[[nodiscard]] SurfaceError not_understood(std::string_view reason);

// The decode failure of a reply that holds nothing (null, a blank body, a
// 204) where a record or a list belongs: a list that did not come is not an
// empty one.
[[nodiscard]] SurfaceError empty_reply();

// The record, or that failure.
template <class T>
[[nodiscard]] std::expected<T, SurfaceError> required(std::expected<std::optional<T>, SurfaceError> reply) {
    if (!reply) return std::unexpected(std::move(reply).error());
    if (!*reply) return std::unexpected(empty_reply());
    return std::move(**reply);
}

// The reply to a call that changes things: a reply that did not read (or
// came empty), one cut short, or a 5xx does not say the change was not made,
// so its sentence says to check before trying again.
[[nodiscard]] SurfaceError unsure_write(SurfaceError error);
template <class T>
[[nodiscard]] std::expected<T, SurfaceError> written(std::expected<T, SurfaceError> reply) {
    if (!reply) return std::unexpected(unsure_write(std::move(reply).error()));
    return reply;
}

} // namespace util

// GET of the endpoint's base URL followed by `path`, always with the bearer
// header, decoded as one T.
template <class T>
[[nodiscard]] std::expected<T, SurfaceError> get_json(const Endpoint& endpoint, std::string_view path) {
    return util::read_json<T>(
        util::build_get(endpoint.base_url + std::string(path), endpoint.token, endpoint.timeout).send());
}

} // namespace tallowin::plugins
