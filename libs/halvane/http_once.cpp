/*
 * Runs one HTTP request to its end on a fresh curl handle and sorts the outcome into an answer, an
 * answer with a broken body, or a failure. perform_once sets the options, then blocks while curl
 * calls back with header lines and body bytes. The callbacks share one State on its stack: they
 * fill the answer and leave flags that say why they stopped a transfer. Since a deliberate stop
 * also reaches perform_once as a curl error, those flags are read before the error code is turned
 * into a failure.
 */
#include "halvane/http_once.hpp"

#include "halvane/curl_api.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string_view>

namespace halvane::http {
namespace {

// Goes through the function table, so load_curl must have succeeded before a handle is owned this
// way.
struct EasyDeleter {
    void operator()(CURL* e) const { curl_api().easy_cleanup(e); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_api().slist_free_all(l); }
};

// Borrowed by the callbacks during easy_perform; `limits` points at the caller's object, which
// outlives that call.
struct State {
    CURL* easy = nullptr;
    const OnceLimits* limits = nullptr;
    OnceAnswer answer;
    bool head_ready = false;  // the final answer's head arrived
    // Set when the transfer was ended on purpose because enough of an error body was held, which
    // counts as success.
    bool error_body_full = false;
    bool too_large = false;
};

bool starts_with_https(std::string_view url) {
    if (url.size() < 8) return false;
    return std::equal(url.begin(), url.begin() + 8, "https://", [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
    });
}

long status_of(CURL* easy) {
    long status = 0;
    curl_api().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// Gets one header line per call, the status line and the closing blank line included. Returning
// anything but the full length would make curl abort.
std::size_t on_once_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* s = static_cast<State*>(user);
    const std::size_t len = size * n;
    std::string_view line(data, len);
    const bool blank = line == "\r\n" || line == "\n";
    if (line.starts_with("HTTP/")) {
        // Every head (1xx, a redirect) starts afresh, body included.
        s->answer.headers.clear();
        s->answer.body.clear();
        s->head_ready = false;
    } else if (auto field = header_field(line)) {
        s->answer.headers.push_back(std::move(*field));
    }
    if (blank) {
        const long status = status_of(s->easy);
        // A redirect curl is about to follow is not the answer.
        const bool followed = status >= 300 && status <= 399 && s->limits->max_redirects > 0;
        // A 1xx head is skipped because the real one follows. A 3xx left unmarked here may still
        // prove to be the answer, when it names no place to go; the body callback or the end of
        // perform_once then fills in the status.
        if (status >= 200 && !followed) {
            s->head_ready = true;
            s->answer.status = static_cast<std::uint16_t>(status);
        }
    }
    return len;
}

std::size_t on_once_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* s = static_cast<State*>(user);
    const std::size_t len = size * n;
    const long status = status_of(s->easy);
    // Body bytes of a redirect that curl follows are not delivered, so bytes arriving here belong
    // to the answer even if its head was passed over as a redirect.
    if (!s->head_ready) {
        s->head_ready = true;
        s->answer.status = static_cast<std::uint16_t>(status);
    }
    std::string& body = s->answer.body;
    if (is_success(status)) {
        // A body of exactly max_body bytes passes. The piece that would cross the limit is dropped
        // whole, and the earlier pieces stay in the answer.
        if (body.size() + len > s->limits->max_body) {
            s->too_large = true;
            return 0; // ends the transfer
        }
        body.append(data, len);
        return len;
    }
    // The min keeps the unsigned subtraction from wrapping. With a limit of 65536 and 60000 bytes
    // held, room is 5536: a piece of 16384 is cut to that, and returning 0 ends the transfer. A
    // piece that fits exactly ends it too.
    const std::size_t room = s->limits->max_error_body - std::min(body.size(), s->limits->max_error_body);
    body.append(data, std::min(room, len));
    if (len < room) return len;
    s->error_body_full = true;
    return 0;
}

// Called about once a second while nothing moves, and more often while it does.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const State*>(user)->limits->stop.stop_requested() ? 1 : 0;
}

// The buffer holds curl's detailed text when there is one; if it is empty, a general description
// of the code stands in.
OnceFailure failure_of(CURLcode code, const char* errbuf, bool https_only) {
    if (code == CURLE_ABORTED_BY_CALLBACK) return {OnceFailure::Kind::Transport, "cancelled"};
    if (code == CURLE_OPERATION_TIMEDOUT) return {OnceFailure::Kind::TimedOut, errbuf[0] ? errbuf : "timed out"};
    if (code == CURLE_UNSUPPORTED_PROTOCOL && https_only)
        return {OnceFailure::Kind::Transport, "refused to follow a redirect away from https"};
    return {OnceFailure::Kind::Transport, errbuf[0] != '\0' ? std::string(errbuf) : curl_api().easy_strerror(code)};
}

} // namespace

std::expected<OnceAnswer, OnceFailure> perform_once(const Request& request, const OnceLimits& limits) {
    if (auto loaded = load_curl(); !loaded)
        return std::unexpected(OnceFailure{OnceFailure::Kind::Transport, loaded.error()});
    std::unique_ptr<CURL, EasyDeleter> easy(curl_api().easy_init());
    if (!easy) return std::unexpected(OnceFailure{OnceFailure::Kind::Transport, "libcurl could not make a handle"});
    CURL* e = easy.get();

    State state;
    state.easy = e;
    state.limits = &limits;
    char errbuf[CURL_ERROR_SIZE] = {};

    curl_api().easy_setopt(e, CURLOPT_URL, request.url.c_str());
    if (request.get || request.del) {
        curl_api().easy_setopt(e, CURLOPT_HTTPGET, 1L);
        if (request.del) curl_api().easy_setopt(e, CURLOPT_CUSTOMREQUEST, "DELETE");
    } else {
        // POSTFIELDS alone would make this a POST; the custom request changes just the verb. curl
        // does not copy the body, so `request` must stay alive through easy_perform, and the
        // explicit size lets it contain zero bytes.
        if (request.put) curl_api().easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PUT");
        else curl_api().easy_setopt(e, CURLOPT_POST, 1L);
        curl_api().easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
        curl_api().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto append = [&](const std::string& line) {
        // Appending returns the same head once the list has one. The old pointer is therefore
        // released before reset, which would otherwise free the list just extended.
        curl_slist* grown = curl_api().slist_append(headers.get(), line.c_str());
        if (grown != nullptr) {
            (void)headers.release();
            headers.reset(grown);
        }
    };
    // curl reads "name:" as an order to drop that header; "name;" is its way to send one with an
    // empty value.
    for (const auto& [name, value] : request.headers) append(value.empty() ? name + ";" : name + ": " + value);
    append("Expect:"); // no 100-continue round trip
    const bool typed = std::ranges::any_of(request.headers, [](const auto& h) {
        return std::ranges::equal(h.first, std::string_view("content-type"),
                                  [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; });
    });
    // An empty POST or PUT says nothing of its body; curl would call it a form.
    if (!request.get && !request.del && request.body.empty() && !typed) append("Content-Type:");
    curl_api().easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    if (!limits.user_agent.empty()) curl_api().easy_setopt(e, CURLOPT_USERAGENT, limits.user_agent.c_str());

    const bool https_only = starts_with_https(request.url);
    curl_api().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_api().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, https_only ? "https" : "http,https");
    if (limits.max_redirects > 0) {
        curl_api().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_api().easy_setopt(e, CURLOPT_MAXREDIRS, limits.max_redirects);
        curl_api().easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
    }
    if (limits.plain_body) curl_api().easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "identity");
    // curl takes 0 as no time limit at all.
    curl_api().easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout.count()));
    // Keeps curl from using signals for its time-outs, which would be unsafe with several threads.
    curl_api().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_api().easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    if (!limits.ca_file.empty()) curl_api().easy_setopt(e, CURLOPT_CAINFO, limits.ca_file.c_str());
    std::unique_ptr<curl_slist, ListDeleter> connect_to;
    for (const std::string& entry : limits.connect_to)
        if (curl_slist* grown = curl_api().slist_append(connect_to.get(), entry.c_str())) {
            (void)connect_to.release();
            connect_to.reset(grown);
        }
    if (connect_to) curl_api().easy_setopt(e, CURLOPT_CONNECT_TO, connect_to.get());
    curl_api().easy_setopt(e, CURLOPT_HEADERFUNCTION, on_once_header);
    curl_api().easy_setopt(e, CURLOPT_HEADERDATA, &state);
    curl_api().easy_setopt(e, CURLOPT_WRITEFUNCTION, on_once_body);
    curl_api().easy_setopt(e, CURLOPT_WRITEDATA, &state);
    // A default stop token can never fire, so the progress callback is then left off. curl calls
    // it only when NOPROGRESS is 0.
    if (limits.stop.stop_possible()) {
        curl_api().easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_api().easy_setopt(e, CURLOPT_XFERINFODATA, &state);
        curl_api().easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode code = curl_api().easy_perform(e);
    if (code == CURLE_OK) {
        // Covers an answer neither callback marked, such as a 304 without a body while redirects
        // are allowed.
        state.answer.status = static_cast<std::uint16_t>(status_of(e));
        return std::move(state.answer);
    }
    // Both flags mean that a callback returned 0, which curl reports as a write error, so they are
    // tested before failure_of. A shortened error body is returned with no body_failure.
    if (state.error_body_full) return std::move(state.answer);
    if (state.too_large) {
        state.answer.body_failure =
            OnceFailure{OnceFailure::Kind::TooLarge, fmt::format("the body is longer than {} bytes", limits.max_body)};
        return std::move(state.answer);
    }
    OnceFailure failure = failure_of(code, errbuf, https_only);
    // With no final head there is no answer to return: a 302 whose target cannot be reached ends
    // here as a failure, not as status 302.
    if (!state.head_ready) return std::unexpected(std::move(failure));
    state.answer.body_failure = std::move(failure);
    return std::move(state.answer);
}

} // namespace halvane::http
