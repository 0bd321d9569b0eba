/*
 * Sends REST calls over HTTP and turns what comes back into either a reply body or a SurfaceError
 * that can be shown to a user. A Request gathers headers, limits and a possible refusal, and
 * `send` reports that refusal before anything goes out. The outcome passes through read_reply,
 * which checks transport, status, body and encoding in that order; json_text and read_empty_reply
 * build on it. unsure_write marks failures after which a write may have taken effect, and
 * explain_failure and label_error_text put an error into one bounded line.
 */
#include "rest/rest.hpp"

#include "base/text.hpp"
#include "halvane/url.hpp"
#include "platform/text.hpp"
#include "plugins/util/text.hpp"
#include "rest/clean_line.hpp"
#include "plugins/util/reader_words.hpp"
#include "rest/error_body.hpp"
#include "version.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace tallowin::plugins {
namespace {

// Serves twice: as the transport's limit for error bodies, and as the cut status_error makes
// before decoding the text.
constexpr std::size_t kErrorBodyBytes = 65'536;
constexpr std::size_t kErrorBodyChars = 600;
constexpr long kMaxRedirects = 10;
constexpr std::string_view kNotUnderstood = "the service answered something tallowin does not understand for this call";
// Must stay a substring of kMayBeDone: unsure_write searches for it to avoid adding the warning
// twice.
constexpr std::string_view kCheckFirst = "check before trying again";
constexpr std::string_view kMayBeDone = " — the server may still have done it; check before trying again";
constexpr std::string_view kHtmlNotJson =
    "the server answered with an HTML page, not JSON — that surface may not be mounted on this Meridel";

using platform::text::ascii_lower;
using platform::text::equal_ignoring_ascii_case;

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// Gives the first match, compared without case, as a pointer into the answer; it holds only while
// the answer lives and its headers are unchanged.
const std::string* find_header(const halvane::http::OnceAnswer& answer, std::string_view name) {
    for (const auto& [key, value] : answer.headers)
        if (equal_ignoring_ascii_case(key, name)) return &value;
    return nullptr;
}

bool has_scheme(std::string_view url, std::string_view scheme) {
    return url.size() >= scheme.size() && equal_ignoring_ascii_case(url.substr(0, scheme.size()), scheme);
}

// The scheme of an address, as written, or nothing when it names none.
std::optional<std::string_view> scheme_of(std::string_view url) {
    url = base::trim(url);
    const std::size_t colon = url.find(':');
    // An empty scheme stops here, which also keeps `scheme.front()` below from reading an empty
    // view.
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    const std::string_view scheme = url.substr(0, colon);
    const auto ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!ascii_letter(scheme.front())) return std::nullopt;
    const bool valid = std::ranges::all_of(
        scheme, [&](char c) { return ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; });
    if (!valid) return std::nullopt;
    return scheme;
}

// A Location header made absolute against the address that sent it.
std::string resolve_location(std::string_view from, std::string_view location) {
    location = base::trim(location);
    if (has_scheme(location, "http://") || has_scheme(location, "https://")) return std::string(location);
    const std::size_t scheme_end = from.find("://");
    if (scheme_end == std::string_view::npos) return std::string(location);
    if (location.starts_with("//")) return std::string(from.substr(0, scheme_end + 1)).append(location);
    const std::size_t authority_end = std::min(from.find_first_of("/?#", scheme_end + 3), from.size());
    std::string out(from.substr(0, authority_end));
    if (location.starts_with('/')) return out.append(location);
    std::string_view path = from.substr(authority_end);
    // The query goes first, since a slash in it, as in `/a?next=/b`, would be taken for the last
    // one of the path.
    path = path.substr(0, path.find_first_of("?#"));
    const std::size_t slash = path.rfind('/');
    return out.append(slash == std::string_view::npos ? "/" : path.substr(0, slash + 1)).append(location);
}

// "https://host:port" as a user reads it, or the text when it is not an http address.
std::string origin_text(std::string_view url) {
    const auto parts = halvane::http::parse_http_url(url);
    // Query and fragment are dropped, so what they carry does not end up in a message.
    if (!parts) return std::string(url.substr(0, url.find_first_of("?#")));
    std::string out = has_scheme(url, "https://") ? "https://" : "http://";
    out += parts->host;
    if (parts->port) out += fmt::format(":{}", *parts->port);
    return out;
}

// An address that does not parse matches nothing, not even itself. The scheme counts too: going
// from http to https on one host is a change of origin.
bool same_origin(std::string_view a, std::string_view b) {
    const auto pa = halvane::http::parse_http_url(a), pb = halvane::http::parse_http_url(b);
    return pa && pb && has_scheme(a, "https://") == has_scheme(b, "https://") && pa->host == pb->host &&
           pa->port == pb->port;
}

// "25 s", "1.5 s", "150 ms".
std::string seconds_text(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    if (ms % 1000 == 0) return fmt::format("{} s", ms / 1000);
    // 1500 ms gives 1 and 500 / 100 = 5, so `1.5 s`; 1550 ms falls through to `1550 ms`.
    if (ms % 100 == 0) return fmt::format("{}.{} s", ms / 1000, ms % 1000 / 100);
    return fmt::format("{} ms", ms);
}

// Replaces the transport's wording of a time-out with the limit the caller set; other kinds keep
// their text. For anything but a GET the new sentence also warns that the server may have acted.
void word_time_out(halvane::http::OnceFailure& failure, const halvane::http::Request& request,
                   std::chrono::milliseconds limit) {
    if (failure.kind == halvane::http::OnceFailure::Kind::TimedOut)
        failure.text = util::timed_out_after(limit, !request.get).text;
}

// A time-out can strike before there is an answer or while its body is read, so both places are
// reworded.
util::SendOutcome worded(util::SendOutcome outcome, const halvane::http::Request& request,
                         std::chrono::milliseconds limit) {
    if (!outcome) word_time_out(outcome.error(), request, limit);
    else if (outcome->body_failure) word_time_out(*outcome->body_failure, request, limit);
    return outcome;
}

// Other 3xx codes, such as 304, are not followed; read_reply reports them as status errors.
bool is_redirect(std::uint16_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool names_html(const halvane::http::OnceAnswer& answer) {
    const std::string* type = find_header(answer, "content-type");
    if (!type) return false;
    // A header with control or non-ASCII bytes is not judged and counts as not HTML.
    const bool visible = std::ranges::all_of(*type, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
    return visible && ascii_lower(base::trim(*type)).starts_with("text/html");
}

// A parameter's value in a WWW-Authenticate challenge (`error_description="…"`).
std::optional<std::string> challenge_param(std::string_view header, std::string_view name) {
    // The search runs on the lowered copy but values are cut from `header`, so offsets must agree
    // between the two, and `name` must be given in lower case.
    const std::string lowered = ascii_lower(header);
    for (std::size_t at = lowered.find(name); at != std::string::npos; at = lowered.find(name, at + 1)) {
        // A match has to begin a parameter: for `error`, the text `x_error=` fails on the
        // underscore before it, and `error_description=` fails below because no `=` follows the
        // name. The search then goes on one byte later.
        const bool starts = at == 0 || std::string_view(" ,\t").find(lowered[at - 1]) != std::string_view::npos;
        std::size_t eq = at + name.size();
        while (eq < header.size() && header[eq] == ' ') ++eq;
        if (!starts || eq >= header.size() || header[eq] != '=') continue;
        std::size_t v = eq + 1;
        while (v < header.size() && header[v] == ' ') ++v;
        if (v < header.size() && header[v] == '"') {
            std::string out;
            for (++v; v < header.size() && header[v] != '"'; ++v) {
                // After a backslash the next character is taken as it is, so an escaped quote does
                // not end the value. When the closing quote is absent, the rest of the header is
                // the value.
                if (header[v] == '\\' && v + 1 < header.size()) ++v;
                out.push_back(header[v]);
            }
            return out;
        }
        const auto end = header.find_first_of(" ,", v);
        return std::string(header.substr(v, end == std::string_view::npos ? header.size() - v : end - v));
    }
    return std::nullopt;
}

// The longest wait worth saying: a longer one is no plan a user can follow.
constexpr long kLongestWaitSeconds = 86'400;

// IMF-fixdate as Retry-After sends it: "Wed, 21 Oct 2026 07:28:00 GMT".
bool is_http_date(std::string_view value) {
    constexpr std::string_view shape = "Aaa, 00 Aaa 0000 00:00:00 GMT";
    // Equal length keeps `value[i]` in range below. In the pattern `0`, `A` and `a` stand for a
    // digit, an upper-case and a lower-case letter, and other characters for themselves. Only the
    // shape is checked: day 99 would pass.
    if (value.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char want = shape[i], got = value[i];
        const bool fits = want == '0'   ? got >= '0' && got <= '9'
                          : want == 'A' ? got >= 'A' && got <= 'Z'
                          : want == 'a' ? got >= 'a' && got <= 'z'
                                        : got == want;
        if (!fits) return false;
    }
    return true;
}

// How long Retry-After asks to wait: "in 30 s", "in 2 min", or "after" the
// time it names; nothing for a value that is no wait (negative, absurd, not a date).
std::optional<std::string> wait_words(std::string_view value) {
    value = base::trim(value);
    if (!value.empty() && std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
        // Six digits are enough for the longest wait allowed, and the bound keeps stol from
        // throwing on a huge number.
        if (value.size() > 6) return std::nullopt;
        const long secs = std::stol(std::string(value));
        if (secs > kLongestWaitSeconds) return std::nullopt;
        // `120` becomes `2 min`, while `60`, `90` and `150` stay in seconds.
        if (secs >= 120 && secs % 60 == 0) return fmt::format("try again in {} min", secs / 60);
        return fmt::format("try again in {} s", secs);
    }
    if (!is_http_date(value)) return std::nullopt;
    return fmt::format("try again after {}", value);
}

// The body's own words win; the challenge is asked only when the body has none. A 503 with the
// body `busy` and a Retry-After of 30 reads `HTTP 503: busy — try again in 30 s`, followed by the
// warning when may_be_done is set.
std::string http_display(const SurfaceError& error) {
    std::string out = fmt::format("HTTP {}", error.status);
    if (auto message = util::error_message(error.text)) out += ": " + *message;
    else if (auto said = util::error_message(error.challenge)) out += ": " + *said;
    if (auto wait = wait_words(error.retry_after)) out += " — " + *wait;
    if (error.may_be_done) out += kMayBeDone;
    return out;
}

// "4 MiB", "3 KiB" or "100 B".
std::string size_text(std::uint64_t limit) {
    // 4,194,304 divides by 1 << 20 and gives `4 MiB`; 1,536 divides by neither unit and gives
    // `1536 B`. Zero divides by both, hence the test that sends it on to `0 B`.
    if (limit != 0 && limit % (1u << 20) == 0) return fmt::format("{} MiB", limit >> 20);
    if (limit != 0 && limit % (1u << 10) == 0) return fmt::format("{} KiB", limit >> 10);
    return fmt::format("{} B", limit);
}

} // namespace

std::string SurfaceError::display() const {
    switch (kind) {
    case Kind::Network: return fmt::format("network: {}", hub::clean_line(text));
    case Kind::TimedOut:
        // Text that already opens with `timed out` is shown as it is, so the words do not appear
        // twice.
        if (text.starts_with("timed out")) return fmt::format("network: {}", hub::clean_line(text));
        return fmt::format("network: timed out ({})", hub::clean_line(text));
    case Kind::Decode: return hub::clean_line(text);
    case Kind::TooLarge:
        return fmt::format("the response was larger than the {} cap ({} bytes) — ask for less", size_text(limit), limit);
    case Kind::Http: return http_display(*this);
    }
    return {};
}

namespace util {

bool looks_like_html_page(std::string_view body) {
    // The byte-order mark has to go before the trim, or it would hide the tag. Sixteen characters
    // are enough to hold the fourteen of `<!doctype html`.
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    const std::string head = ascii_lower(base::first_chars(base::trim(body), 16));
    return head.starts_with("<!doctype html") || head.starts_with("<html");
}

Request::Request(Method method, std::string url, std::optional<std::string_view> token,
                 std::chrono::milliseconds timeout) {
    request_.url = std::move(url);
    // POST is the case in which all three flags stay false.
    request_.get = method == Method::Get;
    request_.put = method == Method::Put;
    request_.del = method == Method::Delete;
    request_.headers.emplace_back("accept", "application/json");
    if (token) {
        request_.headers.emplace_back("authorization", fmt::format("Bearer {}", *token));
        // A refusal is only stored here, because a constructor has no error to return; send()
        // reports it in place of making the call.
        refusal_ = halvane::http::cleartext_refusal(request_.url);
    }
    limits_.timeout = timeout;
    limits_.max_body = kReplyCap;
    limits_.max_error_body = kErrorBodyBytes;
    limits_.max_redirects = kMaxRedirects;
    limits_.user_agent = std::string(kUserAgent);
    limits_.plain_body = true;
    // Checked last so that it replaces a cleartext refusal: with a foreign scheme, the scheme is
    // what the user needs to hear about.
    if (auto scheme = foreign_scheme(request_.url))
        refusal_ = fmt::format("`{}:` is not an address tallowin sends a call to — only http and https are", *scheme);
}

Request& Request::header(std::string name, std::string value) {
    // Setting a header replaces it: `Accept` removes the default `accept`. The erase must come
    // before `name` is moved from.
    std::erase_if(request_.headers, [&](const auto& h) { return equal_ignoring_ascii_case(h.first, name); });
    request_.headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

Request& Request::json_body(const base::json::Value& body, base::json::Style style) {
    request_.body = base::json::write(body, style);
    return header("content-type", "application/json");
}

// Applies the cleartext rule even without a token, because here the reply is the secret; an
// earlier refusal is kept. In send() the flag only chooses the wording, `sign-in` or `call`.
Request& Request::secret_reply() {
    if (!refusal_) refusal_ = halvane::http::cleartext_refusal(request_.url);
    carries_secret_ = true;
    return *this;
}

Request& Request::follow_no_redirects() {
    // Zero makes send() take its single-request path, without the redirect loop.
    limits_.max_redirects = 0;
    return *this;
}

Request& Request::trust(std::string ca_file) {
    limits_.ca_file = std::move(ca_file);
    return *this;
}

// Follows redirects itself, one request per hop, with the transport's own following switched off.
// A target must pass the scheme, origin, count and time checks, in that order, before the next hop
// goes out. `hop` changes along the way, while `request_` stays as the caller built it.
SendOutcome Request::send() const {
    using halvane::http::OnceFailure;
    if (refusal_) return std::unexpected(OnceFailure{OnceFailure::Kind::Transport, *refusal_});
    if (limits_.max_redirects == 0)
        return worded(halvane::http::perform_once(request_, limits_), request_, limits_.timeout);

    // Each redirect is looked at before it is followed: another site's answer
    // is not the service's, and a sign-in's body must not reach it.
    halvane::http::Request hop = request_;
    halvane::http::OnceLimits once = limits_;
    once.max_redirects = 0;
    // One deadline covers the whole chain: with a 10 s limit and 4 s spent on the first hop, the
    // second gets about 6 s.
    const auto deadline = std::chrono::steady_clock::now() + limits_.timeout;
    for (long followed = 0;; ++followed) {
        SendOutcome answer = halvane::http::perform_once(hop, once);
        // Worded with the original request and the full limit, so a write that a redirect turned
        // into a GET still carries the write warning, and the time named is the caller's, not one
        // hop's remainder.
        if (!answer || !is_redirect(answer->status)) return worded(std::move(answer), request_, limits_.timeout);
        const std::string* location = find_header(*answer, "location");
        // A redirect without a target cannot be followed; it goes back as an answer, and
        // read_reply makes a status error of it.
        if (!location) return answer;
        if (auto scheme = util::foreign_scheme(*location))
            return std::unexpected(
                OnceFailure{OnceFailure::Kind::Transport,
                            fmt::format("{} sent this {} on to a `{}:` address, which tallowin does not follow",
                                        origin_text(request_.url), carries_secret_ ? "sign-in" : "call", *scheme)});
        // A relative target is resolved against the hop that sent it, but the origin is compared
        // with the first address.
        std::string next = resolve_location(hop.url, *location);
        if (!same_origin(request_.url, next))
            return std::unexpected(OnceFailure{
                OnceFailure::Kind::Transport,
                carries_secret_
                    ? fmt::format("{} sent this sign-in on to {}, and tallowin does not follow it to another site",
                                  origin_text(request_.url), origin_text(next))
                    : fmt::format("{} sent this call on to {}, and tallowin does not follow a service to another "
                                  "site",
                                  origin_text(request_.url), origin_text(next))});
        // With a limit of 10, `followed` is 0 at the first redirect and 10 at the eleventh, which
        // is the one refused.
        if (followed >= limits_.max_redirects)
            return std::unexpected(OnceFailure{OnceFailure::Kind::Transport,
                                               fmt::format("more than {} redirects", limits_.max_redirects)});
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Without this test a spent budget would hand the next hop a zero or negative time limit.
        if (left.count() <= 0)
            return worded(std::unexpected(OnceFailure{OnceFailure::Kind::TimedOut, "timed out"}), request_,
                          limits_.timeout);
        once.timeout = left;
        // As curl and browsers do: 303, and 301 or 302 after a POST, go on as a GET; 307 and 308 repeat the request.
        if (answer->status == 303 || ((answer->status == 301 || answer->status == 302) && !hop.get)) {
            // The body and its content type go together. Other headers, authorization included,
            // stay for the next hop, which is on the same origin.
            hop.get = true;
            hop.put = false;
            hop.body.clear();
            std::erase_if(hop.headers,
                          [](const auto& h) { return equal_ignoring_ascii_case(h.first, "content-type"); });
        }
        hop.url = std::move(next);
    }
}

Request build_request(bool put, std::string url, std::optional<std::string_view> token,
                      std::chrono::milliseconds timeout) {
    return Request(put ? Request::Method::Put : Request::Method::Post, std::move(url), token, timeout);
}

Request build_get(std::string url, std::optional<std::string_view> token, std::chrono::milliseconds timeout) {
    return Request(Request::Method::Get, std::move(url), token, timeout);
}

Request build_delete(std::string url, std::optional<std::string_view> token, std::chrono::milliseconds timeout) {
    Request request(Request::Method::Delete, std::move(url), token, timeout);
    // A DELETE is sent once; a redirect comes back as its answer and is reported as a status
    // error.
    request.limits_.max_redirects = 0;
    return request;
}

// For a write with a limit of 1500 ms the text starts `timed out after 1.5 s` and ends with the
// warning. Keep the opening words: display() and transport_error both test for `timed out` at the
// start.
SurfaceError timed_out_after(std::chrono::milliseconds limit, bool write) {
    std::string text = fmt::format("timed out after {}", seconds_text(limit));
    if (write) text += kMayBeDone;
    return SurfaceError::timed_out(std::move(text));
}

SurfaceError transport_error(const halvane::http::OnceFailure& failure) {
    using Kind = halvane::http::OnceFailure::Kind;
    switch (failure.kind) {
    // The wording send() has put in survives, limit and warning included; other text is replaced
    // by the bare words.
    case Kind::TimedOut: return SurfaceError::timed_out(failure.text.starts_with("timed out") ? failure.text : "timed out");
    case Kind::TooLarge: return SurfaceError::too_large(kReplyCap);
    case Kind::Transport: break;
    }
    return SurfaceError::network(failure.text);
}

// The reply had already begun, so a lost connection becomes kCutShort in place of the transport's
// text. unsure_write compares with exactly that string to know that the request had reached the
// server.
SurfaceError body_error(const halvane::http::OnceFailure& failure, std::uint64_t cap) {
    using Kind = halvane::http::OnceFailure::Kind;
    switch (failure.kind) {
    case Kind::TooLarge: return SurfaceError::too_large(cap);
    case Kind::TimedOut: return transport_error(failure);
    case Kind::Transport: break;
    }
    return SurfaceError::network(std::string(kCutShort));
}

SurfaceError status_error(const halvane::http::OnceAnswer& reply, std::uint16_t status) {
    // Kept whole up to the bound: a message is found in it before anything is cut for display.
    const std::string* type = find_header(reply, "content-type");
    SurfaceError error = SurfaceError::http(
        status, body_as_text(std::string_view(reply.body).substr(0, std::min(reply.body.size(), kErrorBodyBytes)),
                             type ? std::string_view(*type) : std::string_view()));
    if (const std::string* challenge = find_header(reply, "www-authenticate"))
        error.challenge = challenge_param(*challenge, "error_description").value_or("");
    // Retry-After is read for these two statuses only; with others, the header is ignored.
    if (status == 429 || status == 503)
        if (const std::string* wait = find_header(reply, "retry-after")) error.retry_after = base::trim(*wait);
    return error;
}

// Status is judged before the body's failure, so a 500 whose body broke off is still reported as
// HTTP 500. The outcome is taken by value so that the body can be moved out.
std::expected<Reply, SurfaceError> read_reply(SendOutcome outcome) {
    if (!outcome) return std::unexpected(transport_error(outcome.error()));
    halvane::http::OnceAnswer& answer = *outcome;
    if (!is_success(answer.status)) return std::unexpected(status_error(answer, answer.status));
    const bool html = names_html(answer);
    if (answer.body_failure) return std::unexpected(body_error(*answer.body_failure, kReplyCap));
    if (!base::valid_utf8(answer.body))
        return std::unexpected(SurfaceError::decode("the service answered with text that is not UTF-8"));
    return Reply{std::move(answer.body), html};
}

std::expected<void, SurfaceError> read_empty_reply(SendOutcome outcome) {
    // The same reader as every other reply: a status alone is not the answer.
    auto reply = read_reply(std::move(outcome));
    if (!reply) return std::unexpected(unsure_write(std::move(reply).error()));
    // A success status with a web page is a failure here, whether the header or the body gives it
    // away. The error is returned without passing through unsure_write, so it carries no warning.
    if (reply->html || looks_like_html_page(reply->body))
        return std::unexpected(SurfaceError::decode(std::string(kHtmlNotJson)));
    return {};
}

std::string clip_reply(std::string_view text, std::size_t limit) { return clip(text, limit); }

std::expected<void, SurfaceError> post_json(std::string url, std::optional<std::string_view> token,
                                            const base::json::Value& body, std::chrono::milliseconds timeout) {
    // `false` picks POST over PUT.
    return read_empty_reply(build_request(false, std::move(url), token, timeout).json_body(body).send());
}

std::string not_found_sentence(std::string_view what, const SurfaceError& error) {
    return fmt::format("{} was not found, or you have no access to it ({})", what, error.display());
}

// Only a 404 gets the sentence that names `what`; other errors are shown in their own words,
// without it.
std::string explain_failure(std::string_view what, SurfaceError error) {
    const bool not_found = error.kind == SurfaceError::Kind::Http && error.status == 404;
    return one_line(not_found ? not_found_sentence(what, error) : error.display(), kErrorBodyChars);
}

std::string label_error_text(std::string_view label, SurfaceError error) {
    // Adds 403 to the case explain_failure handles, so that 403 and 404 read alike, differing in
    // the part in brackets.
    if (error.kind == SurfaceError::Kind::Http && error.status == 403)
        return one_line(not_found_sentence(label, error), kErrorBodyChars);
    return explain_failure(label, std::move(error));
}

// Undoes not_understood: its text for an empty reply is cut back to `it is empty`. Other errors
// come back whole. The lead has to match the format used in not_understood and decode_failure,
// separator included.
std::string decode_reason(const SurfaceError& error) {
    const std::string_view text = error.text;
    const std::string lead = std::string(kNotUnderstood) + ": ";
    if (error.kind == SurfaceError::Kind::Decode && text.starts_with(lead)) return std::string(text.substr(lead.size()));
    return error.text;
}

SurfaceError not_understood(std::string_view reason) {
    return SurfaceError::decode(fmt::format("{}: {}", kNotUnderstood, reason));
}

SurfaceError empty_reply() { return not_understood("it is empty"); }

// HTTP errors get a flag that http_display turns into words; the other kinds get the words in
// their text. Applying this twice adds nothing: a changed Network text no longer equals kCutShort,
// and a Decode text is searched for kCheckFirst.
SurfaceError unsure_write(SurfaceError error) {
    switch (error.kind) {
    case SurfaceError::Kind::Http:
        // A 4xx is the server refusing the request; a 5xx may have come after the work.
        if (error.status >= 500) error.may_be_done = true;
        return error;
    case SurfaceError::Kind::Network:
        // Only a reply that began came after the request reached the server.
        if (error.text == kCutShort) error.text += kMayBeDone;
        return error;
    case SurfaceError::Kind::Decode:
        // An HTML page says the service is not there at all, and so does its sentence.
        if (error.text.find(kCheckFirst) != std::string::npos || error.text == kHtmlNotJson) return error;
        error.text += kMayBeDone;
        return error;
    // A write that timed out has its warning from timed_out_after already.
    case SurfaceError::Kind::TimedOut:
    case SurfaceError::Kind::TooLarge:
        break;
    }
    return error;
}

std::optional<std::string> foreign_scheme(std::string_view url) {
    const auto scheme = scheme_of(url);
    if (!scheme) return std::nullopt;
    std::string lowered = ascii_lower(*scheme);
    if (lowered == "http" || lowered == "https") return std::nullopt;
    // The scheme may come from a Location header, so it is shortened and cleaned before it enters
    // a message.
    return hub::clean_line(base::first_chars(lowered, 20));
}

std::optional<std::string> token_refusal(std::string_view url) { return halvane::http::cleartext_refusal(url); }

namespace detail {

SurfaceError decode_failure(const base::Error& error, std::string_view text, bool html) {
    if (html) return SurfaceError::decode(std::string(kHtmlNotJson));
    // Neither the reader's wording nor the raw reply: what was wrong with it, in words.
    const std::string reason = base::trim(text) == "null" ? std::string("it is empty") : unreadable_reason(error.message);
    return SurfaceError::decode(fmt::format("{}: {}", kNotUnderstood, reason));
}

std::expected<std::pair<std::string, bool>, SurfaceError> json_text(SendOutcome outcome) {
    auto reply = read_reply(std::move(outcome));
    if (!reply) return std::unexpected(std::move(reply).error());
    // A byte-order mark before the JSON is no part of it.
    if (reply->body.starts_with("\xEF\xBB\xBF")) reply->body.erase(0, 3);
    // An empty success becomes JSON's `null`, which lets the decoder decide whether no value is
    // acceptable. The HTML flag travels along for decode_failure, which puts it before the
    // parser's reason.
    if (base::trim(reply->body).empty()) return std::pair<std::string, bool>{"null", reply->html};
    return std::pair<std::string, bool>{std::move(reply->body), reply->html};
}

} // namespace detail
} // namespace util
} // namespace tallowin::plugins
