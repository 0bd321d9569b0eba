#include "daemon/brain/spans.hpp"

namespace tallowin::daemon {

std::vector<Span> find_json_objects(std::string_view text) {
    std::vector<Span> spans;
    std::size_t at = 0;
    while (true) {
        const std::size_t open = text.find('{', at);
        if (open == std::string_view::npos) break;
        std::size_t depth = 0;
        bool in_string = false;
        bool escaped = false;
        std::size_t close = std::string_view::npos;
        for (std::size_t i = open; i < text.size(); ++i) {
            const char c = text[i];
            if (in_string) {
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
                if (--depth == 0) {
                    close = i;
                    break;
                }
            }
        }
        if (close == std::string_view::npos) break;
        spans.push_back({open, close - open + 1});
        at = close + 1;
    }
    return spans;
}

std::string_view head_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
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
