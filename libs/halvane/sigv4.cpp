/*
 * Signs a request by rebuilding it in the canonical text form that the receiving service also
 * derives, hashing that text and keying the result with a secret bound to day, region and service.
 * The URL and headers are normalised first, because one differing byte gives another signature.
 * The date and token headers must join the list before the canonical form is built, and
 * Authorization is added last. After signing, the body and the signed headers must be sent
 * unchanged.
 */
#include "halvane/sigv4.hpp"

#include "base/sha256.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <map>

namespace halvane::aws {

namespace {

using Digest = base::Sha256;

Digest hmac(std::string_view key, std::string_view data) { return base::hmac_sha256(key, data); }

// Views the raw digest bytes, not their hex form, as HMAC key material; the digest must outlive
// the view.
std::string_view view(const Digest& d) { return {reinterpret_cast<const char*>(d.data()), d.size()}; }

// RFC 3986 unreserved characters stay; everything else is %XX (upper case).

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Trims and folds inner runs of white space, as the canonical form asks.
std::string fold_spaces(std::string_view v) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!v.empty() && ws(v.front())) v.remove_prefix(1);
    while (!v.empty() && ws(v.back())) v.remove_suffix(1);
    std::string out;
    out.reserve(v.size());
    bool prev_space = false;
    for (char c : v) {
        if (ws(c)) {
            if (!prev_space) out += c;
            prev_space = true;
        } else {
            out += c;
            prev_space = false;
        }
    }
    return out;
}

struct Url {
    std::string host; // with the port when it is not the default
    std::string path;
    std::string query;
};

// Splits without validating. Under https, "HOST:443" gives host "host", while "HOST:8443" keeps
// its port; user information before "@" is dropped.
Url split_url(std::string_view url) {
    Url u;
    std::string_view scheme;
    if (auto p = url.find("://"); p != std::string_view::npos) {
        scheme = url.substr(0, p);
        url.remove_prefix(p + 3);
    }
    // A query may follow the host directly: "host?x=1" has an empty path, which becomes "/" below.
    std::size_t slash = url.find_first_of("/?");
    std::string_view authority = url.substr(0, slash);
    url = slash == std::string_view::npos ? std::string_view{} : url.substr(slash);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    // A "]" after the last colon means the colon lies inside an IPv6 literal such as "[::1]" and
    // starts no port.
    if (auto colon = authority.rfind(':'); colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        std::string_view port = authority.substr(colon + 1);
        if ((scheme == "https" && port == "443") || (scheme == "http" && port == "80")) authority = authority.substr(0, colon);
    }
    u.host = lower(authority);
    std::size_t q = url.find('?');
    u.path = std::string(url.substr(0, q));
    // GCC 12 at -O3 sees overlapping copies when a literal is assigned to a
    // string (its bug 105651): a literal never overlaps the string's buffer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    if (u.path.empty()) u.path = "/";
#pragma GCC diagnostic pop
    if (q != std::string_view::npos) u.query = std::string(url.substr(q + 1));
    return u;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string uri_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A malformed escape such as "%zz" is kept as literal text, so its "%" is later encoded as
        // "%25".
        if (s[i] == '%' && i + 2 < s.size()) {
            int a = hex_value(s[i + 1]), b = hex_value(s[i + 2]);
            if (a >= 0 && b >= 0) {
                out += static_cast<char>(a * 16 + b);
                i += 2;
                continue;
            }
        }
        out += s[i] == '+' ? ' ' : s[i];
    }
    return out;
}

// Decoding before encoding gives every parameter one spelling, and existing escapes are not
// encoded twice: "%7e" becomes "~". A name without "=" gets an empty value, so "b=2&a" gives
// "a=&b=2".
std::string canonical_query(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> params;
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty()) continue;
        std::size_t eq = pair.find('=');
        params.emplace_back(uri_encode(uri_decode(pair.substr(0, eq)), false),
                            eq == std::string_view::npos ? "" : uri_encode(uri_decode(pair.substr(eq + 1)), false));
    }
    // Sorts the encoded pairs by name, then value. Sorting joined strings would differ: "a-=1"
    // would come before "a=1", since "-" is below "=".
    std::sort(params.begin(), params.end());
    std::string out;
    for (const auto& [k, v] : params) {
        if (!out.empty()) out += '&';
        out += k + "=" + v;
    }
    return out;
}

} // namespace

std::string sha256_hex(std::string_view bytes) {
    return base::hex(base::sha256(bytes));
}

void sign(std::string_view method, std::string_view url, Headers& headers, std::string_view body,
          const Credentials& credentials, const SigningScope& scope, std::chrono::system_clock::time_point now) {
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // Sized for 16 and 8 characters plus the terminating null. Both come from the same UTC time,
    // so the day in the scope matches the timestamp.
    char datetime[17], date[9];
    std::strftime(datetime, sizeof datetime, "%Y%m%dT%H%M%SZ", &tm);
    std::strftime(date, sizeof date, "%Y%m%d", &tm);

    Url u = split_url(url);
    headers.emplace_back("x-amz-date", datetime);
    if (credentials.session_token) headers.emplace_back("x-amz-security-token", *credentials.session_token);

    std::map<std::string, std::string> canonical; // sorted by lower-case name
    // Set before the loop, so the URL's host wins over any host header in the list.
    canonical["host"] = u.host;
    for (const auto& [name, value] : headers) {
        std::string key = lower(name);
        if (key == "authorization") continue;
        // Repeated headers become one entry with values joined in list order: "1" and "2" give
        // "1,2".
        auto [it, fresh] = canonical.try_emplace(key, fold_spaces(value));
        if (!fresh && key != "host") it->second += "," + fold_spaces(value);
    }
    std::string canonical_headers, signed_headers;
    for (const auto& [name, value] : canonical) {
        canonical_headers += name + ":" + value + "\n";
        if (!signed_headers.empty()) signed_headers += ';';
        signed_headers += name;
    }

    // Each header line already ends in a newline, so the one after `canonical_headers` makes the
    // required blank line. A path sent as "/a%20b" is signed as "/a%2520b".
    std::string request = std::string(method) + "\n" + uri_encode(u.path, true) + "\n" + canonical_query(u.query) +
                          "\n" + canonical_headers + "\n" + signed_headers + "\n" + sha256_hex(body);
    std::string credential_scope = std::string(date) + "/" + scope.region + "/" + scope.service + "/aws4_request";
    std::string to_sign = "AWS4-HMAC-SHA256\n" + std::string(datetime) + "\n" + credential_scope + "\n" + sha256_hex(request);

    // Each digest keys the next HMAC, in the fixed order date, region, service, terminator. These
    // must be the same values as in `credential_scope`, or the service derives another key.
    Digest k = hmac("AWS4" + credentials.secret_access_key, date);
    k = hmac(view(k), scope.region);
    k = hmac(view(k), scope.service);
    k = hmac(view(k), "aws4_request");
    Digest signature = hmac(view(k), to_sign);
    headers.emplace_back("Authorization", "AWS4-HMAC-SHA256 Credential=" + credentials.access_key_id + "/" +
                                              credential_scope + ", SignedHeaders=" + signed_headers +
                                              ", Signature=" + base::hex(signature));
}

std::string uri_encode(std::string_view s, bool keep_slash) { return base::percent_encode(s, keep_slash); }

} // namespace halvane::aws
