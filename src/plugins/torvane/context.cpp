/*
 * Builds the HTTP requests for the agent service and words the calls that fail. The GET and POST
 * builders take the base URL, the optional bearer token and the timeout from the call's context,
 * and the header's templates send them and read the reply. A failed write is looked at twice:
 * unread_reply_reason tells whether the service took it although its reply was unusable, and
 * network_error_text words the rest. Writers ask in that order, so that an accepted write is not
 * reported as a failure.
 */
#include "plugins/torvane/context.hpp"

#include "plugins/util/text.hpp"
#include "rest/error_body.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

namespace tallowin::plugins::torvane {
namespace {

std::string_view token_text(TokenSource source) {
    switch (source) {
    case TokenSource::Own: return "the [plugins.torvane] pat";
    case TokenSource::Settings: return "the [torvane] pat";
    case TokenSource::Hub: break;
    }
    return "the Meridel-scoped PAT";
}

// An empty token means that no bearer is passed on, not a blank one. The view points into the
// context's own string and is good only while that lives.
std::optional<std::string_view> bearer(const TorvaneCallContext& context) {
    if (context.endpoint.token.empty()) return std::nullopt;
    return std::string_view(context.endpoint.token);
}

} // namespace

std::string limit_text(std::chrono::milliseconds limit) {
    if (limit < std::chrono::seconds(1)) return fmt::format("{}ms", limit.count());
    // The cast drops the fraction, so 1,500 ms reads "1s".
    return fmt::format("{}s", std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

std::string url_of(const TorvaneCallContext& context, std::string_view path) {
    std::string_view base = context.endpoint.base_url;
    while (base.ends_with('/')) base.remove_suffix(1);
    // Nothing puts a slash between the two, so `path` must begin with one. A base ending in "//"
    // has lost both by now.
    return std::string(base).append(path);
}

util::Request get_request(const TorvaneCallContext& context, std::string_view path) {
    return util::build_get(url_of(context, path), bearer(context), context.timeout);
}

util::Request post_request(const TorvaneCallContext& context, std::string_view path, const base::json::Value& body) {
    auto request = util::build_request(false, url_of(context, path), bearer(context), context.timeout);
    // A redirected write could land twice or somewhere else: its 3xx is the answer.
    request.json_body(body).follow_no_redirects();
    return request;
}

util::Request bare_post_request(const TorvaneCallContext& context, std::string_view path) {
    auto request = util::build_request(false, url_of(context, path), bearer(context), context.timeout);
    // The same rule as in post_request: a 3xx comes back as the answer instead of being followed.
    request.follow_no_redirects();
    return request;
}

std::optional<std::string> unread_reply_reason(const SurfaceError& error) {
    if (error.kind == SurfaceError::Kind::TooLarge) return error.display();
    // An HTML page is left out because it does not show that the service took the write; the
    // caller then falls through to network_error_text.
    if (error.kind == SurfaceError::Kind::Decode && error.text.find("HTML page") == std::string::npos)
        return util::one_line(util::decode_reason(error), 160);
    return std::nullopt;
}

std::string network_error_text(const TorvaneCallContext& context, const SurfaceError& error, std::string_view what,
                               bool write) {
    using Kind = SurfaceError::Kind;
    // A reply that began to come, or a 5xx, came after the write reached torvane.
    const SurfaceError said_error =
        write && (error.kind == Kind::Network || error.kind == Kind::Http) ? util::unsure_write(error) : error;
    switch (error.kind) {
    case Kind::Network:
        // A reply that broke off or pointed elsewhere came from torvane: it was reached.
        if (error.text.starts_with(kCutShort) || error.text.find(" sent this call on to ") != std::string::npos)
            return fmt::format("network: torvane's answer for {} could not be used ({})", what,
                               util::one_line(said_error.text, 200));
        // Quotes the plain error, not `said_error`, since nothing here shows that a write arrived.
        return fmt::format("network: could not reach torvane at {} ({})", context.endpoint.base_url,
                           util::one_line(error.text, 200));
    case Kind::Http: {
        const std::string said = said_error.display();
        if (error.status == 401 || error.status == 403)
            return fmt::format("{} — torvane refused {} for {} (no access to it, or the token lacks a scope)", said,
                               token_text(context.endpoint.token_source), what);
        if (error.status == 404) return util::not_found_sentence(what, error);
        return said;
    }
    case Kind::Decode: {
        const std::string detail = util::one_line(util::decode_reason(error), 200);
        // A read, or any HTML page, gets only the complaint about the shape. Another undecodable
        // reply to a write gets the warning below, which decide_verb and answer_verb do not reach
        // because they ask unread_reply_reason first.
        if (!write || error.text.find("HTML page") != std::string::npos)
            return fmt::format("torvane's answer for {} is not in a shape this tallowin reads ({})", what, detail);
        return fmt::format(
            "torvane answered {} with a reply this tallowin cannot read ({}) — it may have happened; check before "
            "trying again",
            what, detail);
    }
    case Kind::TimedOut: {
        std::string sentence =
            fmt::format("network: timed out — torvane did not answer {} within {}", what, limit_text(context.timeout));
        // Silence until the limit does not tell whether the service acted on the request, so a
        // blind retry could do the write twice.
        if (write) sentence += "; it may still have happened — check before trying again";
        return sentence;
    }
    case Kind::TooLarge: break;
    }
    return fmt::format("torvane's answer for {} was too big to read: {}", what, error.display());
}

} // namespace tallowin::plugins::torvane
