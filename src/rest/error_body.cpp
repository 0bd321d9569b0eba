#include "rest/error_body.hpp"

#include "base/json.hpp"
#include "base/text.hpp"
#include "platform/text.hpp"
#include "rest/clean_line.hpp"
#include "rest/rest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tallowin::plugins::util {
namespace {

using platform::text::ascii_lower;

// Windows-1252's letters and signs where Latin-1 has its C1 controls; 0 where it has none.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

enum class Charset : std::uint8_t { Utf8, Latin1, Cp1252 };

Charset declared_charset(std::string_view content_type) {
    const std::string lowered = ascii_lower(content_type);
    const auto at = lowered.find("charset=");
    if (at == std::string::npos) return Charset::Utf8;
    std::string_view name = std::string_view(lowered).substr(at + 8);
    name = name.substr(0, name.find(';'));
    name = base::trim(name);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    for (std::string_view latin : {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "latin-1", "l1"})
        if (name == latin) return Charset::Latin1;
    for (std::string_view cp : {"windows-1252", "cp1252", "x-cp1252"})
        if (name == cp) return Charset::Cp1252;
    return Charset::Utf8;
}

// The body's members that arrived whole, for a JSON object cut off at the
// kept bound: enough to find a message that came before the cut.
std::optional<base::json::Value> whole_members(std::string_view body) {
    std::size_t at = 0;
    const auto skip_blanks = [&] {
        while (at < body.size() && (body[at] == ' ' || body[at] == '\t' || body[at] == '\n' || body[at] == '\r'))
            ++at;
    };
    skip_blanks();
    if (at >= body.size() || body[at] != '{') return std::nullopt;
    ++at;
    base::json::Object members;
    for (;;) {
        skip_blanks();
        if (at < body.size() && body[at] == ',') ++at;
        auto key = base::json::parse_prefix(body.substr(at));
        if (!key || !key->value.is_string()) break;
        at += key->end;
        skip_blanks();
        if (at >= body.size() || body[at] != ':') break;
        ++at;
        auto value = base::json::parse_prefix(body.substr(at));
        if (!value) break;
        at += value->end;
        // A value that ran to the very end may itself have been cut.
        if (at >= body.size()) break;
        members.push_back({std::move(*key->value.as_string()), std::move(value->value)});
    }
    if (members.empty()) return std::nullopt;
    return base::json::Value(std::move(members));
}

// A string member with something in it.
std::optional<std::string> words_of(const base::json::Value* member) {
    const std::string* text = member ? member->as_string() : nullptr;
    if (!text || base::trim(*text).empty()) return std::nullopt;
    return std::string(base::trim(*text));
}

// "{words} ({detail})", the detail left out when empty or already said.
std::string with_detail(std::string words, const std::optional<std::string>& detail) {
    if (detail && words.find(*detail) == std::string::npos) words += " (" + *detail + ")";
    return words;
}

std::optional<std::string> json_words(const base::json::Value& value) {
    // A body that is one JSON string is the service's words themselves.
    if (value.is_string()) return words_of(&value);
    if (!value.is_object()) return std::nullopt;
    const base::json::Value* code = value.find("code");
    const base::json::Value* error = value.find("error");
    if (auto message = words_of(value.find("message")))
        return with_detail(std::move(*message), words_of(code ? code : error));
    if (auto said = words_of(error)) return with_detail(std::move(*said), words_of(code));
    if (error && error->is_object())
        if (auto inner = words_of(error->find("message")))
            return with_detail(std::move(*inner), words_of(error->find("code")));
    if (auto detail = words_of(value.find("detail"))) return detail;
    return words_of(value.find("title"));
}

// White space runs as one blank, none at the ends.
std::string collapse_white_space(std::string_view text) {
    std::string out;
    bool pending = false;
    for (std::size_t at = 0; at < text.size();) {
        const auto ch = base::decode_utf8(text, at);
        if (base::is_white_space(ch.cp)) {
            pending = !out.empty();
        } else {
            if (pending) out.push_back(' ');
            pending = false;
            out.append(text.substr(at, ch.length));
        }
        at += ch.length;
    }
    return out;
}

// The page's title, else its text without tags; nothing when both are empty.
std::optional<std::string> page_words(std::string_view page) {
    const std::string lowered = ascii_lower(page);
    const auto open = lowered.find("<title");
    const auto open_end = open == std::string::npos ? open : lowered.find('>', open);
    const auto close = lowered.find("</title>");
    if (open_end != std::string::npos && close != std::string::npos && close > open_end) {
        std::string title = collapse_white_space(page.substr(open_end + 1, close - open_end - 1));
        if (!title.empty()) return title;
    }
    std::string text;
    for (std::size_t at = 0; at < page.size(); ++at) {
        if (page[at] == '<') {
            text.push_back(' ');
            const auto end = page.find('>', at);
            if (end == std::string_view::npos) break;
            at = end;
        } else if (page[at] != '>') {
            text.push_back(page[at]);
        }
    }
    text = collapse_white_space(text);
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> shown(std::optional<std::string> words) {
    if (!words) return std::nullopt;
    std::string line = hub::clean_line(*words);
    if (line.empty()) return std::nullopt;
    return cut_at_word(line, kShownMessageChars);
}

} // namespace

std::string body_as_text(std::string_view bytes, std::string_view content_type) {
    const Charset charset = declared_charset(content_type);
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (charset != Charset::Utf8) {
            char32_t cp = byte;
            if (charset == Charset::Cp1252 && byte >= 0x80 && byte <= 0x9F && kCp1252High[byte - 0x80] != 0)
                cp = kCp1252High[byte - 0x80];
            base::append_utf8(out, cp);
            ++at;
            continue;
        }
        const auto ch = base::decode_utf8(bytes, at);
        if (ch.cp == U'\uFFFD' && ch.length == 1) out += fmt::format("\\x{:02X}", byte);
        else out.append(bytes.substr(at, ch.length));
        at += ch.length;
    }
    return out;
}

std::optional<std::string> error_message(std::string_view body) {
    const std::string_view trimmed = base::trim(body);
    if (trimmed.empty()) return std::nullopt;
    // JSON without the service's words in it says nothing a user can read.
    if (trimmed.front() == '{' || trimmed.front() == '[' || trimmed.front() == '"') {
        if (auto words = error_from_json(trimmed)) return shown(std::move(words));
        if (trimmed.front() != '"' || base::json::parse(trimmed)) return std::nullopt;
    }
    if (trimmed.front() == '<') return shown(page_words(trimmed));
    const std::string_view first_line = base::trim(trimmed.substr(0, trimmed.find_first_of("\r\n")));
    return shown(std::string(first_line));
}

std::string cut_at_word(std::string_view text, std::size_t limit) {
    const std::string_view head = base::first_chars(text, limit);
    if (head.size() == text.size()) return std::string(text);
    std::string_view kept = head;
    // Cut between words when the last blank leaves at least half the room used.
    if (const auto blank = head.rfind(' '); blank != std::string_view::npos && blank >= head.size() / 2)
        kept = head.substr(0, blank);
    kept = base::trim_end(kept);
    while (!kept.empty() && std::string_view(",;:").find(kept.back()) != std::string_view::npos)
        kept.remove_suffix(1);
    return std::string(kept) + "…";
}

std::optional<std::string> error_from_json(std::string_view body) {
    if (auto value = base::json::parse(body)) return json_words(*value);
    if (auto members = whole_members(body)) return json_words(*members);
    return std::nullopt;
}

} // namespace tallowin::plugins::util
