#include "rest/error_body.hpp"

#include "base/json.hpp"
#include "base/text.hpp"
#include "platform/text.hpp"
#include "rest/clean_line.hpp"
#include "rest/rest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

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

// The words of a JSON string that the bound cut before its closing quote.
std::optional<std::string> cut_string(std::string_view text) {
    if (!text.starts_with('"') || text.size() < 2) return std::nullopt;
    // An escape or a character the cut split is left out: at most a few bytes.
    for (std::size_t drop = 0; drop < 8 && drop + 1 < text.size(); ++drop) {
        const std::string closed = std::string(text.substr(0, text.size() - drop)) + '"';
        if (auto parsed = base::json::parse(closed); parsed && parsed->as_string()) return *parsed->as_string();
    }
    return std::nullopt;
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
        if (!value) {
            // A text cut by the bound (a message far longer than it) is kept as far as it came.
            if (auto head = cut_string(body.substr(at)))
                members.push_back({std::move(*key->value.as_string()), base::json::Value(std::move(*head))});
            break;
        }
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

std::optional<std::string> json_words(const base::json::Value& value, int depth = 0);

// The words of a member that may be a string, a list of messages or an object holding one.
std::optional<std::string> member_words(const base::json::Value* member, int depth) {
    if (!member) return std::nullopt;
    if (member->is_string()) return words_of(member);
    if (depth >= 4) return std::nullopt;
    if (const auto* items = member->as_array()) {
        for (const auto& item : *items)
            if (auto words = item.is_string() ? words_of(&item) : json_words(item, depth + 1)) return words;
        return std::nullopt;
    }
    if (member->is_object()) return json_words(*member, depth + 1);
    return std::nullopt;
}

std::optional<std::string> json_words(const base::json::Value& value, int depth) {
    // A body that is one JSON string is the service's words themselves.
    if (value.is_string()) return words_of(&value);
    // A list of errors: the first that says something.
    if (value.as_array()) return member_words(&value, depth);
    if (!value.is_object()) return std::nullopt;
    const base::json::Value* code = value.find("code");
    const base::json::Value* error = value.find("error");
    if (auto message = member_words(value.find("message"), depth))
        return with_detail(std::move(*message), words_of(code ? code : error));
    // OAuth's shape: the sentence beside the word.
    if (auto description = words_of(value.find("error_description")))
        return with_detail(std::move(*description), words_of(error));
    if (auto said = words_of(error)) return with_detail(std::move(*said), words_of(code));
    if (error && (error->is_object() || error->as_array()))
        if (auto inner = member_words(error, depth)) return inner;
    if (auto listed = member_words(value.find("errors"), depth)) return listed;
    if (auto detail = member_words(value.find("detail"), depth)) return detail;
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

// The character an HTML entity names ("amp", "#8212", "#x2014"); none for one it does not know.
std::optional<char32_t> entity_char(std::string_view name) {
    if (name.starts_with('#')) {
        const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
        const std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty() || digits.size() > 7) return std::nullopt;
        char32_t cp = 0;
        for (char c : digits) {
            int d = -1;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            if (d < 0) return std::nullopt;
            cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(d);
        }
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return U'\uFFFD';
        return cp;
    }
    static constexpr std::pair<std::string_view, char32_t> kNamed[] = {
        {"amp", U'&'},        {"lt", U'<'},         {"gt", U'>'},         {"quot", U'"'},      {"apos", U'\''},
        {"nbsp", U'\u00A0'},  {"mdash", U'\u2014'}, {"ndash", U'\u2013'}, {"hellip", U'\u2026'},
        {"lsquo", U'\u2018'}, {"rsquo", U'\u2019'}, {"ldquo", U'\u201C'}, {"rdquo", U'\u201D'},
        {"copy", U'\u00A9'},  {"reg", U'\u00AE'},   {"trade", U'\u2122'}, {"middot", U'\u00B7'},
        {"bull", U'\u2022'},  {"laquo", U'\u00AB'}, {"raquo", U'\u00BB'}, {"times", U'\u00D7'},
        {"euro", U'\u20AC'},
    };
    for (const auto& [known, cp] : kNamed)
        if (name == known) return cp;
    return std::nullopt;
}

// The text with its character references made characters; an unknown one stays as written.
std::string decode_entities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '&') {
            const auto semi = text.find(';', at + 1);
            if (semi != std::string_view::npos && semi - at <= 10)
                if (auto cp = entity_char(text.substr(at + 1, semi - at - 1))) {
                    base::append_utf8(out, *cp);
                    at = semi;
                    continue;
                }
        }
        out.push_back(text[at]);
    }
    return out;
}

// The page's title, else its visible text: no tags, comments, style sheets or
// scripts; nothing when both are empty.
std::optional<std::string> page_words(std::string_view page) {
    const std::string lowered = ascii_lower(page);
    const auto open = lowered.find("<title");
    const auto open_end = open == std::string::npos ? open : lowered.find('>', open);
    const auto close = lowered.find("</title>");
    if (open_end != std::string::npos && close != std::string::npos && close > open_end) {
        std::string title = collapse_white_space(decode_entities(page.substr(open_end + 1, close - open_end - 1)));
        if (!title.empty()) return title;
    }
    std::string text;
    for (std::size_t at = 0; at < page.size(); ++at) {
        if (page[at] != '<') {
            if (page[at] != '>') text.push_back(page[at]);
            continue;
        }
        text.push_back(' ');
        const std::string_view rest = std::string_view(lowered).substr(at);
        std::size_t end = std::string_view::npos;
        if (rest.starts_with("<!--")) {
            end = lowered.find("-->", at + 4);
            if (end != std::string::npos) end += 2;
        } else {
            for (std::string_view hidden : {"script", "style", "head", "noscript", "template"}) {
                const std::size_t name_end = 1 + hidden.size();
                if (rest.size() > name_end && rest.substr(1, hidden.size()) == hidden &&
                    std::string_view(" \t\r\n>/").find(rest[name_end]) != std::string_view::npos) {
                    const auto closing = lowered.find(fmt::format("</{}", hidden), at + name_end);
                    end = closing == std::string::npos ? std::string::npos : lowered.find('>', closing);
                    break;
                }
            }
            if (end == std::string_view::npos && !rest.starts_with("<script") && !rest.starts_with("<style"))
                end = page.find('>', at);
        }
        if (end == std::string_view::npos) break;
        at = end;
    }
    text = collapse_white_space(decode_entities(text));
    if (text.empty()) return std::nullopt;
    return text;
}

// The name of the HTML tag that starts `text` ("b" of "</b>"), when it is one
// a service puts in its words; nothing for any other "<".
std::optional<std::string_view> known_tag(std::string_view text) {
    static constexpr std::string_view kTags[] = {"a",    "b",      "br",  "code", "div", "em", "font", "h1", "h2",
                                                 "h3",   "h4",     "i",   "li",   "ol",  "p",  "pre",  "s",  "small",
                                                 "span", "strong", "sub", "sup",  "tt",  "u",  "ul"};
    std::size_t at = 1;
    if (at < text.size() && text[at] == '/') ++at;
    std::size_t end = at;
    while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') || (text[end] >= 'A' && text[end] <= 'Z') ||
                                 (text[end] >= '0' && text[end] <= '9')))
        ++end;
    if (end == at || end >= text.size() || std::string_view(" \t/>").find(text[end]) == std::string_view::npos)
        return std::nullopt;
    const std::string name = ascii_lower(text.substr(at, end - at));
    for (std::string_view tag : kTags)
        if (name == tag) return tag;
    return std::nullopt;
}

// Words a service marked up as HTML, as a reader sees them: its tags gone,
// its character references made characters. A "<" that opens no known tag stays.
std::string unmarked(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '<') {
            const auto close = text.find('>', at);
            if (close != std::string_view::npos)
                if (auto tag = known_tag(text.substr(at))) {
                    // A line break or a block between words keeps them apart.
                    if (*tag == "br" || *tag == "p" || *tag == "div" || *tag == "li") out.push_back(' ');
                    at = close;
                    continue;
                }
        }
        out.push_back(text[at]);
    }
    return decode_entities(out);
}

bool is_trace_line(std::string_view line) {
    line = base::trim(line);
    return line.starts_with("at ") || line.starts_with("File \"") || line.starts_with("Caused by") ||
           line.starts_with("...") || (line.starts_with('#') && line.size() > 1 && line[1] >= '0' && line[1] <= '9');
}

// A stack trace's words: its first line (a Python trace's last, which says
// what went wrong), without the frames under it.
std::string without_trace(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        if (const auto line = base::trim(text.substr(at, end - at)); !line.empty()) lines.push_back(line);
        at = end + 1;
    }
    if (lines.size() < 2) return std::string(text);
    if (lines.front().starts_with("Traceback (most recent call last)")) return std::string(lines.back());
    const bool traced = std::ranges::any_of(lines.begin() + 1, lines.end(), is_trace_line);
    return traced ? std::string(lines.front()) : std::string(text);
}

std::optional<std::string> shown(std::optional<std::string> words) {
    if (!words) return std::nullopt;
    std::string line = hub::clean_line(without_trace(unmarked(*words)));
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
    std::string_view trimmed = base::trim(body);
    if (trimmed.starts_with("\xEF\xBB\xBF")) trimmed = base::trim(trimmed.substr(3)); // a byte-order mark
    if (trimmed.empty()) return std::nullopt;
    // JSON without the service's words in it says nothing a user can read.
    if (trimmed.front() == '{' || trimmed.front() == '[' || trimmed.front() == '"') {
        if (auto words = error_from_json(trimmed)) return shown(std::move(words));
        if (trimmed.front() != '"' || base::json::parse(trimmed)) return std::nullopt;
    }
    if (trimmed.front() == '<') return shown(page_words(trimmed));
    if (trimmed.starts_with("Traceback (most recent call last)")) return shown(std::string(trimmed));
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
