/*
 * Reads a vision model's free-form reply into a Critique, and words the reason why one take
 * outranks another. Each line of the reply is stripped of Markdown and, if a known key leads it,
 * rewritten to a plain `KEY:value` form that the parser then dispatches on. Lines after a FIXES
 * heading are collected until another key appears. Missing or malformed parts leave fields unset
 * rather than failing, so callers must expect a critique with no score.
 */
#include "mosaikon/llm/critique.hpp"

#include "base/text.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

namespace mosaikon::forge {

namespace {

constexpr std::string_view kEmDash = "\u2014";

// Changes ASCII letters only and keeps the byte length, so an offset found in the upper-case copy
// is valid in the original text too.
std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool one_of(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

std::string_view drop_leading(std::string_view s, std::string_view set) {
    while (!s.empty() && one_of(s.front(), set)) s.remove_prefix(1);
    return s;
}

// Markdown habits in front of a key: blanks, headings, bullets, quotes, then emphasis.
std::string_view undecorated(std::string_view line) {
    for (;;) {
        if (line.empty()) break;
        // These marks may repeat and mix with blanks, so `> - ## SCORE: 7` is peeled down to
        // `SCORE: 7`.
        if (one_of(line.front(), "#->")) {
            line.remove_prefix(1);
            continue;
        }
        auto c = base::decode_utf8(line, 0);
        if (!base::is_white_space(c.cp)) break;
        line.remove_prefix(c.length);
    }
    return drop_leading(line, "*_`");
}

// "READS AS:** a frog" -> "READS_AS: a frog"; nullopt when no key leads the text.
std::optional<std::string> key_line(std::string_view rest) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kKeys = {{
        {"READS_AS", "READS_AS"},
        {"READS AS", "READS_AS"},
        {"CORRECT", "CORRECT"},
        {"SCORE", "SCORE"},
        {"FIXES", "FIXES"},
    }};
    std::string upper = upper_ascii(rest);
    for (const auto& [key, canonical] : kKeys) {
        // The key alone is not enough: something must follow it, and a separator is required
        // below, so a sentence that merely starts with `Correct` is not taken for a key.
        if (!upper.starts_with(key) || rest.size() <= key.size()) continue;
        // Closing emphasis can sit before the separator: `SCORE** - 7` leaves `- 7` here and comes
        // out as `SCORE: 7`.
        std::string_view after = drop_leading(rest.substr(key.size()), "*_` ");
        std::string_view value;
        if (!after.empty() && one_of(after.front(), ":=-")) value = after.substr(1);
        else if (after.starts_with(kEmDash)) value = after.substr(kEmDash.size());
        else continue;
        return std::string(canonical) + ":" + std::string(drop_leading(value, "*_`"));
    }
    return std::nullopt;
}

// Without a colon, find gives npos, npos + 1 wraps to 0 and the whole line is returned.
std::string_view after_colon(std::string_view line) { return line.substr(line.find(':') + 1); }

// Takes the first run of digits and caps it at 10: `7/10` gives 7, `8.5` gives 8 and `85` gives
// 10. No digits, or a number too large for 32 bits, gives no score.
std::optional<std::uint8_t> read_score(std::string_view text) {
    auto first = text.find_first_of("0123456789");
    if (first == std::string_view::npos) return std::nullopt;
    auto last = text.find_first_not_of("0123456789", first);
    auto digits = text.substr(first, last == std::string_view::npos ? std::string_view::npos : last - first);
    std::uint32_t n = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc{}) return std::nullopt;
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(n, 10));
}

std::string_view without_cr(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

std::string score_text(const Take& t) {
    if (t.critique && t.critique->score) return std::to_string(*t.critique->score) + "/10";
    return "unscored";
}

bool approved(const Take& t) { return t.critique && t.critique->verdict == Verdict::Yes; }

} // namespace

Critique Critique::parse(std::string_view reply) {
    Critique c;
    bool in_fixes = false;
    std::string_view rest = reply;
    while (true) {
        auto nl = rest.find('\n');
        std::string_view raw = without_cr(rest.substr(0, nl));
        auto keyed = key_line(undecorated(raw));
        // `line` may view the string inside `keyed`, so `keyed` has to stay a named local for the
        // whole iteration.
        std::string_view line = base::trim(keyed ? std::string_view(*keyed) : raw);
        std::string upper = upper_ascii(line);
        if (upper.starts_with("READS_AS:")) {
            c.reads_as = std::string(base::trim(after_colon(line)));
            in_fixes = false;
        } else if (upper.starts_with("CORRECT:")) {
            auto word = upper_ascii(base::trim(after_colon(line)));
            // Any word that does not start with Y, even an empty one, counts as No.
            c.verdict = word.starts_with('Y') ? Verdict::Yes : Verdict::No;
            in_fixes = false;
        } else if (upper.starts_with("SCORE:")) {
            c.score = read_score(after_colon(line));
            in_fixes = false;
        } else if (upper.starts_with("FIXES")) {
            in_fixes = true;
        } else if (in_fixes) {
            // Strips list numbering, so `2. Widen the ears` is stored as `Widen the ears`. What is
            // left must have at least 5 bytes, which discards entries such as `- ok`.
            auto fix = base::trim(drop_leading(line, "0123456789)*-."));
            if (fix.size() >= 5) c.fixes.emplace_back(fix);
        }
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    // A reply with neither a reading nor fixes still yields feedback: its first line becomes the
    // one fix. The 21-byte minimum applies to the whole trimmed reply, not to that line.
    if (c.reads_as.empty() && c.fixes.empty()) {
        auto whole = base::trim(reply);
        if (whole.size() >= 21) c.fixes.emplace_back(without_cr(whole.substr(0, whole.find('\n'))));
    }
    return c;
}

// The tests only look for a difference, not its direction, so the wording fits only when the
// earlier take is the winner. With none of the three differing, it falls back to scores, as in
// `eye 8/10 vs 5/10`.
std::string rank_reason(const Take& earlier, const Take& newer) {
    if (earlier.clean() != newer.clean()) return "the new one does not load";
    if (earlier.changed_sprites != newer.changed_sprites) return "the new one redrew the character";
    if (approved(earlier) != approved(newer)) return "the eye approved the earlier one";
    return "eye " + score_text(earlier) + " vs " + score_text(newer);
}

} // namespace mosaikon::forge
