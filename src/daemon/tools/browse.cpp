/*
 * Fetches one web page with libcurl and returns it as readable text with a short heading.
 * browse_web runs the transfer, while on_body and on_open_socket report back through a shared
 * Transfer: one gathers the body up to a cap, the other refuses private addresses. Afterwards the
 * flags in Transfer are read before curl's own result, because they explain why curl stopped. HTML
 * then passes through html_title and html_to_text, which drops whole elements, then tags, then
 * decodes entities. Failures come back as a ToolOutcome whose text names the URL.
 */
#include "daemon/tools/browse.hpp"

#include "halvane/curl_api.hpp"

#include "base/text.hpp"
#include "platform/net_socket.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>

namespace tallowin::daemon::tools {
namespace {

// A limit in bytes on how much of an error page is quoted, whereas kSniffChars counts characters.
constexpr std::size_t kErrorQuote = 4 * 1024;
constexpr std::size_t kSniffChars = 512;
// Tags that start a new line in the text. Names are compared in lower case and whole, and tags not
// listed vanish without leaving a space.
constexpr std::array<std::string_view, 23> kBlockTags{
    "p",   "br",  "li",  "tr",  "h1",    "h2",    "h3",     "h4",     "h5",      "h6",      "ul",        "ol",
    "hr",  "div", "nav", "pre", "aside", "table", "header", "footer", "section", "article", "blockquote"};

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters pass through untouched.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
using platform::text::ascii_lower;
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Collapses each run of white space to one space and drops it at both ends, so "  a \t b " becomes
// "a b" and a blank line becomes empty.
std::string words_joined(std::string_view line) {
    std::string out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        if (i == start) continue;
        if (!out.empty()) out += ' ';
        out.append(line.substr(start, i - start));
    }
    return out;
}

// Invalid UTF-8 becomes U+FFFD; a valid page is copied without decoding.
std::string lossy_utf8(std::string_view bytes) {
    return base::valid_utf8(bytes) ? std::string(bytes) : platform::text::to_valid_utf8(bytes);
}

// Takes the name without "&" and ";". The table is tried first, then decimal or hexadecimal
// references such as "#8212" or "#x2014". An empty result tells decode_entities to leave the text
// as it stands.
std::optional<std::string> named_entity(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kNamed{{
        {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}, {"#39", "'"}, {"nbsp", " "},
        {"#160", " "}, {"mdash", "—"}, {"ndash", "–"}, {"hellip", "…"}, {"lsquo", "'"}, {"rsquo", "'"},
        {"ldquo", "\""}, {"rdquo", "\""}, {"", ""},
    }};
    for (const auto& [n, v] : kNamed)
        if (!n.empty() && n == name) return std::string(v);
    if (name.size() < 2 || name[0] != '#') return std::nullopt;
    std::string_view digits = name.substr(1);
    int base = 10;
    if (digits[0] == 'x' || digits[0] == 'X') {
        base = 16;
        digits.remove_prefix(1);
    }
    // from_chars accepts no plus sign, so one is skipped here.
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // The whole name must be digits: "#12a" stops at the "a" and is rejected. Numbers too large
    // for 32 bits fail through ec.
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    // Surrogates and values above U+10FFFF are not Unicode scalar values and have no valid UTF-8
    // form.
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    std::string out;
    base::append_utf8(out, value);
    return out;
}

// Parses "a.b.c.d".
std::optional<std::array<unsigned, 4>> ipv4(std::string_view ip) {
    std::array<unsigned, 4> parts{};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto dot = ip.find('.');
        // The last part takes all that remains, so a fifth group such as "1.2.3.4.5" leaves "4.5",
        // which does not parse to its end.
        const std::string_view part = i < 3 ? ip.substr(0, dot) : ip;
        if (part.empty() || (i < 3 && dot == std::string_view::npos)) return std::nullopt;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
        if (ec != std::errc{} || end != part.data() + part.size() || parts[i] > 255) return std::nullopt;
        if (i < 3) ip.remove_prefix(dot + 1);
    }
    return parts;
}

// State shared between browse_web and the two curl callbacks, which get it as their user pointer.
// It has to outlive easy_perform.
struct Transfer {
    std::string body;
    std::uint64_t cap = kBrowseBodyCap;
    bool over_cap = false;
    bool allow_loopback = false;
    std::optional<std::string> refused_ip;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    // The chunk is added before the test, so the body can pass the cap by up to one chunk, and a
    // body of exactly the cap counts as over it.
    t->body.append(data, size * count);
    if (t->body.size() >= t->cap) {
        t->over_cap = true;
        // Returning fewer bytes than were offered makes curl abort the transfer with a write
        // error. browse_web checks over_cap first to tell this apart from other failures.
        return 0;
    }
    return size * count;
}

// Every connection of the exchange, redirects included, is vetted before it is made.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(user);
    // The check sees the address curl is about to connect to, not the host name in the URL, so a
    // public name that resolves to a private address is refused too.
    const auto ip = platform::socket_address_text(&address->addr);
    // The loopback option opens just this one address; "::1" and the rest of 127.x stay refused.
    const bool loopback_ok = t->allow_loopback && ip == "127.0.0.1";
    if (!ip || (!loopback_ok && is_private_address(*ip))) {
        // Kept for the message, since curl itself would report no more than a failed connection.
        t->refused_ip = ip.value_or("an unknown address");
        return CURL_SOCKET_BAD;
    }
    return platform::open_socket(address->family, address->socktype, address->protocol);
}

} // namespace

bool is_private_address(std::string_view ip) {
    std::string lowered = ascii_lower(ip);
    std::string_view s = lowered;
    if (s.starts_with("::ffff:")) s.remove_prefix(7);
    if (auto v4 = ipv4(s)) {
        const auto [a, b, c, d] = *v4;
        (void)c;
        (void)d;
        return a == 0 || a == 10 || a == 127 || (a == 100 && b >= 64 && b < 128) || (a == 169 && b == 254) ||
               (a == 172 && b >= 16 && b < 32) || (a == 192 && b == 168) || a >= 224;
    }
    if (s.find(':') == std::string_view::npos) return true; // not an address at all: refuse
    // The prefixes fe8 to feb together cover the link-local block fe80::/10, fc and fd the unique
    // local addresses, and ff multicast.
    return s == "::" || s == "::1" || s.starts_with("fe8") || s.starts_with("fe9") || s.starts_with("fea") ||
           s.starts_with("feb") || s.starts_with("fc") || s.starts_with("fd") || s.starts_with("ff");
}

// Removes each element of the given name with its content. Searching runs on a lowered copy while
// the output is cut from the original text, so both must keep the same byte offsets.
std::string strip_element(std::string_view text, std::string_view name) {
    const std::string low = ascii_lower(text);
    // Built by appends: GCC 12 at -O3 warns falsely on the concatenation (GCC bug 105329).
    std::string open = "<";
    open += ascii_lower(name);
    std::string close = "</";
    close += ascii_lower(name);
    close += '>';
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t m = low.find(open, pos);
        // The name ends at white space, ">" or "/", so <svg> matches and <svgfoo> does not.
        while (m != std::string::npos) {
            const std::size_t after = m + open.size();
            if (after >= low.size() || is_space(low[after]) || low[after] == '>' || low[after] == '/') break;
            m = low.find(open, m + 1);
        }
        if (m == std::string::npos) {
            out.append(text.substr(pos));
            return out;
        }
        out.append(text.substr(pos, m - pos));
        const std::size_t gt = low.find('>', m);
        // A tag that never closes swallows the rest of the text.
        if (gt == std::string::npos) return out;
        if (low[gt - 1] == '/') { // self-closing: only the tag goes
            pos = gt + 1;
            continue;
        }
        const std::size_t end = low.find(close, gt + 1);
        // Without a closing tag only the opening tag goes and the content stays: "<svg>x" leaves
        // "x".
        pos = end == std::string::npos ? gt + 1 : end + close.size();
    }
}

// Makes a single pass and never looks at its own output again, so "&amp;lt;" becomes "&lt;" and
// not "<".
std::string decode_entities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        // The semicolon must be among the nine bytes after "&", which limits names to eight bytes
        // and keeps a stray "&" from scanning the whole page.
        const std::size_t semi = text.substr(i + 1, 9).find(';');
        if (semi == std::string_view::npos || semi == 0) {
            out += text[i++];
            continue;
        }
        if (auto decoded = named_entity(text.substr(i + 1, semi))) {
            out += *decoded;
            // Skips the name plus "&" and ";". For "&amp;" semi is 3, so i moves on by 5.
            i += semi + 2;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Gives an empty string when the tag, its ">" or the closing tag is absent, and browse_web then
// leaves out the title line. Line breaks inside the title become single spaces.
std::string html_title(std::string_view html) {
    const std::string low = ascii_lower(html);
    const std::size_t open = low.find("<title");
    if (open == std::string::npos) return {};
    const std::size_t gt = low.find('>', open);
    if (gt == std::string::npos) return {};
    const std::size_t end = low.find("</title>", gt + 1);
    if (end == std::string::npos) return {};
    return words_joined(decode_entities(html.substr(gt + 1, end - gt - 1)));
}

// Turns markup into lines of text. For example, "<p>a</p><p>b</p>" is walked into "\na\n\nb\n" and
// comes out as "a", one blank line and "b".
std::string html_to_text(std::string_view html) {
    std::string text(html);
    for (std::string_view name : {"script", "style", "noscript", "template", "svg"}) text = strip_element(text, name);
    std::string walked;
    walked.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '<') {
            walked += text[i++];
            continue;
        }
        const std::size_t gt = text.find('>', i);
        // A "<" with no ">" after it ends the walk, and the text from there on is dropped.
        if (gt == std::string::npos) break;
        // Slashes are skipped before the name is read, so closing block tags break the line just
        // as opening ones do.
        std::size_t n = i + 1;
        while (n < gt && text[n] == '/') ++n;
        while (n < gt && is_space(text[n])) ++n;
        std::string name;
        while (n < gt && is_alnum(text[n])) name += lower(text[n++]);
        if (std::ranges::count(kBlockTags, name) > 0) walked += '\n';
        i = gt + 1;
    }
    // Entities are decoded after the tags are gone. Done earlier, an escaped "&lt;b&gt;" would
    // turn into a tag and disappear from the text.
    const std::string decoded = decode_entities(walked);
    std::string out;
    // Lets one empty line through between texts and swallows further ones, since nested block tags
    // produce many newlines in a row.
    bool blank_written = false;
    std::size_t start = 0;
    // The comparison includes the end so that the last segment, even an empty one, is handled.
    // start then moves past the size and the loop stops.
    while (start <= decoded.size()) {
        std::size_t end = decoded.find('\n', start);
        if (end == std::string::npos) end = decoded.size();
        std::string_view line(decoded.data() + start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::string joined = words_joined(line);
        if (!joined.empty()) {
            out += joined + "\n";
            blank_written = false;
        } else if (!blank_written) {
            out += "\n";
            blank_written = true;
        }
        start = end + 1;
    }
    return std::string(base::trim(out));
}

// The outcome's middle value is true only for a 2xx answer; each earlier return sets it to false.
// The trimmed URL is fetched, but error messages quote the URL as it was given.
ToolOutcome browse_web(std::string_view url, const std::optional<std::string>& purpose, const BrowseOptions& options) {
    const std::string target(base::trim(url));
    if (!target.starts_with("http://") && !target.starts_with("https://"))
        return {fmt::format("browse {}: only http/https URLs are allowed", url), false, true};
    auto api = halvane::http::load_curl();
    if (!api) return {fmt::format("browse {}: {}", url, api.error()), false, true};
    const halvane::http::CurlApi& c = **api;
    std::unique_ptr<CURL, decltype(c.easy_cleanup)> curl(c.easy_init(), c.easy_cleanup);
    if (!curl) return {fmt::format("browse {}: could not start an HTTP client", url), false, true};
    Transfer t;
    t.cap = options.body_cap;
    t.allow_loopback = options.allow_loopback;
    std::array<char, CURL_ERROR_SIZE> error{};
    // release() hands the list to slist_append, which returns its head for reset() to own again.
    // The list must live until the transfer ends, because curl keeps the pointer and does not copy
    // it.
    std::unique_ptr<curl_slist, decltype(c.slist_free_all)> headers(nullptr, c.slist_free_all);
    for (const char* h : {"accept: text/html,application/xhtml+xml,application/xml;q=0.9,text/plain;q=0.8,*/*;q=0.5",
                          "accept-language: en-US,en;q=0.9"})
        headers.reset(c.slist_append(headers.release(), h));
    CURL* h = curl.get();
    c.easy_setopt(h, CURLOPT_URL, target.c_str());
    c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects get the same limit as the first URL, since curl follows them by itself and the
    // prefix test above never sees them.
    c.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    c.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    c.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    c.easy_setopt(h, CURLOPT_TIMEOUT_MS, 30'000L);
    // Keeps curl from using signals for its timeouts, which would affect the other threads of the
    // process.
    c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    c.easy_setopt(h, CURLOPT_USERAGENT, "tallowin-daemon/0.1 (+https://tallowin.dev)");
    c.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    c.easy_setopt(h, CURLOPT_ERRORBUFFER, error.data());
    c.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    c.easy_setopt(h, CURLOPT_WRITEDATA, &t);
    c.easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    c.easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
    const CURLcode code = c.easy_perform(h);
    // Tested before code, because the aborted write also makes easy_perform fail and its generic
    // text would hide the reason. The same holds for refused_ip below.
    if (t.over_cap)
        return {fmt::format("browse {}: response exceeded {} MB safety ceiling — widen `BROWSE_BODY_CAP` in "
                            "daemon/toolbelt if you trust this endpoint, or hit it with a more specific request.",
                            url, options.body_cap / (1024 * 1024)),
                false, true};
    if (t.refused_ip)
        return {fmt::format("browse {}: refused — {} is on this computer or a private network", url, *t.refused_ip),
                false, true};
    long status = 0;
    c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
        // The error buffer holds the more detailed text, but curl can leave it empty, and then the
        // general text for the code is used.
        const std::string why = error[0] != '\0' ? std::string(error.data()) : c.easy_strerror(code);
        return {fmt::format("browse {}: {}", url, why), false, true};
    }
    char* content_type = nullptr;
    c.easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);
    // Copied at once, as the pointer belongs to the curl handle. An absent type, or one with
    // characters outside printable ASCII and tab, is replaced, so the heading stays on one line.
    std::string type = content_type ? content_type : "";
    if (type.empty() || !std::ranges::all_of(type, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); }))
        type = "application/octet-stream";
    if (status < 200 || status > 299) {
        // Only text bodies are quoted with an error status; for other types the message ends after
        // the status line.
        std::string quoted = ascii_lower(type).starts_with("text/") ? lossy_utf8(t.body) : std::string();
        if (quoted.size() > kErrorQuote) {
            // Moves back to the start of a character so that the cut doesn't split one. If a
            // two-byte character occupies bytes 4095 and 4096, the quote ends at 4095.
            std::size_t cut = kErrorQuote;
            while (cut > 0 && (static_cast<unsigned char>(quoted[cut]) & 0xC0) == 0x80) --cut;
            quoted.resize(cut);
        }
        return {fmt::format("browse {}: HTTP {}\n{}", url, status, quoted), false, true};
    }
    char* final_url = nullptr;
    c.easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &final_url);
    const std::string page = lossy_utf8(t.body);
    // A type that mentions html settles it, and the start of the page is examined only otherwise,
    // which catches HTML served under another type.
    const bool html = ascii_lower(type).find("html") != std::string::npos || [&] {
        // Counts characters by their first bytes, then takes in the remaining bytes of the last
        // one, so 512 two-byte characters give a head of 1024 bytes.
        std::size_t chars = 0, end = 0;
        while (end < page.size() && chars < kSniffChars)
            if ((static_cast<unsigned char>(page[end++]) & 0xC0) != 0x80) ++chars;
        while (end < page.size() && (static_cast<unsigned char>(page[end]) & 0xC0) == 0x80) ++end;
        const std::string head = ascii_lower(std::string_view(page).substr(0, end));
        return head.find("<html") != std::string::npos || head.find("<!doctype html") != std::string::npos ||
               head.find("<body") != std::string::npos;
    }();
    const std::string title = html ? html_title(page) : std::string();
    const std::string text = html ? html_to_text(page) : page;
    // Shows the address reached after redirects, which can differ from the one requested.
    std::string out = fmt::format("browse {}", final_url ? final_url : target.c_str());
    if (purpose && !purpose->empty()) out += " — " + *purpose;
    // The size is that of the body as received, before invalid UTF-8 is replaced or markup
    // removed.
    out += fmt::format("\ncontent-type: {}, {} bytes\n", type, t.body.size());
    if (!title.empty()) out += "title: " + title + "\n";
    out += "---\n" + text;
    return {std::move(out), true, true};
}

} // namespace tallowin::daemon::tools
