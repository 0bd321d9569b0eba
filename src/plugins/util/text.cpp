#include "plugins/util/text.hpp"

#include "base/text.hpp"

#include <unicode/ustring.h>
#include <utf8proc.h>

#include <algorithm>
#include <utility>

namespace tallowin::plugins::util {
namespace {

constexpr unsigned char kBel = 0x07;
constexpr unsigned char kEsc = 0x1B;
constexpr std::string_view kEllipsis = "…";
constexpr std::size_t kNameChars = 40;
constexpr std::size_t kTitleChars = 100;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kCutNote = "\n… (more was left out to keep this short — ask about one part)";

constexpr bool in_range(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

// Characters removed outright: controls, and marks that are invisible or
// change the direction of the text around them.
constexpr bool is_hidden(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    if (c < 0x061C) return false;
    return c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF ||
           (c >= 0xE0000 && c <= 0xE007F);
}

constexpr bool is_line_separator(char32_t c) { return c == 0x2028 || c == 0x2029; }

// One pass with a one-character look-ahead. Plain characters are not copied
// one by one: a run of them goes to the sink when something special ends it.
// The sink takes clean text, always whole characters, and returns false once
// it wants no more.
template <class Sink>
class Sanitizer {
public:
    Sanitizer(std::string_view in, Sink& sink) : in_(in), sink_(sink) {}

    void run() {
        while (i_ < in_.size()) {
            auto b = static_cast<unsigned char>(in_[i_]);
            if (in_range(b, 0x20, 0x7E) || b == '\t' || b == '\n') {
                ++i_;
                continue;
            }
            if (b < 0x80) {
                if (!flush()) return;
                ++i_;
                special(b);
                run_ = i_;
                continue;
            }
            auto [cp, length] = base::decode_utf8(in_, i_);
            bool malformed = length == 1;
            if (!malformed && !is_hidden(cp) && !is_line_separator(cp)) {
                i_ += length;
                continue;
            }
            if (!flush()) return;
            i_ += length;
            if (malformed) emit(kReplacement);
            else special(cp);
            run_ = i_;
        }
        flush();
    }

private:
    bool flush() { return run_ == i_ || emit(in_.substr(run_, i_ - run_)); }

    bool emit(std::string_view s) {
        if (!stopped_ && !sink_(s)) stopped_ = true;
        if (stopped_) i_ = in_.size(); // nothing more is read
        return !stopped_;
    }

    [[nodiscard]] bool next_is(unsigned char b) const {
        return i_ < in_.size() && static_cast<unsigned char>(in_[i_]) == b;
    }
    [[nodiscard]] bool next_in(unsigned char lo, unsigned char hi) const {
        return i_ < in_.size() && in_range(static_cast<unsigned char>(in_[i_]), lo, hi);
    }

    // A character that is not copied as it stands; it has been read.
    void special(char32_t c) {
        if (c == '\r') {
            if (next_is('\n')) ++i_;
            emit("\n");
        } else if (is_line_separator(c)) {
            emit("\n");
        } else if (c == kEsc) {
            escape();
        } else if (c == 0x9B) {
            control_sequence();
        } else if (c == 0x90 || c == 0x98 || c == 0x9D || c == 0x9E || c == 0x9F) {
            control_string();
        }
        // Anything else is dropped.
    }

    // After ESC. A character that ends an escape without belonging to it is
    // left unread, so the main loop handles it like any other.
    void escape() {
        if (i_ >= in_.size()) return;
        auto c = static_cast<unsigned char>(in_[i_]);
        if (c == '[') {
            ++i_;
            control_sequence();
        } else if (c == 'P' || c == 'X' || c == ']' || c == '^' || c == '_') {
            ++i_;
            control_string();
        } else if (in_range(c, 0x20, 0x2F)) {
            while (next_in(0x20, 0x2F)) ++i_;
            if (next_in(0x30, 0x7E)) ++i_;
        } else if (in_range(c, 0x30, 0x7E)) {
            ++i_;
        }
    }

    // Parameter and intermediate bytes, then one final byte.
    void control_sequence() {
        while (next_in(0x20, 0x3F)) ++i_;
        if (next_in(0x40, 0x7E)) ++i_;
    }

    // DCS, SOS, OSC, PM and APC bodies up to BEL, ST or ESC; an unterminated
    // one swallows the rest of the text. Bytes are enough here: none of the
    // terminators can occur inside a multi-byte character.
    void control_string() {
        while (i_ < in_.size()) {
            auto b = static_cast<unsigned char>(in_[i_++]);
            if (b == kBel) return;
            if (b == kEsc) {
                if (next_is('\\')) ++i_;
                return;
            }
            if (b == 0xC2 && next_is(0x9C)) {
                ++i_;
                return;
            }
        }
    }

    std::string_view in_;
    Sink& sink_;
    bool stopped_ = false;
    std::size_t i_ = 0;
    std::size_t run_ = 0;
};

// Whether the character at `at` of sanitised (valid UTF-8) text is white
// space, and its length. Only a few lead bytes can start non-ASCII white space.
std::pair<bool, std::size_t> white_space_at(std::string_view s, std::size_t at) {
    auto b = static_cast<unsigned char>(s[at]);
    if (b < 0x80) return {b == ' ' || (b >= '\t' && b <= '\r'), 1};
    if (b == 0xC2 || b == 0xE1 || b == 0xE2 || b == 0xE3) {
        auto [cp, length] = base::decode_utf8(s, at);
        return {base::is_white_space(cp), length};
    }
    return {false, b < 0xE0 ? 2u : b < 0xF0 ? 3u : 4u};
}

// Takes clean text from the sanitizer and folds each run of white space to
// one blank between words, dropping it at either end. Past `limit`
// characters it ends with an ellipsis and wants no more; a word cut short
// keeps the characters that fit.
class Folder {
public:
    Folder(std::size_t limit, std::size_t expected) : limit_(limit) { out_.reserve(expected); }

    // s[run, i) is text read but not yet copied. A single space after a word
    // stays in it to become the blank, so most words need no copy of their
    // own. The count and the flags are locals: kept in the object they would
    // be reloaded after every byte stored to the output.
    bool operator()(std::string_view s) {
        const std::size_t limit = limit_;
        std::size_t chars = chars_, i = 0, run = 0;
        bool gap = gap_, space_in_run = false;
        auto copy = [&] { out_.append(s.data() + run, i - run - space_in_run); };
        while (i < s.size()) {
            auto b = static_cast<unsigned char>(s[i]);
            std::size_t length = 1;
            if (b <= 0x20 || b >= 0x80) { // printable ASCII needs no look
                auto [white, char_length] = white_space_at(s, i);
                if (white) {
                    if (b == ' ' && !gap && chars > 0) {
                        space_in_run = true;
                        ++i;
                    } else {
                        copy();
                        space_in_run = false;
                        i += char_length;
                        run = i;
                    }
                    gap = true;
                    continue;
                }
                length = char_length;
            }
            if (gap && chars > 0) {
                if (chars == limit) {
                    copy();
                    return cut();
                }
                if (!space_in_run) out_ += ' ';
                space_in_run = false;
                ++chars;
            }
            gap = false;
            if (chars == limit) {
                copy();
                return cut();
            }
            ++chars;
            i += length;
            // The rest of a word of printable ASCII, as far as the limit allows.
            std::size_t start = i, end = i + std::min(s.size() - i, limit - chars);
            while (i < end && in_range(static_cast<unsigned char>(s[i]), 0x21, 0x7E)) ++i;
            chars += i - start;
        }
        copy();
        chars_ = chars;
        gap_ = gap;
        return true;
    }

    std::string result() && { return std::move(out_); }

private:
    bool cut() {
        out_ += kEllipsis;
        return false;
    }

    std::string out_;
    std::size_t limit_;
    std::size_t chars_ = 0;
    bool gap_ = false;
};

std::string trimmed_text(CappedText& capped) {
    capped.text.resize(base::trim_end(capped.text).size());
    return std::move(capped.text);
}

} // namespace

std::string sanitize_untrusted(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    auto append = [&out](std::string_view clean) {
        out.append(clean);
        return true;
    };
    Sanitizer(text, append).run();
    return out;
}

std::string clip(std::string_view text, std::size_t limit) {
    if (limit == 0) return {};
    std::string_view head = base::first_chars(text, limit);
    if (head.size() == text.size()) return std::string(text);
    std::string out;
    out.reserve(head.size() + kEllipsis.size());
    out.append(head).append(kEllipsis);
    return out;
}

std::string one_line(std::string_view text, std::size_t limit) {
    if (limit == 0) return {};
    Folder folder(limit, std::min(text.size(), limit));
    Sanitizer(text, folder).run();
    return std::move(folder).result();
}

std::string excerpt(std::string_view text, std::size_t limit) {
    std::string clean = sanitize_untrusted(text);
    std::string_view head = base::first_chars(clean, limit);
    std::string body(head);
    if (head.size() < clean.size()) {
        body += "… (+" + std::to_string(char_count(std::string_view(clean).substr(head.size()))) + " chars)";
    }
    if (body.find('\n') == std::string::npos) return " " + body;
    std::string out;
    out.reserve(body.size() + 64);
    std::string_view rest = body;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        out += "\n    │ ";
        out.append(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return out;
}

bool CappedText::push_line(std::string_view line) {
    std::size_t n = char_count(line);
    if (used + n + 1 > limit) {
        cut = true;
        return false;
    }
    text.append(line);
    text += '\n';
    used += n + 1;
    return true;
}

std::string text_with_cut_note(CappedText capped) {
    bool cut = capped.cut;
    std::string out = trimmed_text(capped);
    if (cut) out += kCutNote;
    return out;
}

std::string text_without_cut_note(CappedText capped) { return trimmed_text(capped); }

void replace_all(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty()) return;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

bool has_control(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto ch = base::decode_utf8(text, at);
        if (base::is_control(ch.cp)) return true;
        at += ch.length;
    }
    return false;
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::string clip_name(std::string_view text) {
    std::string line = one_line(text, kNameChars);
    return line.empty() ? std::string("?") : line;
}

std::string display_title(std::string_view text) {
    std::string line = one_line(text, kTitleChars);
    return line.empty() ? std::string("(untitled)") : line;
}

std::string cap_answer(std::string text, std::size_t limit) {
    if (char_count(text) <= limit) return text;
    std::string_view kept = base::first_chars(text, limit);
    if (const auto brk = kept.rfind('\n'); brk != std::string_view::npos && brk > kept.size() / 2)
        kept = kept.substr(0, brk);
    std::string out(kept);
    out += "\n(the rest was cut to keep this under " + std::to_string(limit) + " characters — ask for less)";
    return out;
}

std::string url_encode(std::string_view text) { return base::percent_encode(text); }

std::string unicode_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto ch = base::decode_utf8(text, at);
        base::append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(ch.cp))));
        at += ch.length;
    }
    return out;
}

std::string lower_full(std::string_view text) {
    // ICU takes lengths as int32_t; longer texts are lowered in pieces cut at character starts.
    constexpr std::size_t kPiece = 1 << 20;
    if (text.size() > kPiece) {
        std::string out;
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = std::min(text.size(), at + kPiece);
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
            out += lower_full(text.substr(at, end - at));
            at = end;
        }
        return out;
    }
    const std::string valid = base::lossy_utf8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t units = 0;
    u_strFromUTF8(nullptr, 0, &units, valid.data(), static_cast<std::int32_t>(valid.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return unicode_lower(valid);
    std::u16string wide(static_cast<std::size_t>(units), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8(wide.data(), units, nullptr, valid.data(), static_cast<std::int32_t>(valid.size()), &status);
    if (U_FAILURE(status)) return unicode_lower(valid);
    // Lower case may be longer (İ becomes i and a combining dot): ask for the size first.
    status = U_ZERO_ERROR;
    const std::int32_t lowered_units = u_strToLower(nullptr, 0, wide.data(), units, "", &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return unicode_lower(valid);
    std::u16string lowered(static_cast<std::size_t>(lowered_units), u'\0');
    status = U_ZERO_ERROR;
    u_strToLower(lowered.data(), lowered_units, wide.data(), units, "", &status);
    if (U_FAILURE(status)) return unicode_lower(valid);
    std::int32_t bytes = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &bytes, lowered.data(), lowered_units, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return unicode_lower(valid);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), bytes, nullptr, lowered.data(), lowered_units, &status);
    if (U_FAILURE(status)) return unicode_lower(valid);
    return out;
}

} // namespace tallowin::plugins::util
