#include "zemlar-workload/machine_http/wire.hpp"

#include "base/log.hpp"
#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zemlar_workload::machine_http {
namespace {

constexpr std::string_view kTarget = "obrixnet::machine_http";
constexpr std::size_t kClipBytes = 40;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_token_char(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool has_value_control(std::string_view value) {
    return std::ranges::any_of(value, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t') || byte == 0x7F;
    });
}

bool lower_starts_with(std::string_view name, std::string_view prefix) {
    return name.size() >= prefix.size() && http::same_name(name.substr(0, prefix.size()), prefix);
}

// A header the writer can put on the wire; others are logged and left out.
bool writable(const Header& header) {
    if (http::is_token(header.first) && !has_value_control(header.second)) return true;
    base::log::warn(kTarget, "a response header with a control character in it was not sent; header={}",
                    http::clip(header.first));
    return false;
}

void status_line(std::string& out, std::uint16_t status) {
    fmt::format_to(std::back_inserter(out), "HTTP/1.1 {} {}\r\n", status, http::reason_phrase(status));
}

} // namespace

std::uint16_t HttpError::status() const {
    switch (kind) {
    case Kind::Bad: return 400;
    case Kind::HeadTooLarge: return 431;
    case Kind::Timeout: return 408;
    }
    return 400;
}

HeadReader::Step HeadReader::push_line(std::string_view raw) {
    total_ += raw.size();
    if (total_ > kMaxHeadBytes) return Step::too_large;
    std::string line = base::lossy_utf8(raw);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) return lines_.empty() ? Step::more : Step::done;
    lines_.push_back(std::move(line));
    return Step::more;
}

namespace http {

bool is_token(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_token_char); }

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

std::string clip(std::string_view text) {
    if (text.size() <= kClipBytes) return std::string(text);
    std::size_t cut = kClipBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) --cut;
    return std::string(text.substr(0, cut)) + "…";
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const auto c = base::decode_utf8(text, at);
        switch (c.cp) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default:
            if (c.cp < 0x20 || (c.cp >= 0x7F && c.cp <= 0x9F))
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c.cp));
            else
                out.append(text.substr(at, c.length));
        }
        at += c.length;
    }
    return out + "\"";
}

std::expected<RequestHead, std::string> parse_request(const std::vector<std::string>& lines) {
    const auto fail = [](std::string message) { return std::unexpected(std::move(message)); };
    RequestHead head;
    std::vector<std::string_view> pieces;
    if (!lines.empty())
        for (const auto piece : base::split(lines[0], ' '))
            if (!piece.empty()) pieces.push_back(piece);
    if (pieces.size() < 2 || pieces.size() > 3) return fail("the request line is not `METHOD target HTTP/1.1`");
    if (!is_token(pieces[0])) return fail("the method is not a token");
    if (std::ranges::any_of(pieces[1], [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x21 || byte == 0x7F;
        }))
        return fail("the request target has a control character in it");
    if (pieces.size() == 3 && (pieces[2].size() != 8 || !pieces[2].starts_with("HTTP/1.")))
        return fail(http::quoted(pieces[2]) + " is not an HTTP/1.x version");
    head.method = std::string(pieces[0]);
    head.target = std::string(pieces[1]);

    std::optional<std::uint64_t> length;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.starts_with(' ') || line.starts_with('\t')) return fail("a folded header line is not accepted");
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return fail(http::quoted(clip(line)) + " is not a header line");
        const auto name = base::trim(line.substr(0, colon));
        const auto value = base::trim(line.substr(colon + 1));
        if (!is_token(name)) return fail(http::quoted(clip(name)) + " is not a header name");
        if (has_value_control(value)) return fail(fmt::format("the {} header has a control character in it", name));
        if (same_name(name, "transfer-encoding")) {
            if (!same_name(value, "chunked") || head.chunked)
                return fail("only one `transfer-encoding: chunked` is accepted");
            head.chunked = true;
            continue;
        }
        if (same_name(name, "content-length")) {
            const auto number = base::parse_decimal(value);
            if (!number) return fail("content-length " + http::quoted(clip(value)) + " is not a length");
            if (length && *length != *number) return fail("two content-length headers disagree");
            length = number;
        }
        head.headers.emplace_back(std::string(name), std::string(value));
    }
    if (head.chunked && length) return fail("a request cannot carry both a content-length and a chunked body");
    head.content_length = length.value_or(0);
    return head;
}

std::string error_body(const HttpError& error) {
    switch (error.kind) {
    case HttpError::Kind::Bad: return "bad request: " + error.message + "\n";
    case HttpError::Kind::HeadTooLarge: return fmt::format("request headers are capped at {} bytes\n", kMaxHeadBytes);
    case HttpError::Kind::Timeout: return "the request did not arrive in time\n";
    }
    return {};
}

std::string write_response(std::uint16_t status, const Headers& headers, std::span<const std::uint8_t> body) {
    std::string out;
    status_line(out, status);
    for (const auto& header : headers) {
        // The writer frames the body itself; a machine's framing headers would
        // contradict it.
        if (same_name(header.first, "content-length") || same_name(header.first, "connection") ||
            same_name(header.first, "transfer-encoding"))
            continue;
        if (!writable(header)) continue;
        fmt::format_to(std::back_inserter(out), "{}: {}\r\n", header.first, header.second);
    }
    fmt::format_to(std::back_inserter(out), "content-length: {}\r\nconnection: close\r\n\r\n", body.size());
    out.append(reinterpret_cast<const char*>(body.data()), body.size());
    return out;
}

std::string write_stream_head(std::uint16_t status, const Headers& headers, bool chunked) {
    std::string out;
    status_line(out, status);
    for (const auto& header : headers) {
        if (same_name(header.first, "connection") || same_name(header.first, "content-length") ||
            same_name(header.first, "transfer-encoding"))
            continue;
        if (!writable(header)) continue;
        fmt::format_to(std::back_inserter(out), "{}: {}\r\n", header.first, header.second);
    }
    if (chunked) out += "transfer-encoding: chunked\r\n";
    out += "connection: close\r\n\r\n";
    return out;
}

std::string chunk(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    std::string out = fmt::format("{:x}\r\n", bytes.size());
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return out + "\r\n";
}

std::string_view reason_phrase(std::uint16_t status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "";
    }
}

std::optional<std::pair<std::string, std::chrono::milliseconds>> wake_header(const Headers& headers,
                                                                            std::string_view name,
                                                                            std::uint64_t floor_ms) {
    const auto found = std::ranges::find_if(headers, [&](const Header& h) { return same_name(h.first, name); });
    if (found == headers.end()) return std::nullopt;
    const auto cursor = base::trim(found->second);
    if (cursor.empty() || same_name(cursor, "end")) return std::nullopt;
    std::uint64_t wait = 1000;
    const auto wake = std::ranges::find_if(headers, [](const Header& h) { return same_name(h.first, kWakeMs); });
    if (wake != headers.end())
        if (const auto parsed = base::parse_decimal(base::trim(wake->second))) wait = *parsed;
    wait = std::clamp<std::uint64_t>(wait, floor_ms, 60000);
    return std::pair{std::string(cursor), std::chrono::milliseconds(wait)};
}

void strip_reserved(Headers& headers) {
    std::erase_if(headers, [](const Header& h) { return lower_starts_with(h.first, kReservedPrefix); });
}

Request ask_again(const Request& first, std::string_view cursor) {
    Request again{first.method, first.path, {}, {}};
    for (const auto& header : first.headers)
        if (!same_name(header.first, kSince)) again.headers.push_back(header);
    again.headers.emplace_back(std::string(kSince), std::string(cursor));
    return again;
}

void mark_request(Request& request) {
    strip_reserved(request.headers);
    request.headers.emplace_back(std::string(kAccepts), "pending, stream");
}

} // namespace http
} // namespace zemlar_workload::machine_http
