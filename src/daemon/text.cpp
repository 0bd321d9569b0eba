/*
 * Cuts, frames and labels text for display by walking it one decoded UTF-8 character at a time, so
 * that budgets count characters and cuts fall between them. The card line leaves its shortening to
 * the plugin text utilities.
 */
#include "daemon/text.hpp"

#include "base/text.hpp"
#include "plugins/util/text.hpp"

#include <vector>

namespace tallowin::daemon {
namespace {

constexpr std::string_view kClipMark = "\n[clipped]";
// Must equal the character count of kClipMark, a line feed plus nine characters, since clip_text
// subtracts it from the budget.
constexpr std::size_t kClipMarkChars = 10;
constexpr std::size_t kCardKeyChars = 60;
constexpr std::string_view kGutter = "\n    │ ";

} // namespace

bool is_line_break(char32_t cp) {
    return cp == U'\n' || cp == U'\v' || cp == U'\f' || cp == U'\r' || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

std::string clip_text(std::string_view text, std::size_t budget) {
    // Also keeps the unsigned subtraction below from wrapping when the budget is smaller than the
    // mark.
    if (budget <= kClipMarkChars) return std::string(base::first_chars(kClipMark, budget));
    std::string out(base::first_chars(text, budget - kClipMarkChars));
    out += kClipMark;
    return out;
}

std::string frame_block(std::string_view text) {
    std::string out(kGutter);
    out.reserve(text.size() + kGutter.size() * 2);
    for (std::size_t at = 0; at < text.size();) {
        auto ch = base::decode_utf8(text, at);
        if (!is_line_break(ch.cp)) {
            out.append(text.substr(at, ch.length));
        } else {
            // CR LF is one break.
            if (ch.cp == U'\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
            out += kGutter;
        }
        // After a CR LF pair the position has already moved onto the LF, so adding the CR's length
        // of one steps past both.
        at += ch.length;
    }
    return out;
}

std::string card_line(std::string_view key, std::string_view value, std::size_t value_budget) {
    return "  " + plugins::util::one_line(key, kCardKeyChars) + ":" + plugins::util::excerpt(value, value_budget);
}

std::string tail_chars(std::string_view text, std::size_t n) {
    std::vector<std::size_t> starts; // byte offset of every character
    starts.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); at += base::decode_utf8(text, at).length) starts.push_back(at);
    if (starts.size() <= n) return std::string(text);
    if (n == 0) return {};
    std::string out = "…";
    // For "abcde" and n = 4 this starts at character 5 − 3 = 2, giving "cde". With n = 1 the index
    // would be one past the end, hence the guard.
    if (n > 1) out.append(text.substr(starts[starts.size() - (n - 1)]));
    return out;
}

std::string json_value_text(const base::json::Value& value) {
    if (const auto* s = value.as_string()) return s->empty() ? std::string("\"\"") : *s;
    return base::json::write(value);
}

} // namespace tallowin::daemon
