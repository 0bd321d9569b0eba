/*
 * Performs one HTTPS request for a machine with libcurl, connecting only to addresses the caller
 * has already resolved. `fetch_exchange` first refuses what HTTP cannot carry, then sets up a
 * handle, runs it on the calling thread and turns the outcome into a response or a typed error.
 * Two callbacks fill a FetchState on its stack: one keeps the headers of the latest head, the
 * other gathers the body up to a limit. Redirects are not followed and connections are not reused.
 */
#include "machines/net/fetch.hpp"

#include "platform/text.hpp"

#include "halvane/curl_api.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>

namespace tallowin::machines {

namespace zw = zemlar_workload;
using halvane::http::curl_api;

namespace {

// All in lower case, because `is_hop_by_hop` lowers the name before it looks here.
constexpr std::array<std::string_view, 10> kHopByHop = {
    "te",         "host",           "upgrade",          "trailer",           "connection",
    "keep-alive", "content-length", "proxy-connection", "transfer-encoding", "proxy-authorization"};

struct FetchEasyDeleter {
    void operator()(CURL* e) const { curl_api().easy_cleanup(e); }
};
struct FetchListDeleter {
    void operator()(curl_slist* l) const { curl_api().slist_free_all(l); }
};

// A curl string list that grows by whole lines.
class FetchLines {
  public:
    void add(const std::string& line) {
        // The append returns the list's head, usually the pointer already held. It is released
        // first because a plain reset would free the list it is about to keep.
        if (curl_slist* grown = curl_api().slist_append(m_list.get(), line.c_str())) {
            (void)m_list.release();
            m_list.reset(grown);
        }
    }
    [[nodiscard]] curl_slist* get() const { return m_list.get(); }

  private:
    std::unique_ptr<curl_slist, FetchListDeleter> m_list;
};

bool fetch_tchar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool fetch_token(std::string_view text) { return !text.empty() && std::ranges::all_of(text, fetch_tchar); }

// Why HTTP cannot carry the request, before anything is sent.
std::optional<std::string> fetch_request_fault(const zw::EgressRequest& request) {
    // An empty method fails as well, since a token needs at least one character.
    if (!fetch_token(request.method)) return fmt::format("the method {:?} is not an HTTP token", request.method);
    for (const char c : request.path)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return std::string("the path holds a blank or a control character");
    for (const auto& [name, value] : request.headers) {
        if (!fetch_token(name)) return fmt::format("the header name {:?} is not an HTTP token", name);
        // A line break in a value would start another header line. The length is given because the
        // set contains a NUL, which would otherwise cut it short.
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return fmt::format("the value of the header {} holds a line break", name);
    }
    return std::nullopt;
}

// `name` must be given in lower case; only the headers' side is lowered.
bool fetch_has(const zw::HeaderList& headers, std::string_view name) {
    return std::ranges::any_of(headers, [&](const auto& h) { return platform::text::ascii_lower(h.first) == name; });
}

bool fetch_visible(std::string_view value) {
    return std::ranges::all_of(value, [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 32 && b <= 126);
    });
}

struct FetchState {
    CURL* easy = nullptr;
    std::vector<std::pair<std::string, std::string>> headers; // of the last head, as they came
    std::vector<std::uint8_t> body;
    bool too_large = false;
};

// curl hands over one header line per call. Any return value other than the full length would end
// the transfer.
std::size_t fetch_on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* state = static_cast<FetchState*>(user);
    const std::size_t len = size * n;
    std::string_view line(data, len);
    if (line.starts_with("HTTP/")) {
        state->headers.clear(); // a 1xx head is followed by the real one
        return len;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    const auto colon = line.find(':');
    // Skips the blank line that ends a head, and lines without a name.
    if (colon == std::string_view::npos || colon == 0) return len;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    state->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return len;
}

std::size_t fetch_on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* state = static_cast<FetchState*>(user);
    const std::size_t len = size * n;
    // Counts the bytes as curl delivers them, that is after unpacking, so a small gzip answer that
    // unpacks past the limit is refused too. A body of exactly the limit passes.
    if (state->body.size() + len > kMostFetchAnswer) {
        state->too_large = true;
        return 0; // ends the transfer
    }
    if (state->body.capacity() == 0) {
        // Room for the announced length at once: one allocation, not a doubling per chunk.
        curl_off_t announced = -1;
        // Stays at or below zero when no length was announced; the first chunk's size is used
        // instead.
        curl_api().easy_getinfo(state->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        const auto want = announced > 0 ? static_cast<std::size_t>(announced) : len;
        // The cap keeps a huge announced length from reserving more than the limit allows.
        state->body.reserve(std::min(want, kMostFetchAnswer));
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    state->body.insert(state->body.end(), bytes, bytes + len);
    return len;
}

// Each name once, where it first came, with all its values in order; the
// connection's own headers and values that are not visible ASCII left out.
zw::HeaderList fetch_answer_headers(const std::vector<std::pair<std::string, std::string>>& received,
                                    bool unpacked) {
    // For example, A: 1, B: 2, a: 3 becomes a: 1, a: 3, b: 2. Names leave in lower case, and
    // repeated values stay separate entries.
    std::vector<std::pair<std::string, std::string>> lowered;
    lowered.reserve(received.size());
    for (const auto& [name, value] : received) lowered.emplace_back(platform::text::ascii_lower(name), value);
    zw::HeaderList out;
    std::vector<std::string_view> seen;
    for (const auto& [name, value] : lowered) {
        if (std::ranges::find(seen, name) != seen.end()) continue;
        seen.push_back(name);
        // Once curl has unpacked the body, its content-encoding would tell the machine to unpack
        // it a second time.
        if (is_hop_by_hop(name) || (unpacked && name == "content-encoding")) continue;
        for (const auto& [other, other_value] : lowered)
            if (other == name && fetch_visible(other_value)) out.emplace_back(other, other_value);
    }
    return out;
}

zw::EgressError fetch_failure(std::string_view host, CURLcode code, const char* errbuf) {
    // curl's buffer has the more specific text; when it is empty, the general sentence for the
    // code stands in.
    const std::string why = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_api().easy_strerror(code));
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return {zw::EgressErrorKind::Timeout, fmt::format("{} didn't answer in time", host)};
    case CURLE_COULDNT_RESOLVE_HOST:
        return {zw::EgressErrorKind::Unreachable,
                fmt::format("{} has no public address this computer can find (is it online?)", host)};
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return {zw::EgressErrorKind::Unreachable, fmt::format("{} could not be reached: {}", host, why)};
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return {zw::EgressErrorKind::Tls, fmt::format("{}'s certificate was not accepted: {}", host, why)};
    default: return {zw::EgressErrorKind::Io, fmt::format("the request to {} failed: {}", host, why)};
    }
}

std::string fetch_dial_text(const IpAddress& address) {
    const std::string text = platform::ip_text(address);
    // The brackets keep an IPv6 address's colons apart from the colons that separate the fields of
    // a curl entry.
    return address.v6 ? "[" + text + "]" : text;
}

} // namespace

bool is_hop_by_hop(std::string_view name) {
    const std::string lower = platform::text::ascii_lower(name);
    return std::ranges::find(kHopByHop, lower) != kHopByHop.end();
}

zw::FetchAnswer fetch_exchange(FetchJob job) {
    const zw::EgressRequest& request = job.request;
    // The checks run from cheap to costly: the request itself, then the addresses, and only then
    // is libcurl loaded.
    if (auto fault = fetch_request_fault(request))
        return std::unexpected(zw::EgressError{
            zw::EgressErrorKind::Refused, fmt::format("the request to {} is not one HTTP can carry: {}", job.host, *fault)});
    if (job.addresses.empty())
        return std::unexpected(zw::EgressError{
            zw::EgressErrorKind::Unreachable,
            fmt::format("{} has no public address this computer can find (is it online?)", job.host)});
    if (auto loaded = halvane::http::load_curl(); !loaded)
        return std::unexpected(zw::EgressError{zw::EgressErrorKind::Io,
                                               fmt::format("the request to {} failed: {}", job.host, loaded.error())});
    std::unique_ptr<CURL, FetchEasyDeleter> easy(curl_api().easy_init());
    if (!easy)
        return std::unexpected(zw::EgressError{
            zw::EgressErrorKind::Io, fmt::format("the request to {} failed: libcurl could not make a handle", job.host)});
    CURL* e = easy.get();
    // libcurl reads the option's value as a variadic argument, so its type must be exact: hence 1L
    // for flags and the cast to `curl_off_t` for the body size.
    const auto set = [&](CURLoption option, auto value) { curl_api().easy_setopt(e, option, value); };

    const std::string authority = job.port == 443 ? job.host : fmt::format("{}:{}", job.host, job.port);
    // A path without a leading slash gets one: "a/b" becomes "/a/b" and an empty path becomes "/".
    const std::string target = request.path.starts_with('/') ? request.path : "/" + request.path;
    const std::string url = fmt::format("https://{}/", authority);
    set(CURLOPT_URL, url.c_str());
    // The target goes out exactly as written, its fragment included.
    set(CURLOPT_REQUEST_TARGET, target.c_str());
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // Changing only the method's name would leave curl waiting for a body that a HEAD answer does
    // not have.
    if (request.method == "HEAD") set(CURLOPT_NOBODY, 1L);
    if (!request.body.empty() || request.method == "POST") {
        // Never null: curl would read a null body from standard input.
        set(CURLOPT_POSTFIELDS, request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data()));
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    FetchLines headers;
    // For curl, "Name:" with nothing after it removes a header, while "Name;" sends it with an
    // empty value. The semicolon therefore keeps a header the machine set to empty.
    for (const auto& [name, value] : request.headers)
        if (!is_hop_by_hop(name)) headers.add(value.empty() ? name + ";" : name + ": " + value);
    // Removes the Expect header that curl may add by itself to larger bodies, which would make it
    // wait for a 100 answer first.
    headers.add("Expect:");
    // curl would name a form for a body without a type; the machine said none.
    if (!fetch_has(request.headers, "content-type")) headers.add("Content-Type:");
    set(CURLOPT_HTTPHEADER, headers.get());
    const std::string agent(kMachineUserAgent);
    if (!fetch_has(request.headers, "user-agent")) set(CURLOPT_USERAGENT, agent.c_str());
    // A machine that names its own accept-encoding gets the body as it came, with its
    // content-encoding header kept.
    const bool offer_gzip = !fetch_has(request.headers, "accept-encoding");
    if (offer_gzip) set(CURLOPT_ACCEPT_ENCODING, "gzip");

    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, "*");
    set(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    // curl takes 0 as no limit at all, so a limit under one millisecond is raised to 1.
    const auto ms = std::max<long>(1, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(job.limit).count()));
    set(CURLOPT_TIMEOUT_MS, ms);
    char errbuf[CURL_ERROR_SIZE] = {};
    set(CURLOPT_ERRORBUFFER, errbuf);
    // With no file given, curl's own default certificates apply.
    if (!job.ca_file.empty()) set(CURLOPT_CAINFO, job.ca_file.c_str());

    // Names are never looked up here: the grant's addresses are the only way.
    FetchLines resolve;
    // With a dial port, the connection goes to the first address on that port, while the URL, and
    // with it the Host header and the certificate check, still names `job.host`.
    if (job.dial_port) {
        resolve.add(fmt::format("{}:{}:{}:{}", job.host, job.port, fetch_dial_text(job.addresses.front()), *job.dial_port));
        set(CURLOPT_CONNECT_TO, resolve.get());
    } else {
        // One line gives curl all the addresses for this host and port, such as "host:443:A,[B]"
        // for an IPv4 address A and an IPv6 address B.
        std::string line = fmt::format("{}:{}:", job.host, job.port);
        for (std::size_t i = 0; i < job.addresses.size(); ++i) {
            if (i > 0) line += ',';
            line += fetch_dial_text(job.addresses[i]);
        }
        resolve.add(line);
        set(CURLOPT_RESOLVE, resolve.get());
    }

    FetchState state;
    // The body callback needs the handle to ask for the announced length.
    state.easy = e;
    set(CURLOPT_HEADERFUNCTION, fetch_on_header);
    set(CURLOPT_HEADERDATA, &state);
    set(CURLOPT_WRITEFUNCTION, fetch_on_body);
    set(CURLOPT_WRITEDATA, &state);

    const CURLcode code = curl_api().easy_perform(e);
    // Looked at before `code`: a callback that returns 0 makes curl report a write error, which
    // would hide the real reason behind a general failure.
    if (state.too_large)
        return std::unexpected(zw::EgressError{
            zw::EgressErrorKind::TooLarge,
            fmt::format("{} answered with more than {} KiB; ask for it in parts", job.host, kMostFetchAnswer / 1024)});
    // A body that stopped early is no answer: the machine would take the part for the whole.
    if (code == CURLE_PARTIAL_FILE)
        return std::unexpected(zw::EgressError{
            zw::EgressErrorKind::Io, fmt::format("the request to {} failed: its answer was cut short after {} bytes ({})",
                                                 job.host, state.body.size(), errbuf)});
    if (code != CURLE_OK) return std::unexpected(fetch_failure(job.host, code, errbuf));
    // Any status counts as an answer, so a 404 or a redirect reaches the machine as a response and
    // not as an error.
    long status = 0;
    curl_api().easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    return zw::EgressResponse{.status = static_cast<std::uint16_t>(status),
                              .headers = fetch_answer_headers(state.headers, offer_gzip),
                              .body = std::move(state.body)};
}

} // namespace tallowin::machines
