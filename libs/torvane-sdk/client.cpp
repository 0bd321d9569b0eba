/*
 * Carries out the service's JSON calls and opens its event streams, with a bearer token that is
 * renewed when it is refused. A plain call goes from an endpoint method through call and
 * with_refresh to send_once, and its answer comes back through reply_text and a record reader in
 * decoded. Streams take another path: a shared HTTP client is polled, a Waiter blocks the calling
 * thread between polls, and the body is handed on piece by piece. Copies of a client share one
 * State with the token pair and its locks. Where both are needed, refresh_mu is taken before
 * tokens_mu, and tokens_mu is never held during a network call.
 */
#include "torvane-sdk/client.hpp"

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "halvane/http.hpp"
#include "halvane/http_once.hpp"
#include "halvane/url.hpp"
#include "torvane-sdk/body_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace torvane_sdk {
namespace {

constexpr std::string_view kLog = "torvane_sdk::client";
// A list of thousands of agents is a few megabytes; more than this is no answer.
constexpr std::size_t kMaxReplyBytes = std::size_t{64} << 20;
// Bounds the body of an error answer, both for plain calls and for a stream that was refused.
constexpr std::size_t kMaxErrorBytes = std::size_t{1} << 20;
// A time-out past a year is as good as none, and keeps the clock arithmetic whole.
constexpr std::uint64_t kMaxTimeoutSecs = 365ull * 24 * 3600;

using Headers = std::vector<std::pair<std::string, std::string>>;

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// Only the header's own name is folded, so `name` must be given in lower case. The first match
// wins, and a missing header gives an empty view. The result points into `headers` and must be
// copied if it has to outlive them.
std::string_view header(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (key.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < key.size() && same; ++i)
            same = (key[i] >= 'A' && key[i] <= 'Z' ? key[i] - 'A' + 'a' : key[i]) == name[i];
        if (same) return value;
    }
    return {};
}

// The standard reason phrases (RFC 9110 and its neighbours).
std::string_view reason_phrase(std::uint16_t status) {
    // Used for the log line of a failed refresh; errors returned to callers carry the number
    // alone.
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
    }
}

// Why the bearer must not go to `url`: in the clear to another computer, or
// as a header value it would break.
std::optional<TorvaneError> bearer_refusal(std::string_view url, const std::optional<std::string>& bearer) {
    // Without a bearer neither rule applies. A caller that sends a secret elsewhere, as the
    // refresh does in its body, has to check the address itself.
    if (!bearer) return std::nullopt;
    if (auto refusal = halvane::http::cleartext_refusal(url)) return TorvaneError::config(std::move(*refusal));
    // The gRPC metadata rule is the header rule.
    if (!bearer_metadata(*bearer))
        return TorvaneError::network("builder error: the bearer token is not a valid header value");
    return std::nullopt;
}

// A status and body, whatever carried them.
struct Answer {
    // Known even when the body failed, which is why a broken body is recorded here and not
    // returned as an error: a 401 with a cut body can still start a refresh.
    std::uint16_t status = 0;
    std::string body;
    std::string content_type;
    bool body_broken = false; // the body stopped early
    bool body_timed_out = false;
    // Filled only together with body_broken.
    std::string body_error;
};

} // namespace

// Everything that copies of a client have in common. The address and time-out are set in create
// before the state is shared and are only read afterwards, so they need no lock; the tokens and
// the stream client change later and have one each.
struct TorvaneClient::State {
    std::string base_url;
    std::chrono::milliseconds timeout{30'000};

    // The token pair changes together; `generation` counts the pairs stored
    // and `refreshes` the refreshes that ended, so a request that met a 401
    // knows whether a refresh ran since it read its token.
    mutable std::mutex tokens_mu;
    std::optional<std::string> token;
    std::optional<std::string> refresh;
    // Raised only when a new pair is stored, whereas `refreshes` also rises when an attempt fails.
    // The difference tells a waiting request whether to retry or give up.
    std::uint64_t generation = 0;
    std::uint64_t refreshes = 0;
    // One refresh at a time.
    std::mutex refresh_mu;

    std::mutex streams_mu;
    std::shared_ptr<halvane::http::Client> streams; // made by the first stream

    // What a request knew when it was sent, to be compared with the counters after a 401.
    struct Snapshot {
        std::optional<std::string> token;
        std::uint64_t generation = 0;
        std::uint64_t refreshes = 0;
    };
    Snapshot snapshot() const {
        // One lock for all three, so the token and its generation belong together.
        std::lock_guard lock(tokens_mu);
        return {token, generation, refreshes};
    }

    bool refresh_now();
    bool refresh_after(const Snapshot& seen);
    // `limit` replaces the client's time-out for this one request; without it the common time-out
    // holds.
    TorvaneResult<Answer> send_once(Method method, const std::string& url, const std::optional<std::string>& body,
                                    const std::optional<std::string>& bearer,
                                    std::optional<std::chrono::milliseconds> limit = std::nullopt) const;
    TorvaneResult<std::shared_ptr<halvane::http::Client>> stream_client();

    // Sends, and after a 401 and a refresh that stored new tokens sends once more.
    template <class Send>
    auto with_refresh(Send send) -> decltype(send(std::optional<std::string>{})) {
        // Taken before sending. Were the counters read after the 401, a refresh that another
        // thread finished meanwhile would go unnoticed and be done a second time.
        Snapshot seen = snapshot();
        auto first = send(seen.token);
        // Network failures and all other statuses are final here.
        if (!first || first->status != 401) return first;
        // Without new tokens a repeat would meet the same refusal, so the caller gets the first
        // 401.
        if (!refresh_after(seen)) return first;
        // The token is read anew, since it may come from another thread's refresh. This second
        // answer is final even if it is a 401 again, so `send` runs at most twice.
        return send(snapshot().token);
    }
};

namespace {

// Rule of every reply: 2xx gives the body's text ("null" when empty), 401 and
// 403 Auth with the body, anything else Http with the body.
TorvaneResult<std::string> reply_text(const Answer& answer) {
    if (is_success(answer.status)) {
        // A success whose body stopped early would hand half a document to a reader, so it counts
        // as a network error and keeps the time-out flag.
        if (answer.body_broken) {
            auto error = TorvaneError::network(answer.body_error);
            error.timed_out = answer.body_timed_out;
            return std::unexpected(std::move(error));
        }
        // Gives the JSON readers a value to parse where the service sent nothing.
        if (answer.body.empty()) return std::string("null");
        return body_text(answer.body, answer.content_type);
    }
    // With an error status the status matters more than the text, so a broken body does not turn
    // it into a network error.
    std::string text = answer.body_broken ? std::string("Unknown error") : body_text(answer.body, answer.content_type);
    if (answer.status == 401 || answer.status == 403) return std::unexpected(TorvaneError::auth(std::move(text)));
    return std::unexpected(TorvaneError::http(answer.status, std::move(text)));
}

// Last step of the endpoint methods; T follows from the reader passed in. An error from the call
// passes through unchanged, and a fault of the reader becomes a Serialization error with its
// message.
template <class T>
TorvaneResult<T> decoded(TorvaneResult<std::string> text, base::Result<T> (*read)(std::string_view)) {
    if (!text) return std::unexpected(std::move(text).error());
    auto record = read(*text);
    if (!record) return std::unexpected(TorvaneError::serialization(std::move(record).error().message));
    return std::move(*record);
}

std::string refresh_body(std::string_view refresh_token) {
    base::json::Writer w;
    w.begin_object().key("refreshToken").string(refresh_token).end_object();
    return w.take();
}

// Waits on a curl transfer from a plain thread.
// The waker holds the waiter, since the curl thread may call it late.
struct Waiter : std::enable_shared_from_this<Waiter> {
    std::mutex mu;
    std::condition_variable cv;
    // Remembers a wake that arrives before the thread starts to wait; a bare notify would be lost
    // then.
    bool woken = false;
    // Needs the waiter to be owned by a shared_ptr already, as shared_from_this throws otherwise.
    halvane::Waker waker() {
        return [self = shared_from_this()] {
            std::lock_guard lock(self->mu);
            self->woken = true;
            self->cv.notify_all();
        };
    }
    // Belongs before the poll it guards. Cleared after the poll, it could erase a wake that had
    // just come in, and wait would then sleep although there is something to read.
    void arm() {
        std::lock_guard lock(mu);
        woken = false;
    }
    void wait() {
        std::unique_lock lock(mu);
        // The predicate covers both a wake that came early and a spurious return of the condition
        // variable.
        cv.wait(lock, [this] { return woken; });
    }
};

constexpr std::string_view kStopped = "the stream was stopped";

// The body of a running exchange as blocking reads. It owns the exchange and its share of the
// waiter, so it can outlive the call that opened the stream.
class ExchangeBody final : public BodyPieces {
public:
    // The parameters are moved from, so on_stop_ is built from the members. That works because it
    // is declared last: its callback may run at once, inside this constructor, if a stop was
    // already requested.
    ExchangeBody(halvane::http::Exchange exchange, std::shared_ptr<Waiter> waiter, std::stop_token stop)
        : exchange_(std::move(exchange)), waiter_(std::move(waiter)), stop_(std::move(stop)),
          on_stop_(stop_, waiter_->waker()) {}

    // Nothing means the body ended, an unexpected value that it failed or was stopped, and a
    // string is the next piece. It blocks until one of these is known.
    std::optional<std::expected<std::string, std::string>> next_piece() override {
        const auto wake = waiter_->waker();
        for (;;) {
            // The order is arm, check for a stop, poll, wait. A stop requested after the check
            // still sets the flag through on_stop_, so the wait below returns at once and the next
            // round sees it.
            waiter_->arm();
            if (stop_.stop_requested()) return std::unexpected(std::string(kStopped));
            std::string piece;
            const auto b = exchange_.poll_body(piece, wake);
            switch (b.state) {
            case halvane::http::Exchange::Body::State::Data: return piece;
            case halvane::http::Exchange::Body::State::End: return std::nullopt;
            case halvane::http::Exchange::Body::State::Failed: return std::unexpected(b.error);
            // The break leaves only the switch; the loop goes round and polls again.
            case halvane::http::Exchange::Body::State::Pending: waiter_->wait(); break;
            }
        }
    }

private:
    halvane::http::Exchange exchange_;
    std::shared_ptr<Waiter> waiter_;
    std::stop_token stop_;
    std::stop_callback<halvane::Waker> on_stop_; // wakes a read that waits
};

} // namespace

TorvaneResult<Answer> TorvaneClient::State::send_once(Method method, const std::string& url,
                                                      const std::optional<std::string>& body,
                                                      const std::optional<std::string>& bearer,
                                                      std::optional<std::chrono::milliseconds> limit) const {
    // Checked before anything is built or sent, so a refused bearer never leaves the process.
    if (auto refused = bearer_refusal(url, bearer)) return std::unexpected(std::move(*refused));
    halvane::http::Request request;
    request.url = url;
    // A post sets neither of the two flags.
    request.get = method == Method::Get;
    request.del = method == Method::Delete;
    if (bearer) request.headers.emplace_back("authorization", "Bearer " + *bearer);
    if (body) {
        request.headers.emplace_back("content-type", "application/json");
        request.body = *body;
    }
    halvane::http::OnceLimits limits;
    limits.timeout = limit.value_or(timeout);
    // Separate caps: 64 MiB for an ordinary body and 1 MiB for the body of an error.
    limits.max_body = kMaxReplyBytes;
    limits.max_error_body = kMaxErrorBytes;
    auto outcome = halvane::http::perform_once(request, limits);
    // A failure here means there is no status to report; one that came after the status is handled
    // below as a broken body.
    if (!outcome) {
        auto error = TorvaneError::network(outcome.error().text);
        error.timed_out = outcome.error().kind == halvane::http::OnceFailure::Kind::TimedOut;
        return std::unexpected(std::move(error));
    }
    Answer answer;
    answer.status = outcome->status;
    // Copied, because the view points into `outcome`, which ends with this function.
    answer.content_type = std::string(header(outcome->headers, "content-type"));
    answer.body = std::move(outcome->body);
    if (outcome->body_failure) {
        answer.body_broken = true;
        answer.body_timed_out = outcome->body_failure->kind == halvane::http::OnceFailure::Kind::TimedOut;
        answer.body_error = "error decoding response body: " + outcome->body_failure->text;
    }
    return answer;
}

bool TorvaneClient::State::refresh_after(const Snapshot& seen) {
    // Held through the whole exchange, so requests refused at the same time queue up here. If two
    // of them were sent at generation 3, the first refreshes and stores generation 4; the second
    // then finds 4 instead of 3 and repeats its request without a refresh of its own.
    std::lock_guard one_at_a_time(refresh_mu);
    {
        std::lock_guard lock(tokens_mu);
        // Tested first, because a successful refresh raises both counters and would otherwise look
        // like a failed one to the next test.
        if (generation != seen.generation) return true; // stored while this request was out
        if (refreshes != seen.refreshes) return false;  // one ran since and got nothing
    }
    // The inner lock is released by now; refresh_now takes tokens_mu itself, and a std::mutex must
    // not be locked twice by one thread.
    return refresh_now();
}

// Called with refresh_mu held.
bool TorvaneClient::State::refresh_now() {
    std::optional<std::string> refresh_token;
    {
        std::lock_guard lock(tokens_mu);
        refresh_token = refresh;
    }
    // With nothing to refresh this is not counted as an attempt, so `refreshes` stays as it was.
    if (!refresh_token) return false;
    // Every way out from here on goes through this, so that waiting requests learn that an attempt
    // was made. It locks tokens_mu and must not be called with that lock held.
    auto ended = [this](bool stored) {
        std::lock_guard lock(tokens_mu);
        ++refreshes;
        return stored;
    };
    base::log::debug(kLog, "Attempting token refresh");
    const std::string url = base_url + "/api/auth/refresh";
    // The refresh token travels in the body and no bearer is passed, so the check in send_once
    // does not cover it and has to be made here.
    if (auto refusal = halvane::http::cleartext_refusal(url)) {
        base::log::warn(kLog, "Token refresh refused: {}", *refusal);
        return ended(false);
    }
    // Sent directly and not through with_refresh: a 401 here must not start another refresh, which
    // would wait for the refresh_mu this thread already holds. No limit is passed, so the client's
    // common time-out applies even when the call that led here had a shorter one.
    auto answer = send_once(Method::Post, url, refresh_body(*refresh_token), std::nullopt);
    if (!answer) {
        base::log::warn(kLog, "Token refresh network error: {}", answer.error().message);
        return ended(false);
    }
    // The old pair stays in place after this and the other failures; only the counter moves.
    if (!is_success(answer->status)) {
        base::log::warn(kLog, "Token refresh failed with status: {} {}", answer->status, reason_phrase(answer->status));
        return ended(false);
    }
    if (answer->body_broken) {
        base::log::warn(kLog, "Failed to parse refresh response: {}", answer->body_error);
        return ended(false);
    }
    // The body is parsed as it came, without the charset step that ordinary replies go through.
    auto pair = read_auth_response(answer->body);
    if (!pair) {
        base::log::warn(kLog, "Failed to parse refresh response: {}", pair.error().message);
        return ended(false);
    }
    {
        std::lock_guard lock(tokens_mu);
        // Both tokens and the generation change under one lock, so no snapshot can pair the new
        // token with the old generation.
        token = std::move(pair->access_token);
        refresh = std::move(pair->refresh_token);
        ++generation;
    }
    base::log::debug(kLog, "Token refresh succeeded");
    // Outside the block above, since `ended` takes the same lock.
    return ended(true);
}

TorvaneResult<std::shared_ptr<halvane::http::Client>> TorvaneClient::State::stream_client() {
    // The lock spans the creation, so two first streams cannot make two clients.
    std::lock_guard lock(streams_mu);
    if (!streams) {
        halvane::http::ClientOptions options;
        options.connect_timeout = timeout;
        options.request_timeout = timeout;
        options.idle_timeout = timeout;
        // A stream request starts a turn, and repeating it on its own could start the turn twice.
        options.retry.max_retries = 0;
        auto made = halvane::http::Client::create(std::move(options));
        // `streams` stays empty after a failure, so the next stream tries again.
        if (!made) return std::unexpected(TorvaneError::network(made.error()));
        streams = std::move(*made);
    }
    return streams;
}

TorvaneResult<TorvaneClient> TorvaneClient::create(TorvaneConfig config) {
    if (config.base_url.empty()) return std::unexpected(TorvaneError::config("base_url must not be empty"));
    auto state = std::make_shared<State>();
    // Trailing slashes are taken off because paths are appended as they are and begin with one.
    state->base_url = std::move(config.base_url);
    while (!state->base_url.empty() && state->base_url.back() == '/') state->base_url.pop_back();
    // The cap is applied while the value is still in seconds: a year is 31,536,000 s, or
    // 31,536,000,000 ms, which fits easily, while a huge setting could overflow in the conversion.
    state->timeout = std::chrono::seconds(std::min(config.timeout_secs, kMaxTimeoutSecs));
    // No time at all still bounds a call (it times out), where curl would read 0 as no limit.
    state->timeout = std::max(state->timeout, std::chrono::milliseconds(1));
    state->token = std::move(config.token);
    state->refresh = std::move(config.refresh_token);
    // The gRPC address stays with the client object and not in the shared state.
    return TorvaneClient(std::move(state), std::move(config.grpc_url));
}

const std::string& TorvaneClient::base_url() const { return state_->base_url; }

// The copy shares tokens and locks with the original, so a refresh made through one serves both.
// The limit bounds each single request of a call, not the call with its repeat, and streams do not
// use it. Zero or less is raised to 1 ms.
TorvaneClient TorvaneClient::limited_to(std::chrono::milliseconds limit) const {
    TorvaneClient copy = *this;
    copy.limit_ = std::max(limit, std::chrono::milliseconds(1));
    return copy;
}

// The address is checked at each request for it, so a client with an unusable one can still make
// its HTTP calls.
TorvaneResult<std::string> TorvaneClient::grpc_target() const {
    if (!grpc_url_) return std::unexpected(TorvaneError::config("grpc_url is not set"));
    if (auto refusal = halvane::http::cleartext_refusal(*grpc_url_))
        return std::unexpected(TorvaneError::config(std::move(*refusal)));
    return *grpc_url_;
}

// A copy made under the lock; another thread may replace the token right afterwards.
std::optional<std::string> TorvaneClient::current_token() const {
    std::lock_guard lock(state_->tokens_mu);
    return state_->token;
}

// Compares no snapshot, so it runs an exchange whenever a refresh token is held, even if another
// refresh has just ended. It waits for one in progress.
bool TorvaneClient::refresh_token() const {
    std::lock_guard one_at_a_time(state_->refresh_mu);
    return state_->refresh_now();
}

// `path` has to begin with a slash and be escaped already, as it is joined to the base address
// unchanged.
TorvaneResult<std::string> TorvaneClient::call(Method method, const std::string& path,
                                               std::optional<std::string> json_body) const {
    const std::string url = state_->base_url + path;
    // The lambda may run twice, so it uses the body by reference and must not move it away.
    auto answer = state_->with_refresh([&](const std::optional<std::string>& bearer) {
        return state_->send_once(method, url, json_body, bearer, limit_);
    });
    if (!answer) return std::unexpected(std::move(answer).error());
    return reply_text(*answer);
}

// For calls where the status says it all: a success counts even if its body was cut short.
TorvaneResult<void> TorvaneClient::call_without_reply(Method method, const std::string& path) const {
    const std::string url = state_->base_url + path;
    auto answer = state_->with_refresh([&](const std::optional<std::string>& bearer) {
        return state_->send_once(method, url, std::nullopt, bearer, limit_);
    });
    if (!answer) return std::unexpected(std::move(answer).error());
    if (is_success(answer->status)) return {};
    // An error body that cannot be read says nothing.
    if (answer->body_broken) {
        // Clearing the flag makes the error text empty, where reply_text would otherwise put
        // "Unknown error".
        answer->body.clear();
        answer->body_broken = false;
    }
    // The status is no success at this point, so reply_text is sure to return an error and reading
    // it is valid.
    auto failed = reply_text(*answer);
    return std::unexpected(std::move(failed).error());
}

TorvaneResult<std::vector<Agent>> TorvaneClient::list_agents() const {
    // Nearly all endpoint methods have this shape: build the path, make the call, and give the
    // text to the reader of the matching record.
    return decoded(call(Method::Get, "/api/agent/agents", std::nullopt), &read_agents);
}

TorvaneResult<std::vector<AgentRunWithTurnsResponse>> TorvaneClient::list_agent_runs(const Uuid& agent,
                                                                                   std::uint32_t limit) const {
    return decoded(
        call(Method::Get, fmt::format("/api/agent/{}/chat/runs?limit={}", agent.text(), limit), std::nullopt),
        &read_runs);
}

TorvaneResult<std::optional<ActiveRunResponse>> TorvaneClient::active_run(const Uuid& agent,
                                                                         std::string_view session_id) const {
    // The session id is free text and is percent-encoded, so that characters such as & or # cannot
    // end the parameter early.
    const std::string path =
        fmt::format("/api/agent/{}/chat/run/active?sessionId={}", agent.text(), base::percent_encode(session_id));
    return decoded(call(Method::Get, path, std::nullopt), &read_active_run);
}

TorvaneResult<AgentRuntime> TorvaneClient::agent_runtime(const Uuid& agent) const {
    // This path starts with /api/agents, unlike the /api/agent of the other agent calls.
    return decoded(call(Method::Get, fmt::format("/api/agents/{}/runtime", agent.text()), std::nullopt), &read_runtime);
}

TorvaneResult<std::vector<ChatSession>> TorvaneClient::list_sessions(const Uuid& agent) const {
    return decoded(call(Method::Get, fmt::format("/api/agent/agents/{}/sessions", agent.text()), std::nullopt),
                   &read_sessions);
}

TorvaneResult<ChatSession> TorvaneClient::create_session(const Uuid& agent,
                                                        const CreateSessionRequest& request) const {
    const std::string path = fmt::format("/api/agent/agents/{}/sessions", agent.text());
    // Like every call with a body, this post is repeated with the same body after a 401 that a
    // refresh resolved.
    return decoded(call(Method::Post, path, session_request_body(request)), &read_session);
}

TorvaneResult<std::vector<KnowledgeStore>> TorvaneClient::list_stores() const {
    return decoded(call(Method::Get, "/api/knowledge/stores", std::nullopt), &read_stores);
}

TorvaneResult<KnowledgeStore> TorvaneClient::create_store(const CreateKnowledgeStoreRequest& request) const {
    return decoded(call(Method::Post, "/api/knowledge/stores", store_request_body(request)), &read_store);
}

TorvaneResult<std::vector<KnowledgeDocument>> TorvaneClient::list_documents(const Uuid& store) const {
    return decoded(call(Method::Get, fmt::format("/api/knowledge/stores/{}/documents", store.text()), std::nullopt),
                   &read_documents);
}

TorvaneResult<KnowledgeDocumentDetail> TorvaneClient::document_detail(const Uuid& store, const Uuid& document) const {
    const std::string path = fmt::format("/api/knowledge/stores/{}/documents/{}/detail", store.text(), document.text());
    return decoded(call(Method::Get, path, std::nullopt), &read_document_detail);
}

TorvaneResult<void> TorvaneClient::delete_document(const Uuid& store, const Uuid& document) const {
    // The reply to a delete is not decoded; only its status counts.
    return call_without_reply(Method::Delete,
                              fmt::format("/api/knowledge/stores/{}/documents/{}", store.text(), document.text()));
}

TorvaneResult<KnowledgeDocument> TorvaneClient::ingest_text(const Uuid& store, const IngestTextRequest& request) const {
    const std::string path = fmt::format("/api/knowledge/stores/{}/ingest/text", store.text());
    return decoded(call(Method::Post, path, ingest_request_body(request)), &read_document);
}

TorvaneResult<KnowledgeSearchResponse> TorvaneClient::search(const KnowledgeSearchRequest& request) const {
    // A post although it only asks, with the query in the body and no store id in the path.
    return decoded(call(Method::Post, "/api/knowledge/stores/search", search_request_body(request)),
                   &read_search_response);
}

// Blocks until the status line and headers are in, then returns the stream with its body still to
// be read. `stop` ends both this wait and later reads.
TorvaneResult<EventStream> TorvaneClient::stream_events(std::string_view path, std::string json_body,
                                                        std::stop_token stop) const {
    auto client = state_->stream_client();
    if (!client) return std::unexpected(std::move(client).error());
    const std::string url = state_->base_url + std::string(path);
    struct Opened {
        std::uint16_t status = 0;
        std::string content_type;
        std::unique_ptr<ExchangeBody> body;
    };
    auto send = [&](const std::optional<std::string>& bearer) -> TorvaneResult<Opened> {
        if (auto refused = bearer_refusal(url, bearer)) return std::unexpected(std::move(*refused));
        halvane::http::Request request;
        request.url = url;
        request.stream = true;
        request.headers.emplace_back("accept", "text/event-stream");
        request.headers.emplace_back("content-type", "application/json");
        if (bearer) request.headers.emplace_back("authorization", "Bearer " + *bearer);
        request.body = json_body;
        // Made for this request alone and later handed to the body.
        auto waiter = std::make_shared<Waiter>();
        auto exchange = (*client)->start(std::move(request));
        const auto wake = waiter->waker();
        // Wakes the wait for the head. It is registered before the first check for a stop, so a
        // request at any moment is either seen by the check or wakes the thread.
        const std::stop_callback on_stop(stop, wake);
        for (;;) {
            waiter->arm();
            if (stop.stop_requested()) return std::unexpected(TorvaneError::network(std::string(kStopped)));
            auto head = exchange.poll_head(wake);
            if (head.state == halvane::http::Exchange::Head::State::Failed)
                return std::unexpected(TorvaneError::network(head.error));
            if (head.state == halvane::http::Exchange::Head::State::Ready) {
                Opened opened;
                opened.status = head.status;
                opened.content_type = std::string(header(head.headers, "content-type"));
                // The waiter can be moved although `wake` is still in use, since the waker holds
                // its own share. The body registers its stop callback before on_stop goes away,
                // which leaves no gap between the two.
                opened.body = std::make_unique<ExchangeBody>(std::move(exchange), std::move(waiter), stop);
                return opened;
            }
            waiter->wait();
        }
    };
    // A turn is sent once: a refused token is the stream's answer.
    auto opened = send(state_->snapshot().token);
    if (!opened) return std::unexpected(std::move(opened).error());
    // The stream takes over the body, and with it the running exchange.
    if (is_success(opened->status)) return EventStream(std::move(opened->body));
    std::string body;
    // Reads the refusal's text to the end: the outer optional is empty at the end, and the inner
    // value holds a piece or a failure.
    while (auto piece = opened->body->next_piece()) {
        if (!*piece) {
            body.clear(); // a body that cannot be read says nothing
            break;
        }
        // Tested before appending, so the text may pass 1 MiB by at most one piece.
        if (body.size() > kMaxErrorBytes) break;
        body += **piece;
    }
    return std::unexpected(TorvaneError::http(opened->status, body_text(body, opened->content_type)));
}

} // namespace torvane_sdk
