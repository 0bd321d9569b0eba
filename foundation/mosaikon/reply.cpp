/*
 * Turns raw reply text into a parsed document with sorted findings, undoing common wrapping on the
 * way. Lines are folded, fence lines dropped and line numbers stripped, while each kept line
 * carries its original number so that findings point into the text as received. Leading chatter is
 * then cut, and the rest goes through parse_document and validate_document, which share one list
 * of findings. Dropped fences and chatter leave an E008 note there; folding and number stripping
 * are silent.
 */
#include "mosaikon/reply.hpp"

#include "mosaikon/parser.hpp"
#include "mosaikon/text.hpp"
#include "mosaikon/validate.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace mosaikon::zeln {

namespace {

// Replaces one character by one, so positions counted in characters do not shift. Folding U+00D7
// to `x` lets a size typed with a multiplication sign pass parse_size.
char32_t fold(char32_t c) {
    switch (c) {
    case 0x09:
    case 0xA0:
    case 0x2007:
    case 0x2009:
    case 0x200A:
    case 0x202F: return ' ';
    case 0x2018:
    case 0x2019: return '\'';
    case 0x201C:
    case 0x201D: return '"';
    case 0xD7: return 'x';
    default: return c;
    }
}

// Folds typographic characters one for one; bytes that are not UTF-8 pass unchanged.
std::string fold_line(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size();) {
        auto d = text::decode_at(line, i);
        char32_t f = fold(d.ch);
        // Unchanged characters are copied as source bytes rather than encoded again from d.ch,
        // which is what carries malformed bytes through intact.
        if (f == d.ch)
            out.append(line.substr(i, d.len));
        else
            text::append_utf8(out, f);
        i += d.len;
    }
    return out;
}

bool is_fence(std::string_view s) {
    s = text::trim_start(s);
    return s.starts_with("```") || s.starts_with("~~~");
}

// "12| kkkk" and "12: kkkk" lose their line numbers.
std::string strip_line_number(std::string folded) {
    auto t = text::trim_start(folded);
    std::size_t digits = 0;
    while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
    // Takes one to four digits directly followed by `|` or `:`, so `12345| kk` is left alone. At
    // most one space after the mark is removed, and further indentation stays.
    if (digits >= 1 && digits <= 4 && digits < t.size() && (t[digits] == '|' || t[digits] == ':')) {
        auto rest = t.substr(digits + 1);
        if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
        return std::string(rest);
    }
    return folded;
}

LintIssue note(SourceSpan span, std::string message, std::string fix) {
    return make_issue(LintCode::E008, Severity::Warning, span, std::move(message), std::move(fix), true);
}

bool is_blank_text(std::string_view s) { return text::trim(s).empty(); }

} // namespace

ParsedReply parse_reply(std::string_view text, bool lenient) {
    Issues notes;
    std::vector<SourceLine> kept;
    // Number of lines kept when the first fence appeared. It limits the fence note to one and
    // marks where to cut if no header is found.
    std::optional<std::size_t> kept_before_fence;
    std::uint32_t number = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view raw = rest.substr(0, nl);
        // A carriage return goes when a newline follows it; on a last line without a newline it
        // stays.
        if (nl != std::string_view::npos && raw.ends_with('\r')) raw.remove_suffix(1);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        // Counted before the fence test, so dropped fence lines still use up a number.
        ++number;
        while (raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);
        auto folded = fold_line(raw);
        if (is_fence(folded)) {
            if (!kept_before_fence) {
                kept_before_fence = kept.size();
                notes.push_back(note(SourceSpan::of_line(number), "stripped a markdown code fence",
                                     "emit the document on its own — no ``` fences, no commentary"));
            }
            continue;
        }
        kept.push_back({strip_line_number(std::move(folded)), number});
    }

    std::optional<std::size_t> header;
    std::string header_word;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        auto kw = parse::line_keyword(kept[i].text);
        if (kw == "mosaikon" || kw == "mmosaikon") {
            header = i;
            header_word = kw;
            break;
        }
    }
    // Erases the first n kept lines if one of them has text, and returns whether it did. Purely
    // blank lines stay, as the parser skips them anyway, and no note is due.
    auto drop_front = [&](std::size_t n) {
        bool any_text = false;
        for (std::size_t i = 0; i < n; ++i) any_text |= !is_blank_text(kept[i].text);
        if (any_text) kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(n));
        return any_text;
    };
    if (header) {
        std::size_t j = *header;
        if (j > 0 && drop_front(j))
            notes.push_back(note(SourceSpan::of_line(1),
                                 fmt::format("dropped {} line(s) of text before the `{}` header", j, header_word),
                                 fmt::format("start the reply with `{} 1` — no preamble", header_word)));
    } else if (kept_before_fence && *kept_before_fence > 0) {
        // Without a header line, the first fence is the best sign of where the document starts. A
        // fence at the very top has nothing before it to drop.
        std::size_t n = *kept_before_fence;
        if (drop_front(n))
            notes.push_back(note(SourceSpan::of_line(1), fmt::format("dropped {} line(s) of text before the code fence", n),
                                 "start the reply with `mosaikon 1` — no preamble, no fences"));
    }

    ParseContext ctx(std::move(kept), std::move(notes));
    ctx.lenient = lenient;
    auto doc = parse::parse_document(ctx);
    validate::validate_document(doc, ctx.issues);
    // Has to wait for validation, which appends to the same list. Findings go by line, column,
    // severity and code, and the stable sort keeps full ties in the order they were added.
    std::stable_sort(ctx.issues.begin(), ctx.issues.end(), [](const LintIssue& a, const LintIssue& b) {
        if (a.span.line != b.span.line) return a.span.line < b.span.line;
        if (a.span.column != b.span.column) return a.span.column < b.span.column;
        if (a.severity != b.severity) return a.severity < b.severity;
        return as_str(a.code) < as_str(b.code);
    });
    return {std::move(doc), std::move(ctx.issues)};
}

} // namespace mosaikon::zeln
