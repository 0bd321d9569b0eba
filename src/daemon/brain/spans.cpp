/*
 * Finds brace-balanced byte ranges in free text and shortens strings to a byte limit. The list of
 * objects comes from repeated single-object scans, each resuming just past the span before it, and
 * the excerpt uses the same cut as the head function.
 */
#include "daemon/brain/spans.hpp"

namespace tallowin::daemon {

std::optional<Span> balanced_object_at(std::string_view text, std::size_t open) {
    if (open >= text.size() || text[open] != '{') return std::nullopt;
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // A backslash shields exactly one byte: in `\"` the quote does not end the string, and
            // after `\\` a quote does.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (--depth == 0) return Span{open, i - open + 1};
        }
    }
    return std::nullopt;
}

std::vector<Span> find_json_objects(std::string_view text) {
    std::vector<Span> spans;
    std::size_t at = 0;
    while (true) {
        const std::size_t open = text.find('{', at);
        if (open == std::string_view::npos) break;
        const auto span = balanced_object_at(text, open);
        // No retry at a later brace: the scan ran to the end of the text, so `{ then {"a":1}`
        // gives no spans.
        if (!span) break;
        spans.push_back(*span);
        at = span->start + span->length;
    }
    return spans;
}

std::string_view head_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // The text is longer than `max_bytes` here, so reading `text[cut]` stays in range.
    std::size_t cut = max_bytes;
    // Back up over continuation bytes so a character is never split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

std::string json_excerpt(const base::json::Value& value) {
    constexpr std::size_t kExcerptBytes = 240;
    std::string text = base::json::write(value);
    if (text.size() <= kExcerptBytes) return text;
    std::string out(head_bytes(text, kExcerptBytes));
    out += "…";
    return out;
}

} // namespace tallowin::daemon
